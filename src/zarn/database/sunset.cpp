// Station database: the sunrise/sunset cache (table sunset_data, at most the one row with id 1).
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

stl::ErrorE ZARNDatabase::prepareSunsetDataTable()
{
    LOG_DEBUG("[Database] Preparing sunset data table .. ");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    const stl::ErrorE result = createTable(
        "CREATE TABLE IF NOT EXISTS sunset_data (id INTEGER PRIMARY KEY CHECK (id = 1),last_fetch_time INTEGER DEFAULT "
        "0,last_success_time INTEGER DEFAULT 0,location_lat REAL DEFAULT 0.0,location_lng REAL DEFAULT "
        "0.0,sunrise_hour INTEGER DEFAULT 6,sunrise_minute INTEGER DEFAULT 0,sunset_hour INTEGER DEFAULT "
        "20,sunset_minute INTEGER DEFAULT 0);",
        "[Database] Could not execute sunset data table creation query",
        "[Database] Could not commit sunset data table");
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    LOG_DEBUG("[Database] Sunset data table prepared");
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::saveSunsetData(const SunsetData& data)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    // Replaces row 1 when it exists, so the table never holds a second row.
    SQLITE3_QUERY query(
        "INSERT OR REPLACE INTO sunset_data (id, last_fetch_time, last_success_time, location_lat, location_lng, "
        "sunrise_hour, sunrise_minute, sunset_hour, sunset_minute) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?);");
    query.add_binding(bindText(data.last_fetch_time), bindText(data.last_success_time), bindText(data.location_lat),
                      bindText(data.location_lng), bindText(data.sunrise_hour), bindText(data.sunrise_minute),
                      bindText(data.sunset_hour), bindText(data.sunset_minute));
    const stl::ErrorE result = executeAndCommit(query, "[Database] Could not execute sunset data save query",
                                                "[Database] Could not commit sunset data");
    if (result == stl::ErrorE::Ok) {
        LOG_DEBUG("[Database] Saved sunset data");
    }
    return result;
}

stl::ErrorE ZARNDatabase::getSunsetData(SunsetData& data)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    data = SunsetData();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT * FROM sunset_data WHERE id = 1;");
    if (executeQuery(query, "[Database] Could not execute sunset data query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No sunset data found");
        return stl::ErrorE::Ok;
    }
    const ColumnIndex index = makeColumnIndex(*g_database);
    const ResultRow& row = rows->front();
    data.last_fetch_time = getNum<unsigned long>(row, index, "last_fetch_time", 0UL);
    data.last_success_time = getNum<unsigned long>(row, index, "last_success_time", 0UL);
    data.location_lat = getNum<double>(row, index, "location_lat", 0.0);
    data.location_lng = getNum<double>(row, index, "location_lng", 0.0);
    data.sunrise_hour = getNum<int>(row, index, "sunrise_hour", 6);
    data.sunrise_minute = getNum<int>(row, index, "sunrise_minute", 0);
    data.sunset_hour = getNum<int>(row, index, "sunset_hour", 20);
    data.sunset_minute = getNum<int>(row, index, "sunset_minute", 0);
    data.valid = true;
    return stl::ErrorE::Ok;
}

}  // namespace zarn
