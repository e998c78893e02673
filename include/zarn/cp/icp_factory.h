// The interface through which one charge-controller maker creates, updates and removes the charge
// points its controllers drive, with the context a creation runs in and its result.
//
// Lock: none here. `create`, `remove` and `update` are called without the factory registry's lock
// and, at run time, without the charge-point registry's lock (cpMutex), so an implementation may
// call registry operations that take cpMutex. During the start-up restore (`fromConfig` set) the
// caller holds cpMutex: the factory must then neither call the registry nor save the
// configuration. `canCreate` runs with the factory registry's lock held and must take no lock
// that could call back into the factory registry.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/optional.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/cp/registered_cp.h"
#include "zarn/zarn_enums.h"

namespace zarn {
class CurrentConsumerBase;
}

namespace zarn::cp {

// Maker of a charge controller.
enum class VendorE : uint32_t { Unknown = 0, Dorvane = 1, Vector = 2, Simulator = 3 };

// The maker named by a text: "dorvane", "vector" or "simulator" in any case; anything else
// (including a text with blanks around it) is Unknown.
VendorE stringToVendor(const stl::String& text);

// The text of `key` in a charge-point configuration; empty when the key is absent or `config` is
// not an object. A value that is not a string throws nlohmann::json::type_error.
stl::Optional<stl::String> configText(const nlohmann::json& config, const char* key);

// What a factory is asked to create.
struct CPCreationContext {
    // Identifier for the new charge point; 0 asks the factory to generate one.
    InternalId internalId;
    // The caller's reading of the configuration's "current_flow" (dc when the text is "dc" in any
    // case, else ac); the factories apply their own rule to `config`.
    common::CurrentFlowE currentFlow = common::CurrentFlowE::AC;
    // The charge point's configuration object (a "charging_points" entry or an API request body).
    nlohmann::json config;
    // RS-485 channel to use when the configuration names none.
    uint32_t rs485ChannelId = 1;
    // True while the registry restores charge points at start-up with cpMutex held: the caller
    // registers the created charge point itself and saves nothing.
    bool fromConfig = false;
};

// What a creation gave.
struct CPCreationResult {
    stl::ErrorE status = stl::ErrorE::Ok;
    InternalId internalId;
    // The new charge point's current consumer, owned by the factory's driver side; null when it
    // has none.
    CurrentConsumerBase* consumer = nullptr;
    stl::String message;  // failure text
};

class ICPFactory {
public:
    virtual ~ICPFactory() = default;

    virtual VendorE vendor() const = 0;
    // "dorvane", "vector" or "simulator".
    virtual stl::String vendorName() const = 0;
    // True when this factory takes a configuration that names no registered maker. A value of the
    // wrong JSON type for a key it reads throws nlohmann::json::type_error.
    virtual bool canCreate(const nlohmann::json& config) const = 0;
    virtual CPCreationResult create(const CPCreationContext& context) = 0;
    virtual stl::ErrorE remove(InternalId id, bool force) = 0;
    virtual stl::ErrorE update(InternalId id, const nlohmann::json& config, PrivilegesE privileges) = 0;
    // The current consumer of the charge point with that id (not "the newest one"), or null.
    virtual CurrentConsumerBase* getConsumer(InternalId id) = 0;
    virtual bool exists(InternalId id) const = 0;
    virtual uint64_t count() const = 0;
    virtual uint64_t maxCount() const = 0;
};

}  // namespace zarn::cp
