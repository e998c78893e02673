// Identifier of every configured or recorded item (charge points, cards, time windows, energy
// meters, card readers, charging-history records) and the process-wide registry that keeps
// generated identifiers unique across all kinds of item.
//
// Lock: registryMutex() guards registry() and the generator. It is a leaf lock: nothing else is
// taken while it is held, so callers may use these operations while holding their own locks
// (the database lock, the charge-point registry lock).
#pragma once

#include <cstdint>
#include <unordered_set>

#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/string.h"

namespace zarn::cp {

class InternalId {
public:
    using ValueT = uint32_t;

    constexpr InternalId() = default;
    constexpr InternalId(ValueT value) : m_value(value) {}  // NOLINT: an identifier is its number

    constexpr ValueT value() const { return m_value; }
    constexpr bool isSet() const { return m_value != 0; }

    constexpr bool operator==(const InternalId& other) const { return m_value == other.m_value; }
    constexpr bool operator!=(const InternalId& other) const { return m_value != other.m_value; }
    constexpr bool operator<(const InternalId& other) const { return m_value < other.m_value; }
    constexpr bool operator>(const InternalId& other) const { return m_value > other.m_value; }
    constexpr bool operator<=(const InternalId& other) const { return m_value <= other.m_value; }
    constexpr bool operator>=(const InternalId& other) const { return m_value >= other.m_value; }

    // Decimal text without sign or leading zeros ("0" for 0).
    stl::String toString() const;

    // Decimal digits only (leading zeros allowed), at most 4294967295; anything else gives no
    // value. Does not consult the registry.
    static stl::Optional<InternalId> fromString(const stl::String& text);

    // A new non-zero identifier that is not in the registry; it is recorded there. One generator
    // serves every call: it is seeded with one value of the secure random source on first use and
    // again whenever another source is installed (a test installs a fixed one), so a run of
    // identifiers costs one draw from the source, not one each.
    static InternalId generate();
    // Records an identifier loaded from storage so that generate() never returns it; 0 is ignored.
    static void reserve(const InternalId& id);
    // Forgets an identifier of a deleted item; 0 and unknown values are ignored.
    static void release(const InternalId& id);
    // Forgets an identifier that generate() drew but that nothing stored, and hands it out again
    // on the next generate() (unless it was reserved meanwhile); 0 is ignored.
    static void giveBack(const InternalId& id);

    static std::unordered_set<ValueT>& registry();
    static stl::Mutex& registryMutex();

private:
    ValueT m_value = 0;
};

}  // namespace zarn::cp

namespace std {
template <>
struct hash<zarn::cp::InternalId> {
    size_t operator()(const zarn::cp::InternalId& id) const noexcept { return std::hash<uint32_t>()(id.value()); }
};
}  // namespace std
