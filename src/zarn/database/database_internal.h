// Shared state and helpers of the station database sources (zarn_database*.cpp); not for use
// outside the module.
//
// Locking: g_lock is the module lock described in zarn/zarn_database.h; every helper here
// expects its caller to hold it (or to run during start-up, before the database is shared).
#pragma once

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "log/logging.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "stl/string_utils.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_sqlite.h"

namespace zarn {

// The one connection wrapper of the module: empty until an open, and again after a close.
extern stl::UniquePtr<SQLITE3> g_database;
// The module lock.
extern stl::Mutex g_lock;

// Logs "[Database] Not open" and returns `code` from the calling operation when the connection
// wrapper does not exist yet.
#define ZARN_DB_RETURN_IF_NOT_OPEN(code)      \
    do {                                      \
        if (!::zarn::g_database) {            \
            LOG_ERROR("[Database] Not open"); \
            return (code);                    \
        }                                     \
    } while (0)

// Executes one statement; on failure the wrapper reports to standard error and
// "<executeFailed> [<result>]" is logged at error level. Returns the wrapper's result (0 = ok).
int executeQuery(SQLITE3_QUERY& query, const char* executeFailed);

// Executes one write and commits it; the failed step is reported as executeQuery does, with
// `commitFailed` for the commit. Ok or ExecutionError.
stl::ErrorE executeAndCommit(SQLITE3_QUERY& query, const char* executeFailed, const char* commitFailed);

// Ends a write of several statements that failed part-way: what its first statements did is
// rolled back, so that no later commit stores it. Returns `result`.
stl::ErrorE abandonWrite(stl::ErrorE result, const char* what);

// Gives back the identifiers a write that did not land had drawn for its new rows, and empties
// the list, so that no caller takes them for stored rows.
void releaseDrawnIds(std::vector<cp::InternalId>& ids);

// Creates a table (CREATE TABLE IF NOT EXISTS) and commits it: the first steps of every table's
// preparation. Ok or ExecutionError, with the creation-failed or commit-failed message.
stl::ErrorE createTable(const char* statement, const char* creationFailed, const char* commitFailed);

// Binding texts of numbers and flags. Whole numbers are written straight into the text, in the
// same plain decimal form: a card list's store converts five of them for every card.
template <typename T>
std::string bindText(const T& value)
{
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) {
        return std::to_string(value);
    } else {
        const stl::String text = stl::string::toString(value);
        return std::string(text.c_str(), text.length());
    }
}
inline std::string bindText(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}
inline std::string bindFlag(bool value)
{
    return value ? "1" : "0";
}

// LIMIT and OFFSET texts: SQLite knows no unsigned 64-bit numbers; a limit beyond the signed range
// becomes -1 (no limit), an offset is capped to that range.
inline std::string limitText(unsigned long value)
{
    return value > static_cast<unsigned long>(std::numeric_limits<long>::max()) ? std::string("-1") : bindText(value);
}
inline std::string offsetText(unsigned long value)
{
    return bindText(std::min(value, static_cast<unsigned long>(std::numeric_limits<long>::max())));
}

// The first cell of the first row of the last result parsed as an unsigned count (0 when it does
// not parse), or false when the result has no row.
bool readCount(unsigned long& count);

}  // namespace zarn
