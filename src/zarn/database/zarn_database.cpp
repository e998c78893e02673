// Station database: the connection, opening, table preparation and the column additions that
// bring files of older firmware up to date.
#include "zarn/zarn_database.h"

#include "database_internal.h"

namespace zarn {

stl::UniquePtr<SQLITE3> g_database;
stl::Mutex g_lock{stl::String("database")};

namespace {

// The database file, relative to the working directory of the process.
const char* const kDatabasePath = "database";

// Schema names are written into statement texts, so they are restricted to [a-z_]+.
bool isSchemaName(const stl::String& name)
{
    if (name.empty()) {
        return false;
    }
    for (unsigned long i = 0; i < name.length(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || c == '_')) {
            return false;
        }
    }
    return true;
}

// A column default is a number or one quoted SQL text without quotes inside.
bool isDefaultLiteral(const stl::String& text)
{
    const unsigned long n = text.length();
    if (n == 0) {
        return false;
    }
    if (text[0] == '\'') {
        if (n < 2 || text[n - 1] != '\'') {
            return false;
        }
        for (unsigned long i = 1; i + 1 < n; ++i) {
            if (text[i] == '\'') {
                return false;
            }
        }
        return true;
    }
    for (unsigned long i = 0; i < n; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0))) {
            return false;
        }
    }
    return true;
}

std::string toStd(const stl::String& text)
{
    return std::string(text.c_str(), text.length());
}

}  // namespace

int executeQuery(SQLITE3_QUERY& query, const char* executeFailed)
{
    const int rc = g_database->execute(query);
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("{} [{}]", executeFailed, rc);
    }
    return rc;
}

stl::ErrorE executeAndCommit(SQLITE3_QUERY& query, const char* executeFailed, const char* commitFailed)
{
    if (executeQuery(query, executeFailed) != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const int rc = g_database->commit();
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("{} [{}]", commitFailed, rc);
        return stl::ErrorE::ExecutionError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE abandonWrite(stl::ErrorE result, const char* what)
{
    if (g_database->rollback() != 0) {
        g_database->perror();
        LOG_ERROR("[Database] {} not rolled back", what);
    }
    return result;
}

void releaseDrawnIds(std::vector<cp::InternalId>& ids)
{
    for (const cp::InternalId& id : ids) {
        cp::InternalId::release(id);
    }
    ids.clear();
}

stl::ErrorE createTable(const char* statement, const char* creationFailed, const char* commitFailed)
{
    SQLITE3_QUERY query(statement);
    return executeAndCommit(query, creationFailed, commitFailed);
}

bool readCount(unsigned long& count)
{
    const auto rows = g_database->copy_result();
    if (rows->empty() || rows->front().empty()) {
        return false;
    }
    const std::string& cell = rows->front().front();
    bool ok = false;
    unsigned long consumed = 0;
    const unsigned long value = stl::string::stringTo<unsigned long>(cell.c_str(), cell.size(), ok, consumed);
    count = ok ? value : 0;
    return true;
}

bool checkColumnExists(SQLITE3& db, const stl::String& table, const stl::String& column)
{
    if (!isSchemaName(table) || !isSchemaName(column)) {
        LOG_ERROR("[Database] Invalid table or column name '{}'.'{}'", table, column);
        return false;
    }
    SQLITE3_QUERY query("PRAGMA table_info(" + toStd(table) + ");");
    const int rc = db.execute(query);
    if (rc != 0) {
        db.perror();
        LOG_ERROR("[Database] Could not execute PRAGMA query [{}]", rc);
        return false;
    }
    const auto rows = db.copy_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No data [{}]", rc);
        return false;
    }
    const std::string wanted = toStd(column);
    for (const auto& row : *rows) {
        // table_info rows: cid, name, type, notnull, dflt_value, pk
        if (row.size() > 1 && row[1] == wanted) {
            return true;
        }
    }
    return false;
}

stl::ErrorE addColumnIfMissing(SQLITE3& db, const stl::String& table, SQLite3TypeE type, const stl::String& column,
                               const stl::String& defaultValue)
{
    if (!isSchemaName(table) || !isSchemaName(column) || !isDefaultLiteral(defaultValue)) {
        LOG_ERROR("[Database] Refused column '{}' for table '{}' with default {}", column, table, defaultValue);
        return stl::ErrorE::InvalidArgument;
    }
    if (checkColumnExists(db, table, column)) {
        return stl::ErrorE::Ok;
    }
    SQLITE3_QUERY query("ALTER TABLE " + toStd(table) + " ADD COLUMN " + toStd(column) + " " + sqlite3TypeToText(type) +
                        " DEFAULT " + toStd(defaultValue) + ";");
    int rc = db.execute(query);
    if (rc != 0) {
        db.perror();
        LOG_ERROR("[Database] Could not add '{}' column to '{}' table [{}]", column, table, rc);
        return stl::ErrorE::ExecutionError;
    }
    rc = db.commit();
    if (rc != 0) {
        db.perror();
        LOG_ERROR("[Database] Could not commit '{}' table [{}]", table, rc);
        return stl::ErrorE::ExecutionError;
    }
    return stl::ErrorE::Ok;
}

ZARNDatabase& ZARNDatabase::instance()
{
    static ZARNDatabase database;
    return database;
}

stl::ErrorE ZARNDatabase::addColumnIfMissing(const stl::String& table, const stl::String& column,
                                             unsigned long defaultValue)
{
    if (!g_database) {
        return stl::ErrorE::InvalidState;
    }
    return zarn::addColumnIfMissing(*g_database, table, SQLite3TypeE::INTEGER, column,
                                    stl::string::toString(defaultValue));
}

stl::ErrorE ZARNDatabase::addColumnIfMissing(const stl::String& table, const stl::String& column, float defaultValue)
{
    if (!g_database) {
        return stl::ErrorE::InvalidState;
    }
    return zarn::addColumnIfMissing(*g_database, table, SQLite3TypeE::REAL, column,
                                    stl::string::toString(defaultValue));
}

stl::ErrorE ZARNDatabase::addColumnIfMissing(const stl::String& table, const stl::String& column,
                                             stl::String defaultLiteral)
{
    if (!g_database) {
        return stl::ErrorE::InvalidState;
    }
    return zarn::addColumnIfMissing(*g_database, table, SQLite3TypeE::TEXT, column, defaultLiteral);
}

stl::ErrorE ZARNDatabase::open()
{
    if (!g_database) {
        g_database.reset(new SQLITE3(std::string()));
    }
    if (g_database->isOpen()) {
        return stl::ErrorE::Ok;
    }
    const int rc = g_database->open(kDatabasePath);
    if (rc != 0) {
        g_database->perror();
        LOG_CRITICAL("[Database] Could not open database file [{}]", rc);
        return stl::ErrorE::FileNotOpen;
    }

    // The journal mode can only change outside a transaction: end the standing one first.
    std::string statement = "COMMIT;";
    g_database->execute(statement);
    statement = "PRAGMA journal_mode=WAL;";
    g_database->execute(statement);
    std::string journalMode = "?";
    {
        const auto rows = g_database->copy_result();
        if (!rows->empty() && !rows->front().empty()) {
            journalMode = rows->front().front();
        }
    }
    statement = "PRAGMA synchronous=NORMAL;";
    g_database->execute(statement);
    statement = "BEGIN;";
    g_database->execute(statement);
    LOG_INFO("[Database] journal_mode={} synchronous=NORMAL", journalMode);

    const stl::ErrorE prepared = prepare();
    if (prepared != stl::ErrorE::Ok) {
        LOG_CRITICAL("[Database] Failed to prepare database tables");
        return prepared;
    }
    LOG_INFO("[Database] Database opened and prepared");
    return stl::ErrorE::Ok;
}

void ZARNDatabase::close()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    g_database.reset();  // the wrapper's destructor closes the connection
    m_sessions.clear();
    m_lastStartedEvse.clear();
    m_lastBatch.clear();
    m_lastCardBatch.clear();
    // Claims name rows of the closed file. The numbering goes on, so that a claim taken before
    // the close never names one taken after the next open.
    m_claims.clear();
}

stl::ErrorE ZARNDatabase::prepare()
{
    LOG_DEBUG("[Database] Preparing database tables .. ");
    if (!g_database) {
        LOG_ERROR("[Database] Not open");
        return stl::ErrorE::Ok;
    }
    stl::ErrorE result = prepareChargingReportTable();
    if (result == stl::ErrorE::Ok) {
        result = prepareAuthTimerTable();
    }
    if (result == stl::ErrorE::Ok) {
        result = prepareRFIDTable();
    }
    if (result == stl::ErrorE::Ok) {
        result = prepareSunsetDataTable();
    }
    if (result == stl::ErrorE::Ok) {
        result = prepareTombstoneTable();
    }
    if (result == stl::ErrorE::Ok) {
        result = prepareSharedVersionTable();
    }
    return result;
}

}  // namespace zarn
