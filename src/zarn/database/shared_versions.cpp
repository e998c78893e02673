// The versions of the data kinds shared with the other stations of the topological group: one
// row per kind, the UTC milliseconds of the kind's last change where it was made.
#include "database_internal.h"
#include "zarn/zarn_database.h"

namespace zarn {

stl::ErrorE ZARNDatabase::prepareSharedVersionTable()
{
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    return createTable(
        "CREATE TABLE IF NOT EXISTS shared_data_versions (kind TEXT PRIMARY KEY NOT NULL,version INTEGER NOT NULL);",
        "[Database] Could not execute shared versions table creation query",
        "[Database] Could not commit shared versions table");
}

stl::ErrorE ZARNDatabase::getSharedDataVersion(const stl::String& kind, uint64_t& version)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    version = 0;
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT version FROM shared_data_versions WHERE kind = ?;");
    query.add_binding(bindText(kind));
    if (executeQuery(query, "[Database] Could not execute shared version select query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    unsigned long stored = 0;
    if (readCount(stored)) {
        version = stored;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::setSharedDataVersion(const stl::String& kind, uint64_t version)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("INSERT OR REPLACE INTO shared_data_versions (kind, version) VALUES (?, ?);");
    query.add_binding(bindText(kind), bindText(static_cast<unsigned long>(version)));
    return executeAndCommit(query, "[Database] Could not execute shared version store query",
                            "[Database] Could not commit shared version store");
}

}  // namespace zarn
