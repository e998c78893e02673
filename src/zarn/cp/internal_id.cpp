#include "zarn/cp/internal_id.h"

#include <random>

#include "stl/random.h"
#include "stl/secure_random.h"

namespace zarn::cp {

namespace {

constexpr uint64_t kMaxValue = 0xFFFFFFFFULL;

// The generator of generate(), guarded by the registry mutex.
struct Generator {
    std::mt19937 engine;
    bool seeded = false;
    uint64_t sourceGeneration = 0;     // of the secure source it was seeded from
    InternalId::ValueT givenBack = 0;  // drawn, never stored: the next draw; 0 for none
};

Generator& generator()
{
    static Generator g;
    return g;
}

}  // namespace

stl::String InternalId::toString() const
{
    char digits[11];  // 4294967295 has ten digits
    size_t pos = sizeof(digits);
    ValueT rest = m_value;
    do {
        digits[--pos] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return stl::String(digits + pos, sizeof(digits) - pos);
}

stl::Optional<InternalId> InternalId::fromString(const stl::String& text)
{
    if (text.empty()) {
        return stl::Optional<InternalId>();
    }
    uint64_t value = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return stl::Optional<InternalId>();
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > kMaxValue) {
            return stl::Optional<InternalId>();
        }
    }
    return stl::Optional<InternalId>(InternalId(static_cast<ValueT>(value)));
}

InternalId InternalId::generate()
{
    stl::LockGuard<stl::Mutex> guard(registryMutex());
    Generator& g = generator();
    const uint64_t source = stl::secure_random::sourceGeneration();
    if (!g.seeded || g.sourceGeneration != source) {
        g.engine.seed(stl::random::seedValue());
        g.seeded = true;
        g.sourceGeneration = source;
    }
    auto& ids = registry();
    const ValueT givenBack = g.givenBack;
    g.givenBack = 0;
    if (givenBack != 0 && ids.count(givenBack) == 0) {
        ids.insert(givenBack);
        return InternalId(givenBack);
    }
    ValueT value = 0;
    do {
        value = static_cast<ValueT>(g.engine());
    } while (value == 0 || ids.count(value) != 0);
    ids.insert(value);
    return InternalId(value);
}

void InternalId::reserve(const InternalId& id)
{
    if (!id.isSet()) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(registryMutex());
    registry().insert(id.value());
}

void InternalId::release(const InternalId& id)
{
    if (!id.isSet()) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(registryMutex());
    registry().erase(id.value());
}

void InternalId::giveBack(const InternalId& id)
{
    if (!id.isSet()) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(registryMutex());
    registry().erase(id.value());
    generator().givenBack = id.value();
}

std::unordered_set<InternalId::ValueT>& InternalId::registry()
{
    static std::unordered_set<ValueT> ids;
    return ids;
}

stl::Mutex& InternalId::registryMutex()
{
    static stl::Mutex mutex("InternalIdRegistry");
    return mutex;
}

}  // namespace zarn::cp
