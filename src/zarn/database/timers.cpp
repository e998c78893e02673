// Station database: the weekly authorization time windows (table auth_timers).
#include "zarn/zarn_auth_timer.h"

#include <string>

#include "parsers/json.h"
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

namespace {

const char* const kCreateAuthTimers =
    "CREATE TABLE IF NOT EXISTS auth_timers (id INTEGER PRIMARY KEY AUTOINCREMENT,start_time INTEGER NOT "
    "NULL,stop_time INTEGER NOT NULL,day_of_week INTEGER NOT NULL,enable INTEGER NOT NULL,updated INTEGER DEFAULT 1);";

#define ZARN_TIMER_COLUMNS "SELECT id, start_time, stop_time, day_of_week, enable, uuid, sync_version, name "

const char* const kExecFailed = "[Database] Could not execute auth timer query";
const char* const kCommitFailed = "[Database] Could not commit auth timer";
const char* const kInvalidRow = "[Database] Auth timer row has missing or invalid UUID";

// The week days as a compact JSON array ("null" for no day).
std::string dayListText(const std::vector<uint32_t>& days)
{
    nlohmann::json list;
    for (uint32_t day : days) {
        list.push_back(day);
    }
    return list.dump();
}

// Parses a stored day list; false when the text is no JSON or holds anything but unsigned numbers.
bool parseDayList(const stl::String& text, std::vector<uint32_t>& days)
{
    // Bounded as request bodies are: the stored text is read as any text from outside.
    nlohmann::json parsed;
    if (stl::parser::JSON_parse_bounded(std::string(text.c_str(), text.length()), stl::parser::kMaxOutsideJsonDepth,
                                        parsed) != stl::parser::JsonTextE::Ok) {
        return false;
    }
    std::vector<uint32_t> result;
    if (!parsed.is_null()) {
        // A single number reads as a list of one day.
        for (const auto& element : parsed.is_array() ? parsed : nlohmann::json::array({parsed})) {
            if (!element.is_number_unsigned()) {
                return false;
            }
            result.push_back(element.get<uint32_t>());
        }
    }
    days = std::move(result);
    return true;
}

// Time of day in whole minutes, as the table keeps it.
std::string minutesText(const stl::time::TimeValue& value)
{
    return bindText(stl::time::Mins(value).value());
}

}  // namespace

bool rowToAuthTimer(const std::vector<std::string>& row, const ColumnIndex& index, AuthTimer& timer)
{
    const auto id = cp::InternalId::fromString(getStr(row, index, "uuid", ""));
    if (!id.hasValue()) {
        return false;
    }
    timer.internal_id.set(*id);
    cp::InternalId::reserve(*id);
    timer.start_time.set(stl::time::TimeValue(stl::time::Mins(getNum<long>(row, index, "start_time", 0L))));
    timer.stop_time.set(stl::time::TimeValue(stl::time::Mins(getNum<long>(row, index, "stop_time", 0L))));
    timer.enable.set(getBool(row, index, "enable", false));
    std::vector<uint32_t> days;
    // A malformed list leaves the window's days as they were.
    if (parseDayList(getStr(row, index, "day_of_week", "[]"), days)) {
        timer.day_of_week.set(std::move(days));
    }
    timer.sync_version.set(getNum<unsigned long>(row, index, "sync_version", 0UL));
    timer.name.set(getStr(row, index, "name", ""));
    return true;
}

stl::ErrorE ZARNDatabase::prepareAuthTimerTable()
{
    LOG_DEBUG("[Database] Preparing auth timers table .. ");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    stl::ErrorE result = createTable(kCreateAuthTimers, "[Database] Could not execute auth timers table creation query",
                                     "[Database] Could not commit auth timers table");
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    const stl::String table("auth_timers");
    result = addColumnIfMissing(table, stl::String("updated"), 1UL);
    if (result == stl::ErrorE::Ok) {
        result = addColumnIfMissing(table, stl::String("uuid"), stl::String("''"));
    }
    if (result == stl::ErrorE::Ok) {
        result = addColumnIfMissing(table, stl::String("sync_version"), 0UL);
    }
    if (result == stl::ErrorE::Ok) {
        result = addColumnIfMissing(table, stl::String("name"), stl::String("''"));
    }
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    LOG_DEBUG("[Database] Auth timers table prepared");
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getAuthTimerCount(unsigned long& count)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT COUNT(*) FROM auth_timers;");
    if (executeQuery(query, "[Database] Could not execute auth timer count query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!readCount(count)) {
        LOG_DEBUG("[Database] No auth timers found");
        count = 0;
    }
    return stl::ErrorE::Ok;
}

namespace {

// Appends the valid windows of the last result; false when it has no row.
bool appendTimerRows(std::vector<AuthTimer>& timers)
{
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        return false;
    }
    const ColumnIndex index = makeColumnIndex(*g_database);
    timers.reserve(timers.size() + rows->size());
    for (const auto& row : *rows) {
        AuthTimer timer;
        if (rowToAuthTimer(row, index, timer)) {
            timers.push_back(std::move(timer));
        } else {
            LOG_ERROR("{}", kInvalidRow);
        }
    }
    return true;
}

}  // namespace

stl::ErrorE ZARNDatabase::getAuthTimerList(std::vector<AuthTimer>& timers)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    timers.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    SQLITE3_QUERY query(ZARN_TIMER_COLUMNS "FROM auth_timers ORDER BY id;");
    const int rc = executeQuery(query, kExecFailed);
    if (rc != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!appendTimerRows(timers)) {
        LOG_DEBUG("[Database] No data [{}]", rc);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getAuthTimerPage(unsigned long offset, unsigned long count, std::vector<AuthTimer>& timers)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    SQLITE3_QUERY query(ZARN_TIMER_COLUMNS "FROM auth_timers ORDER BY id LIMIT ? OFFSET ?;");
    query.add_binding(limitText(count), offsetText(offset));
    if (executeQuery(query, "[Database] Could not execute auth timer page query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!appendTimerRows(timers)) {
        LOG_DEBUG("[Database] No auth timers found");
    }
    return stl::ErrorE::Ok;
}

namespace {

const char* const kTimerInsert =
    "INSERT INTO auth_timers (start_time, stop_time, day_of_week, enable, uuid, sync_version, name) "
    "VALUES (?, ?, ?, ?, ?, ?, ?);";
const char* const kTimerDelete = "DELETE FROM auth_timers WHERE uuid = ?;";

void bindTimerRow(SQLITE3_QUERY& query, const AuthTimer& timer, const cp::InternalId& id)
{
    query.add_binding(minutesText(timer.start_time.get()), minutesText(timer.stop_time.get()),
                      dayListText(timer.day_of_week.get()), bindFlag(timer.enable.get()), id.toString(),
                      bindText(timer.sync_version.get()), timer.name.get());
}

}  // namespace

stl::ErrorE ZARNDatabase::addAuthTimer(const AuthTimer& timer, cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    id = cp::InternalId::generate();
    SQLITE3_QUERY query(kTimerInsert);
    bindTimerRow(query, timer, id);
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Added auth timer [{}]", id.toString());
    }
    return result;
}

stl::ErrorE ZARNDatabase::editAuthTimer(const AuthTimer& timer)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(
        "UPDATE auth_timers SET start_time = ?, stop_time = ?, day_of_week = ?, enable = ?, "
        "sync_version = ?, name = ? WHERE uuid = ?;");
    query.add_binding(minutesText(timer.start_time.get()), minutesText(timer.stop_time.get()),
                      dayListText(timer.day_of_week.get()), bindFlag(timer.enable.get()),
                      bindText(timer.sync_version.get()), timer.name.get(), timer.internal_id.get().toString());
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Edited auth timer [{}]", timer.internal_id.get().toString());
    }
    return result;
}

stl::ErrorE ZARNDatabase::deleteAuthTimer(const cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(kTimerDelete);
    query.add_binding(id.toString());
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Deleted auth timer [{}]", id.toString());
    }
    return result;
}

stl::ErrorE ZARNDatabase::storeAuthTimerChanges(const std::vector<AuthTimer>& added,
                                                const std::vector<cp::InternalId>& deleted,
                                                std::vector<cp::InternalId>& addedIds)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    addedIds.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    // Nothing of a failed change may land with a later commit.
    const auto giveUp = [&addedIds] {
        releaseDrawnIds(addedIds);
        return abandonWrite(stl::ErrorE::ExecutionError, "Auth timer list change");
    };
    SQLITE3_QUERY remove(kTimerDelete);
    for (const cp::InternalId& id : deleted) {
        remove.bindings.clear();
        remove.add_binding(id.toString());
        if (executeQuery(remove, kExecFailed) != 0) {
            return giveUp();
        }
    }
    SQLITE3_QUERY insert(kTimerInsert);
    addedIds.reserve(added.size());
    for (const AuthTimer& timer : added) {
        addedIds.push_back(cp::InternalId::generate());
        insert.bindings.clear();
        bindTimerRow(insert, timer, addedIds.back());
        if (executeQuery(insert, kExecFailed) != 0) {
            return giveUp();
        }
    }
    if (g_database->commit() != 0) {
        // The failed commit already dropped the transaction's writes.
        g_database->perror();
        LOG_ERROR("{}", kCommitFailed);
        releaseDrawnIds(addedIds);
        return stl::ErrorE::ExecutionError;
    }
    LOG_INFO("[Database] Auth timer list changed: {} added, {} deleted", added.size(), deleted.size());
    return stl::ErrorE::Ok;
}

}  // namespace zarn
