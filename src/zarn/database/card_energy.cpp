// Station database: the energy counters of a card at the end of its session.
#include "stl/time.h"
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

stl::ErrorE ZARNDatabase::addRFIDCardSessionEnergy(const cp::InternalId& id, unsigned long energyWh)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    // One statement, so that two sessions of one card ending together both count.
    SQLITE3_QUERY query(
        "UPDATE rfid_cards SET last_session_energy = ?, overall_energy = COALESCE(overall_energy, 0) + ?, "
        "last_use_at = ?, updated = 1 WHERE uuid = ? RETURNING id;");
    query.add_binding(bindText(energyWh), bindText(energyWh), bindText(stl::time::getUTCTimestamp().value()),
                      bindText(id.toString()));
    if (executeQuery(query, "[Database] Could not execute RFID card query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const bool matched = !g_database->copy_result()->empty();
    if (g_database->commit() != 0) {
        LOG_ERROR("[Database] Could not commit RFID card");
        return stl::ErrorE::ExecutionError;
    }
    if (!matched) {
        LOG_WARN("[Database] No RFID card with UUID [{}] for the session energy", id.toString());
        return stl::ErrorE::NotFound;
    }
    return stl::ErrorE::Ok;
}

}  // namespace zarn
