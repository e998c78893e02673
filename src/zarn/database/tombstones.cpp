// Station database: the tombstones of deletions not yet acknowledged by the server (table
// tombstones) and their in-memory lists.
#include <algorithm>
#include <cstdlib>

#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

void TombstoneList::add(cp::InternalId id, long deletedAtUtcMs, unsigned long syncVersion)
{
    records.push_back({id, deletedAtUtcMs, syncVersion});
}

void TombstoneList::purgeUpTo(unsigned long syncVersion)
{
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [syncVersion](const TombstoneRecord& r) { return r.sync_version <= syncVersion; }),
                  records.end());
}

nlohmann::json TombstoneList::serialize(const char* idKey) const
{
    nlohmann::json json = nlohmann::json::object();
    json["sync_version"] = sync_version;
    nlohmann::json list = nlohmann::json::array();
    for (const TombstoneRecord& record : records) {
        // Whole seconds, truncated toward zero.
        list.push_back({{idKey, record.internal_id.value()}, {"deleted_at_utc", record.deleted_at_utc / 1000}});
    }
    json["list"] = std::move(list);
    return json;
}

stl::ErrorE ZARNDatabase::prepareTombstoneTable()
{
    LOG_DEBUG("[Database] Preparing tombstones table .. ");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    const stl::ErrorE result = createTable(
        "CREATE TABLE IF NOT EXISTS tombstones (id INTEGER PRIMARY KEY AUTOINCREMENT,entity_type TEXT NOT "
        "NULL,internal_id INTEGER NOT NULL,deleted_at_utc INTEGER NOT NULL,sync_version INTEGER NOT NULL);",
        "[Database] Could not execute tombstones table creation query", "[Database] Could not commit tombstones table");
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    LOG_DEBUG("[Database] Tombstones table prepared");
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::addTombstone(const stl::String& kind, const cp::InternalId& id, long deletedAtUtcMs,
                                       unsigned long syncVersion)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(
        "INSERT INTO tombstones (entity_type, internal_id, deleted_at_utc, sync_version) VALUES (?, ?, ?, ?);");
    query.add_binding(kind, id.toString(), bindText(deletedAtUtcMs), bindText(syncVersion));
    return executeAndCommit(query, "[Database] Could not execute tombstone insert query",
                            "[Database] Could not commit tombstone insert");
}

stl::ErrorE ZARNDatabase::getAllTombstones(std::vector<PersistedTombstone>& rows)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    rows.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    SQLITE3_QUERY query("SELECT entity_type, internal_id, deleted_at_utc, sync_version FROM tombstones;");
    if (executeQuery(query, "[Database] Could not execute tombstone select query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto result = g_database->copy_result();
    rows.reserve(result->size());
    for (const auto& row : *result) {
        if (row.size() < 4) {
            continue;
        }
        // A cell that is no number (such as "NULL") reads as 0.
        PersistedTombstone tombstone;
        tombstone.entity_type = stl::String(row[0].c_str(), row[0].size());
        tombstone.internal_id = cp::InternalId(static_cast<uint32_t>(std::strtoul(row[1].c_str(), nullptr, 10)));
        tombstone.deleted_at_utc = static_cast<int64_t>(std::strtoul(row[2].c_str(), nullptr, 10));
        tombstone.sync_version = std::strtoul(row[3].c_str(), nullptr, 10);
        rows.push_back(std::move(tombstone));
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::clearAllTombstones()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("DELETE FROM tombstones;");
    return executeAndCommit(query, "[Database] Could not execute tombstone delete query",
                            "[Database] Could not commit tombstone delete");
}

stl::ErrorE ZARNDatabase::clearTombstonesUpTo(unsigned long syncVersion)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("DELETE FROM tombstones WHERE sync_version <= ?;");
    query.add_binding(bindText(syncVersion));
    return executeAndCommit(query, "[Database] Could not execute tombstone purge-up-to query",
                            "[Database] Could not commit tombstone purge-up-to");
}

}  // namespace zarn
