// The durable side of the charge-point registry: its "charging_points" section of the
// configuration (load, save, merge of vendor keys, the entries no charge point holds yet), the
// bootstrap that recreates the configured charge points through their factories, the restoration
// of sessions that a restart interrupted and the close of every session when the station stops.
// GeneralCPManager owns one and delegates its members of the same names to it.
//
// Lock: none of its own. Every operation runs with the registry's cpMutex held by its caller
// (GeneralCPManager takes it in its own members of the same names, or holds it through init);
// it reads and writes the registry's records and the entries kept here, which cpMutex guards.
// While it runs it calls the configuration manager, the factory registry (whose lock comes after
// cpMutex) and the factories (with fromConfig set, so they neither register nor save), the
// identifier registry, the device manager's tombstones, the LED strip manager (through the
// registration of a bootstrapped charge point) and the station database; none of them calls
// back. It never calls a vendor manager: restore hands back the sessions whose controllers the
// registry must tell, after releasing cpMutex.
#pragma once

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/string.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp {

class GeneralCPManager;

class CPPersistence {
public:
    // A session taken up again on a charge point; its controller must be asked to hold it.
    struct RestoredSession {
        InternalId cpId;
        stl::String token;
        common::AuthorizedByE source = common::AuthorizedByE::NotCharging;
    };

    explicit CPPersistence(GeneralCPManager& registry);

    CPPersistence(const CPPersistence&) = delete;
    CPPersistence& operator=(const CPPersistence&) = delete;

    // Applies the section's entries to the registered charge points. Ok, NotFound (empty or not
    // an array) or ParserError.
    stl::ErrorE load();
    // Writes one entry per registered charge point, then the kept entries, and saves the file.
    stl::ErrorE save() const;
    // Recreates the configured charge points. Entries that are skipped or fail are kept and
    // written back by save. Ok when at least one was created, else NotFound; ParserError when an
    // entry's JSON type breaks the walk.
    stl::ErrorE bootstrap();
    // Merges each object's keys into the charge point's stored entry and saves; unknown ids are
    // passed over.
    stl::ErrorE mergeVendorConfigs(const std::vector<std::pair<InternalId, nlohmann::json>>& updates);
    // Keeps an entry whose charge point could not be created now; one with the same id is replaced.
    void keepUnheldEntry(const nlohmann::json& entry);
    // Deletes a kept entry: records its tombstone, releases its id and saves. NotFound when no
    // kept entry has the id.
    stl::ErrorE removeUnheldEntry(InternalId id);

    // Takes up, or closes with stop reason reboot, the sessions that a restart left open in the
    // history; returns the sessions taken up. `maxDowntimeSec` 0 or less sets no limit.
    std::vector<RestoredSession> restoreInterruptedSessions(bool restore, long maxDowntimeSec);
    // Closes a restored session that its controller refused, with stop reason reboot, and ends
    // its authorization. Nothing for an unknown id.
    void closeRefusedSession(InternalId id);
    // Closes every open session with stop reason soft_reset.
    void finalizeAllActiveSessions();

    // Copies every key of the three configuration layers into a stored entry; an empty
    // "manufacturer", "model" or "current_flow" leaves the stored one.
    static void mirrorPersistedKeys(nlohmann::json& entry, const general::DeveloperConfig& config);

private:
    GeneralCPManager& registry;
    // Entries that no registered charge point holds (skipped or failed at the bootstrap), in
    // file order; save writes them after the registered ones and drops an entry once a charge
    // point with its id is registered.
    mutable std::vector<nlohmann::json> unheldEntries;
};

}  // namespace zarn::cp
