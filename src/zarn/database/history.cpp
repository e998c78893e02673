// Station database: the charging history (table charging_reports).
//
// Each charge point has at most one running session; its running state (energy and monotonic
// time of the last write, per-strategy accumulators) is kept per charge point and every write
// addresses the session's own row by its internal_id, so sessions on several charge points never
// mix. Durations are measured on the monotonic clock; UTC is used for the time stamps only.
#include <algorithm>
#include <cstdint>

#include "stl/time.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

namespace {

using cp::common::AuthorizedByE;
using cp::common::StopReasonE;

constexpr long kRetentionHours = 17520;  // two years of history
constexpr long kMsPerHour = 3600L * 1000L;
constexpr long kMsPerDay = 24L * kMsPerHour;
constexpr unsigned long kUploadBatchSize = 20;  // rows per upload to the server

// stop_reason of a session that has not ended yet.
const char* const kInProgress = "in_progress";

const char* const kCreateChargingReports =
    "CREATE TABLE IF NOT EXISTS charging_reports (id INTEGER PRIMARY KEY AUTOINCREMENT,start_timestamp INTEGER NOT "
    "NULL,stop_timestamp INTEGER NOT NULL,charging_time INTEGER DEFAULT 0,rfid_uid TEXT DEFAULT '',token TEXT DEFAULT "
    "'',start_energy REAL DEFAULT 0.0,stop_energy REAL DEFAULT 0.0,evse_id INTEGER DEFAULT 0 NOT NULL,auth_by INTEGER "
    "DEFAULT 0 NOT NULL,strategy_info_avail INTEGER DEFAULT 0,eko_energy REAL DEFAULT 0.0,eko_time INTEGER DEFAULT "
    "0,normal_energy REAL DEFAULT 0.0,normal_time INTEGER DEFAULT 0,boost_energy REAL DEFAULT 0.0,boost_time INTEGER "
    "DEFAULT 0,sent INTEGER DEFAULT 0);";

// Rows whose auth_by still holds the integer code of older firmware get its text.
const char* const kAuthByRewrite =
    "UPDATE charging_reports SET auth_by = CASE auth_by WHEN 0 THEN 'Unknown' WHEN 1 THEN 'not_charging' WHEN 2 THEN "
    "'RFID' WHEN 3 THEN 'Timer' WHEN 4 THEN 'Remote' WHEN 5 THEN 'Auto' WHEN 6 THEN 'Modbus' WHEN 7 THEN 'MQTT' WHEN 8 "
    "THEN 'OCPP' ELSE 'Unknown' END WHERE typeof(auth_by) = 'integer';";

// Session writes find their row by internal_id.
const char* const kInternalIdIndex =
    "CREATE INDEX IF NOT EXISTS charging_reports_internal_id ON charging_reports(internal_id);";

const char* const kInsertStart =
    "INSERT INTO charging_reports (start_timestamp, stop_timestamp, charging_time, rfid_uid, token, start_energy, "
    "stop_energy, evse_id, auth_by, strategy_info_avail, eko_energy, eko_time, normal_energy, normal_time, "
    "boost_energy, boost_time, sent, connector_id, stop_reason, internal_id, evse_internal_id, price_per_kwh, "
    "fee_per_session, fee_currency, fee_per_kwh, fee_occupancy_after_charging_done, "
    "fee_occupancy_after_charging_done_sec, fee_occupancy_after_session_start, fee_occupancy_after_session_start_sec, "
    "transaction_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?);";

// Every write that changes what the upload form shows raises `revision`, so a row changed after
// it was taken into an upload batch is not marked as sent.
const char* const kUpdateSession =
    "UPDATE charging_reports SET stop_timestamp = ?,stop_energy = ?,charging_time = ?, eko_energy = ?, eko_time = ?, "
    "normal_energy = ?, normal_time = ?, boost_energy = ?, boost_time = ?, sent = ?,stop_reason = ?, revision = "
    "revision + 1 WHERE internal_id = ?;";

const char* const kSelectUnsentBatch =
    "SELECT * FROM charging_reports WHERE sent = 0 ORDER BY start_timestamp ASC, id ASC LIMIT 20;";

const char* const kMarkBatchRowSent =
    "UPDATE charging_reports SET sent = 1 WHERE id = ? AND revision = ? AND sent = 0 RETURNING id;";

const char* const kExecFailed = "[Database] Could not execute charging report query";
const char* const kCommitFailed = "[Database] Could not commit charging report";

struct ColumnAddition {
    const char* name;
    SQLite3TypeE type;
    const char* textDefault;  // TEXT columns only
};

// Columns that the creation statement lacks (the first eight only in files of old firmware).
const ColumnAddition kChargingReportColumns[] = {
    {"strategy_info_avail", SQLite3TypeE::INTEGER, nullptr},
    {"eko_energy", SQLite3TypeE::REAL, nullptr},
    {"eko_time", SQLite3TypeE::INTEGER, nullptr},
    {"normal_energy", SQLite3TypeE::REAL, nullptr},
    {"normal_time", SQLite3TypeE::INTEGER, nullptr},
    {"boost_energy", SQLite3TypeE::REAL, nullptr},
    {"boost_time", SQLite3TypeE::INTEGER, nullptr},
    {"charging_time", SQLite3TypeE::INTEGER, nullptr},
    {"connector_id", SQLite3TypeE::INTEGER, nullptr},
    {"stop_reason", SQLite3TypeE::TEXT, "'unknown'"},
    {"internal_id", SQLite3TypeE::TEXT, "''"},
    {"evse_internal_id", SQLite3TypeE::TEXT, "''"},
    {"authorization_source_internal_id", SQLite3TypeE::TEXT, "''"},
    {"price_per_kwh", SQLite3TypeE::REAL, nullptr},
    {"fee_per_session", SQLite3TypeE::REAL, nullptr},
    {"fee_currency", SQLite3TypeE::TEXT, "''"},
    {"fee_per_kwh", SQLite3TypeE::REAL, nullptr},
    {"fee_occupancy_after_charging_done", SQLite3TypeE::REAL, nullptr},
    {"fee_occupancy_after_charging_done_sec", SQLite3TypeE::INTEGER, nullptr},
    {"fee_occupancy_after_session_start", SQLite3TypeE::REAL, nullptr},
    {"fee_occupancy_after_session_start_sec", SQLite3TypeE::INTEGER, nullptr},
    {"transaction_id", SQLite3TypeE::TEXT, "''"},
    {"revision", SQLite3TypeE::INTEGER, nullptr},
};

std::string toStd(const stl::String& text)
{
    return std::string(text.c_str(), text.length());
}

bool allDigits(const stl::String& text)
{
    if (text.empty()) {
        return false;
    }
    for (unsigned long i = 0; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long daysFromCivil(long year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// auth_by holds the text of the source, or in rows of older firmware its integer code.
AuthorizedByE readAuthorizedBy(const stl::String& text)
{
    if (allDigits(text)) {
        bool ok = false;
        unsigned long consumed = 0;
        const unsigned int value = stl::string::stringTo<unsigned int>(text, ok, consumed);
        return ok ? static_cast<AuthorizedByE>(value) : AuthorizedByE::Unknown;
    }
    return cp::common::stringToAuthorizedBy(text);
}

StopReasonE readStopReason(const stl::String& text)
{
    const StopReasonE byName = cp::common::stringToStopReason(text);
    if (byName != StopReasonE::Unknown || text.empty()) {
        return byName;
    }
    bool ok = false;
    unsigned long consumed = 0;
    const unsigned long value = stl::string::stringTo<unsigned long>(text, ok, consumed);
    return ok && value <= 11 ? static_cast<StopReasonE>(value) : StopReasonE::Unknown;
}

// stop_reason of the upload form: texts pass unchanged ("in_progress" included), numbers of
// older rows become their name.
stl::String uploadStopReason(const ResultRow& row, const ColumnIndex& index)
{
    if (index.find("stop_reason") < 0) {
        return stl::String("unknown");
    }
    const stl::String text = getStr(row, index, "stop_reason", "");
    if (text.empty()) {
        return stl::String("unknown");
    }
    if (allDigits(text)) {
        bool ok = false;
        unsigned long consumed = 0;
        const unsigned long value = stl::string::stringTo<unsigned long>(text, ok, consumed);
        if (!ok || value > 11) {
            return stl::String("unknown");
        }
        return cp::common::stopReasonToString(static_cast<StopReasonE>(value));
    }
    return text;
}

nlohmann::json textOrNull(const stl::String& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text.c_str());
}

nlohmann::json numberOrNull(float value)
{
    return value == 0.0F ? nlohmann::json(nullptr) : nlohmann::json(value);
}

// The upload form of one row for the server.
nlohmann::json uploadRecord(const ResultRow& row, const ColumnIndex& index)
{
    const long start = getNum<long>(row, index, "start_timestamp", 0);
    const long stop = getNum<long>(row, index, "stop_timestamp", 0);
    const float startEnergy = getNum<float>(row, index, "start_energy", 0.0F);
    const float stopEnergy = getNum<float>(row, index, "stop_energy", 0.0F);

    nlohmann::json record = nlohmann::json::object();
    record["internal_id"] = getNum<unsigned int>(row, index, "internal_id", 0U);
    record["rfid_uid"] = textOrNull(getStr(row, index, "rfid_uid", ""));
    record["token"] = textOrNull(getStr(row, index, "token", ""));
    record["session_start_utc"] = start / 1000;
    record["session_stop_utc"] = stop / 1000;
    record["charging_time_sec"] = getNum<unsigned long>(row, index, "charging_time", 0UL);
    record["connected_time_sec"] = start < stop ? static_cast<unsigned long>((stop - start) / 1000) : 0UL;
    record["start_energy_wh"] = startEnergy;
    record["stop_energy_wh"] = stopEnergy;
    record["evse_internal_id"] = getNum<unsigned int>(row, index, "evse_internal_id", 0U);
    record["authorized_by"] =
        cp::common::authorizedByToString(readAuthorizedBy(getStr(row, index, "auth_by", ""))).c_str();
    const auto source = cp::InternalId::fromString(getStr(row, index, "authorization_source_internal_id", ""));
    record["authorization_source_internal_id"] =
        source.hasValue() ? nlohmann::json(source->value()) : nlohmann::json(nullptr);
    record["stop_reason"] = uploadStopReason(row, index).c_str();

    struct Strategy {
        const char* name;
        const char* energyColumn;
        const char* timeColumn;
    };
    const Strategy strategies[] = {{"eco", "eko_energy", "eko_time"},
                                   {"normal", "normal_energy", "normal_time"},
                                   {"boost", "boost_energy", "boost_time"}};
    nlohmann::json breakdown = nlohmann::json::array();
    for (const Strategy& strategy : strategies) {
        const float energy = getNum<float>(row, index, strategy.energyColumn, 0.0F);
        const unsigned long duration = getNum<unsigned long>(row, index, strategy.timeColumn, 0UL);
        if (energy > 0.0F || duration != 0) {
            breakdown.push_back({{"strategy", strategy.name}, {"energy_wh", energy}, {"duration_sec", duration}});
        }
    }
    record["strategy_breakdown"] = std::move(breakdown);

    const float kwh = (stopEnergy - startEnergy) / 1000.0F;
    const float pricePerKwh = getNum<float>(row, index, "price_per_kwh", 0.0F);
    const float perSession = getNum<float>(row, index, "fee_per_session", 0.0F);
    const float perKwh = getNum<float>(row, index, "fee_per_kwh", 0.0F);
    const float afterDone = getNum<float>(row, index, "fee_occupancy_after_charging_done", 0.0F);
    const float afterStart = getNum<float>(row, index, "fee_occupancy_after_session_start", 0.0F);
    nlohmann::json fee = nlohmann::json::object();
    fee["price_per_kwh"] = numberOrNull(pricePerKwh);
    fee["price_per_kwh_total"] = pricePerKwh == 0.0F ? nlohmann::json(nullptr) : nlohmann::json(pricePerKwh * kwh);
    fee["per_session"] = numberOrNull(perSession);
    fee["per_session_total"] = numberOrNull(perSession);
    fee["currency"] = textOrNull(getStr(row, index, "fee_currency", ""));
    fee["per_kwh"] = numberOrNull(perKwh);
    fee["per_kwh_total"] = perKwh == 0.0F ? nlohmann::json(nullptr) : nlohmann::json(perKwh * kwh);
    fee["occupancy_after_charging_done"] = numberOrNull(afterDone);
    fee["occupancy_after_charging_done_total"] = numberOrNull(afterDone);
    fee["occupancy_after_session_start"] = numberOrNull(afterStart);
    fee["occupancy_after_session_start_total"] = numberOrNull(afterStart);
    record["fee"] = std::move(fee);
    return record;
}

// Reads every row of the last result into records; false when the result has no row.
bool appendHistoryRows(std::vector<HistoryRecord>& records)
{
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        return false;
    }
    const ColumnIndex index = makeColumnIndex(*g_database);
    records.reserve(records.size() + rows->size());
    for (const auto& row : *rows) {
        records.push_back(rowToHistoryRecord(row, index));
    }
    return true;
}

}  // namespace

HistoryRecord rowToHistoryRecord(const std::vector<std::string>& row, const ColumnIndex& index)
{
    HistoryRecord r;
    r.id = getNum<unsigned long>(row, index, "id", 0UL);
    r.start_timestamp = getNum<long>(row, index, "start_timestamp", 0L);
    r.stop_timestamp = getNum<long>(row, index, "stop_timestamp", 0L);
    r.charging_time = getNum<long>(row, index, "charging_time", 0L);
    r.rfid_uid = getStr(row, index, "rfid_uid", "");
    r.token = getStr(row, index, "token", "");
    r.start_energy = getNum<float>(row, index, "start_energy", 0.0F);
    r.stop_energy = getNum<float>(row, index, "stop_energy", 0.0F);
    r.evse_id = getStr(row, index, "evse_id", "");
    r.evse_internal_id = getStr(row, index, "evse_internal_id", "");
    r.auth_by = readAuthorizedBy(getStr(row, index, "auth_by", ""));
    r.strategy_info_avail = getBool(row, index, "strategy_info_avail", false);
    r.eko_energy = getNum<float>(row, index, "eko_energy", 0.0F);
    r.normal_energy = getNum<float>(row, index, "normal_energy", 0.0F);
    r.boost_energy = getNum<float>(row, index, "boost_energy", 0.0F);
    r.eko_time = getNum<unsigned int>(row, index, "eko_time", 0U);
    r.normal_time = getNum<unsigned int>(row, index, "normal_time", 0U);
    r.boost_time = getNum<unsigned int>(row, index, "boost_time", 0U);
    r.connector_id = getNum<unsigned int>(row, index, "connector_id", 0U);
    r.stop_reason = readStopReason(getStr(row, index, "stop_reason", ""));
    r.transaction_id = getStr(row, index, "transaction_id", "");
    r.price_per_kwh = getNum<float>(row, index, "price_per_kwh", 0.0F);
    r.fee_per_session = getNum<float>(row, index, "fee_per_session", 0.0F);
    r.fee_currency = getStr(row, index, "fee_currency", "");
    r.fee_per_kwh = getNum<float>(row, index, "fee_per_kwh", 0.0F);
    r.fee_occupancy_after_charging_done = getNum<float>(row, index, "fee_occupancy_after_charging_done", 0.0F);
    r.fee_occupancy_after_session_start = getNum<float>(row, index, "fee_occupancy_after_session_start", 0.0F);
    r.fee_occupancy_after_charging_done_sec =
        getNum<unsigned int>(row, index, "fee_occupancy_after_charging_done_sec", 0U);
    r.fee_occupancy_after_session_start_sec =
        getNum<unsigned int>(row, index, "fee_occupancy_after_session_start_sec", 0U);
    return r;
}

nlohmann::json HistoryRecord::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    json["start_timestamp"] = start_timestamp;
    json["stop_timestamp"] = stop_timestamp;
    json["charging_time"] = charging_time;
    json["connected_time"] =
        stop_timestamp > start_timestamp ? static_cast<unsigned long>((stop_timestamp - start_timestamp) / 1000) : 0UL;
    json["rfid_uid"] = rfid_uid.c_str();
    json["token"] = token.c_str();
    json["start_energy"] = start_energy;
    json["stop_energy"] = stop_energy;
    json["evse_id"] = evse_id.c_str();
    json["authorized_by"] = cp::common::authorizedByToString(auth_by).c_str();
    json["strategy_info_available"] = strategy_info_avail;
    json["eko_energy"] = eko_energy;
    json["eko_time"] = eko_time;
    json["normal_energy"] = normal_energy;
    json["normal_time"] = normal_time;
    json["boost_energy"] = boost_energy;
    json["boost_time"] = boost_time;
    json["connector_id"] = connector_id;
    json["stop_reason"] = cp::common::stopReasonToString(stop_reason).c_str();
    json["transaction_id"] = transaction_id.c_str();
    json["fee"] = {{"price_per_kwh", price_per_kwh},
                   {"per_session", fee_per_session},
                   {"currency", fee_currency.c_str()},
                   {"per_kwh", fee_per_kwh},
                   {"occupancy_after_charging_done", fee_occupancy_after_charging_done},
                   {"occupancy_after_charging_done_sec", fee_occupancy_after_charging_done_sec},
                   {"occupancy_after_session_start", fee_occupancy_after_session_start},
                   {"occupancy_after_session_start_sec", fee_occupancy_after_session_start_sec}};
    return json;
}

stl::ErrorE ZARNDatabase::prepareChargingReportTable()
{
    LOG_DEBUG("[Database] Preparing ChargingReport table .. ");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    stl::ErrorE result =
        createTable(kCreateChargingReports, "[Database] Could not execute charging report table creation query",
                    "[Database] Could not commit charging report table");
    if (result != stl::ErrorE::Ok) {
        return result;
    }

    const stl::String table("charging_reports");
    for (const ColumnAddition& column : kChargingReportColumns) {
        const stl::String name(column.name);
        switch (column.type) {
        case SQLite3TypeE::INTEGER:
            result = addColumnIfMissing(table, name, 0UL);
            break;
        case SQLite3TypeE::REAL:
            result = addColumnIfMissing(table, name, 0.0F);
            break;
        default:
            result = addColumnIfMissing(table, name, stl::String(column.textDefault));
            break;
        }
        if (result != stl::ErrorE::Ok) {
            if (name == "transaction_id") {
                LOG_ERROR("[Database] Could not add transaction_id column to charging report table");
            } else {
                LOG_ERROR("[Database] Could not add column to charging report table");
            }
            return result;
        }
    }

    // The index only speeds up the session writes: a failure is reported and tolerated.
    SQLITE3_QUERY index(kInternalIdIndex);
    if (executeAndCommit(index, "[Database] Could not create charging report index",
                         "[Database] Could not commit charging report index") != stl::ErrorE::Ok) {
        LOG_WARN("[Database] Charging report writes go without the internal_id index");
    }

    SQLITE3_QUERY rewrite(kAuthByRewrite);
    const int rc = g_database->execute(rewrite);
    if (rc != 0) {
        g_database->perror();
        LOG_WARN(
            "[Database] auth_by integer→string migration failed [{}] — non-fatal, rowToHistoryRecord/serialize "
            "handle both forms",
            rc);
    } else {
        g_database->commit();
    }

    LOG_DEBUG("[Database] Charging report table prepared");
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::writeChargingStart(const stl::String& rfidUid, const stl::String& token, float startEnergy,
                                             const stl::String& evseId, cp::common::AuthorizedByE authorizedBy,
                                             unsigned int connectorId, const ChargingRecordPricing& pricing)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    const std::string evse = toStd(evseId);
    // A start replaces whatever that charge point ran before.
    ChargingSession& session = m_sessions[evse];
    session = ChargingSession();
    session.lastEnergy = startEnergy;
    session.lastUpTimeMs = stl::time::getUpTime().value();
    session.lastWriteUpMs = session.lastUpTimeMs;
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);

    // A transaction that started on this charge point before its session takes this row
    // (claimTransactionRecord leaves at most one such claim per charge point).
    const auto claim = std::find_if(m_claims.begin(), m_claims.end(), [&evse](const auto& entry) {
        return entry.second.evse == evse && entry.second.record.empty();
    });
    const std::string transactionId = claim != m_claims.end() ? claim->second.transactionId : std::string();

    const std::string recordId = toStd(cp::InternalId::generate().toString());
    const std::string now = bindText(stl::time::getUTCTimestamp().value());
    const std::string energy = bindText(startEnergy);
    const std::string evseText = toStd(evseId);

    SQLITE3_QUERY query(kInsertStart);
    query.add_binding(
        now, now, "0", rfidUid, token, energy, energy, evseText, cp::common::authorizedByToString(authorizedBy), "1",
        "0.000000", "0", "0.000000", "0", "0.000000", "0", "0", bindText(connectorId), kInProgress, recordId, evseText,
        bindText(pricing.price_per_kwh), bindText(pricing.fee_per_session), pricing.fee_currency,
        bindText(pricing.fee_per_kwh), bindText(pricing.fee_occupancy_after_charging_done),
        bindText(pricing.fee_occupancy_after_charging_done_sec), bindText(pricing.fee_occupancy_after_session_start),
        bindText(pricing.fee_occupancy_after_session_start_sec), transactionId);
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    session.recordInternalId = recordId;
    session.startWritten = true;
    m_lastStartedEvse = evse;
    if (claim != m_claims.end()) {
        session.claimed = true;
        if (transactionId.empty()) {
            claim->second.record = recordId;  // the id is still to come
        } else {
            m_claims.erase(claim);
        }
    }
    return stl::ErrorE::Ok;
}

ZARNDatabase::ChargingSession* ZARNDatabase::writtenSessionLocked(const std::string& evseId)
{
    auto it = m_sessions.find(evseId);
    if (it == m_sessions.end() || (!it->second.startWritten && !it->second.updateWritten)) {
        LOG_ERROR("[Database] Charging start not written");
        return nullptr;
    }
    return &it->second;
}

device::ChargingStrategyE ZARNDatabase::advanceSession(ChargingSession& session, float energy)
{
    if (session.lastEnergy > energy) {
        LOG_WARN("[Database] End energy {} is less than last energy {}", energy, session.lastEnergy);
        session.lastEnergy = energy;
    }
    const int64_t nowUp = stl::time::getUpTime().value();
    const float energyStep = energy - session.lastEnergy;
    const int64_t timeStep = nowUp - session.lastUpTimeMs;
    session.lastEnergy = energy;
    session.lastUpTimeMs = nowUp;

    // Lock order: the module lock, then the current limit manager's own.
    const device::ChargingStrategyE strategy = CurrentLimitManager::instance().getActiveStrategy();
    ChargingStrategyInfo* bucket = nullptr;
    switch (strategy) {
    case device::ChargingStrategyE::Eco:
        bucket = &session.eco;
        break;
    case device::ChargingStrategyE::Normal:
        bucket = &session.normal;
        break;
    case device::ChargingStrategyE::Boost:
        bucket = &session.boost;
        break;
    default:
        LOG_WARN("[Database] Unknown charging strategy {}", device::chargingStrategyToString(strategy));
        break;
    }
    if (bucket != nullptr) {
        bucket->energy += energyStep;
        bucket->timeMs += timeStep;
    }
    return strategy;
}

stl::ErrorE ZARNDatabase::writeSessionLocked(ChargingSession& session, float energy, device::ChargingStrategyE strategy)
{
    const long nowUtc = stl::time::getUTCTimestamp().value();
    const std::string& reasonText = session.closedReason.empty() ? std::string(kInProgress) : session.closedReason;
    const int64_t totalMs = session.eco.timeMs + session.normal.timeMs + session.boost.timeMs;
    // A failed write is not tried again before the next one is due: a broken file gets no storm.
    session.lastWriteUpMs = session.lastUpTimeMs;
    session.writtenStrategy = strategy;

    SQLITE3_QUERY query(kUpdateSession);
    query.add_binding(bindText(nowUtc), bindText(energy), bindText(totalMs / 1000), bindText(session.eco.energy),
                      bindText(session.eco.timeMs / 1000), bindText(session.normal.energy),
                      bindText(session.normal.timeMs / 1000), bindText(session.boost.energy),
                      bindText(session.boost.timeMs / 1000), "0", reasonText, session.recordInternalId);
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    session.startWritten = false;
    session.updateWritten = true;
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::updateSessionLocked(const std::string& evseId, float energy,
                                              cp::common::StopReasonE stopReason)
{
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    ChargingSession* session = writtenSessionLocked(evseId);
    if (session == nullptr) {
        return stl::ErrorE::InvalidState;
    }
    const device::ChargingStrategyE strategy = advanceSession(*session, energy);
    // A stop reason closes the session; a later update without one keeps it closed.
    if (stopReason != cp::common::StopReasonE::Unknown) {
        session->closedReason = toStd(cp::common::stopReasonToString(stopReason));
    }
    return writeSessionLocked(*session, energy, strategy);
}

stl::ErrorE ZARNDatabase::trackSessionLocked(const std::string& evseId, float energy)
{
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    ChargingSession* session = writtenSessionLocked(evseId);
    if (session == nullptr) {
        return stl::ErrorE::InvalidState;
    }
    const device::ChargingStrategyE strategy = advanceSession(*session, energy);
    const bool due = strategy != session->writtenStrategy ||
                     session->lastUpTimeMs - session->lastWriteUpMs >= kRunningRecordIntervalMs;
    return due ? writeSessionLocked(*session, energy, strategy) : stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::updateLastCharging(const stl::String& evseId, float energy,
                                             cp::common::StopReasonE stopReason)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    return updateSessionLocked(toStd(evseId), energy, stopReason);
}

stl::ErrorE ZARNDatabase::updateLastCharging(float energy, cp::common::StopReasonE stopReason)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    return updateSessionLocked(m_lastStartedEvse, energy, stopReason);
}

stl::ErrorE ZARNDatabase::trackCharging(const stl::String& evseId, float energy)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    return trackSessionLocked(toStd(evseId), energy);
}

stl::ErrorE ZARNDatabase::writeTransactionIdLocked(const std::string& record, const stl::String& transactionId)
{
    SQLITE3_QUERY query("UPDATE charging_reports SET transaction_id = ? WHERE internal_id = ?;");
    query.add_binding(transactionId, record);
    const stl::ErrorE result = executeAndCommit(query, "[Database] Could not update transaction_id",
                                                "[Database] Could not commit transaction_id update");
    if (result == stl::ErrorE::Ok) {
        LOG_DEBUG("[Database] Updated last record transaction_id: {}", transactionId);
    }
    return result;
}

stl::ErrorE ZARNDatabase::updateTransactionIdLocked(const std::string& evseId, const stl::String& transactionId)
{
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    auto it = m_sessions.find(evseId);
    if (it == m_sessions.end() || it->second.recordInternalId.empty()) {
        LOG_ERROR("[Database] Charging start not written");
        return stl::ErrorE::InvalidState;
    }
    return writeTransactionIdLocked(it->second.recordInternalId, transactionId);
}

stl::ErrorE ZARNDatabase::updateLastChargingTransactionId(const stl::String& evseId, const stl::String& transactionId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    return updateTransactionIdLocked(toStd(evseId), transactionId);
}

stl::ErrorE ZARNDatabase::updateLastChargingTransactionId(const stl::String& transactionId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    return updateTransactionIdLocked(m_lastStartedEvse, transactionId);
}

uint64_t ZARNDatabase::claimTransactionRecord(const stl::String& evseId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    const std::string evse = toStd(evseId);
    TransactionClaim claim;
    claim.evse = evse;
    auto session = m_sessions.find(evse);
    if (session != m_sessions.end() && !session->second.recordInternalId.empty() &&
        session->second.closedReason.empty() && !session->second.claimed) {
        claim.record = session->second.recordInternalId;
        session->second.claimed = true;
    }
    // A charge point runs one transaction at a time: an earlier one still waiting for its session
    // never got one.
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        it = it->second.evse == evse && it->second.record.empty() ? m_claims.erase(it) : std::next(it);
    }
    while (m_claims.size() >= kMaxTransactionClaims) {
        m_claims.erase(m_claims.begin());
    }
    const uint64_t number = m_nextClaim++;
    m_claims.emplace(number, std::move(claim));
    return number;
}

stl::ErrorE ZARNDatabase::storeTransactionId(uint64_t claim, const stl::String& transactionId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    auto it = m_claims.find(claim);
    if (it == m_claims.end()) {
        LOG_WARN("[Database] No charging record waits for transaction id {}", transactionId);
        return stl::ErrorE::NotFound;
    }
    if (it->second.record.empty()) {
        it->second.transactionId = toStd(transactionId);  // written with its session's row
        return stl::ErrorE::Ok;
    }
    const std::string record = it->second.record;
    m_claims.erase(it);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    return writeTransactionIdLocked(record, transactionId);
}

void ZARNDatabase::endTransactionClaim(uint64_t claim)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    auto it = m_claims.find(claim);
    if (it != m_claims.end() && it->second.record.empty()) {
        m_claims.erase(it);
    }
}

bool ZARNDatabase::claimHasRecord(uint64_t claim) const
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    const auto it = m_claims.find(claim);
    return it != m_claims.end() && !it->second.record.empty();
}

std::string ZARNDatabase::claimRecord(uint64_t claim) const
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    const auto it = m_claims.find(claim);
    return it != m_claims.end() ? it->second.record : std::string();
}

stl::ErrorE ZARNDatabase::storeTransactionIdInRecord(const std::string& recordInternalId,
                                                     const stl::String& transactionId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    if (recordInternalId.empty()) {
        return stl::ErrorE::NotFound;
    }
    return writeTransactionIdLocked(recordInternalId, transactionId);
}

stl::ErrorE ZARNDatabase::resumeChargingSession(unsigned long recordId)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT * FROM charging_reports WHERE id = ? AND stop_reason = 'in_progress' LIMIT 1;");
    query.add_binding(bindText(recordId));
    if (executeQuery(query, "[Database] Could not query interrupted session") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        LOG_WARN("[Database] No open charging session record {}", recordId);
        return stl::ErrorE::NotFound;
    }
    const ColumnIndex index = makeColumnIndex(*g_database);
    const ResultRow& row = rows->front();
    const std::string internalId = toStd(getStr(row, index, "internal_id", ""));
    std::string evse = toStd(getStr(row, index, "evse_internal_id", ""));
    if (evse.empty()) {
        evse = toStd(getStr(row, index, "evse_id", ""));
    }
    if (internalId.empty()) {
        LOG_WARN("[Database] Charging session record {} has no internal id", recordId);
        return stl::ErrorE::NotFound;
    }

    ChargingSession session;
    session.recordInternalId = internalId;
    session.lastEnergy = getNum<float>(row, index, "stop_energy", 0.0F);
    // The time the station was down does not count as charging time.
    session.lastUpTimeMs = stl::time::getUpTime().value();
    session.updateWritten = true;
    session.eco.energy = getNum<float>(row, index, "eko_energy", 0.0F);
    session.eco.timeMs = getNum<long>(row, index, "eko_time", 0L) * 1000;
    session.normal.energy = getNum<float>(row, index, "normal_energy", 0.0F);
    session.normal.timeMs = getNum<long>(row, index, "normal_time", 0L) * 1000;
    session.boost.energy = getNum<float>(row, index, "boost_energy", 0.0F);
    session.boost.timeMs = getNum<long>(row, index, "boost_time", 0L) * 1000;
    m_sessions[evse] = session;
    m_lastStartedEvse = evse;
    LOG_INFO("[Database] Resumed charging session record {} on {}", recordId, evse);
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::finalizeInterruptedSession(unsigned long recordId, long stopTimestamp,
                                                     cp::common::StopReasonE stopReason)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(
        "UPDATE charging_reports SET stop_timestamp = ?,stop_reason = ?,sent = 0, revision = revision + 1 WHERE id = "
        "?;");
    query.add_binding(bindText(stopTimestamp), cp::common::stopReasonToString(stopReason), bindText(recordId));
    int rc = g_database->execute(query);
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("[Database] Could not finalize interrupted session record {} [{}]", recordId, rc);
        return stl::ErrorE::ExecutionError;
    }
    rc = g_database->commit();
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("[Database] Could not commit finalized session record {} [{}]", recordId, rc);
        return stl::ErrorE::ExecutionError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::markOldestChargingRecordsAsSent(unsigned long count)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    LOG_DEBUG("[Database] Marking {} oldest unsent charging reports as sent", count);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);

    // Only rows of the batch handed out last, and only while they still hold what was uploaded.
    const size_t n = static_cast<size_t>(std::min<unsigned long>(count, m_lastBatch.size()));
    unsigned long marked = 0;
    for (size_t i = 0; i < n; ++i) {
        SQLITE3_QUERY query(kMarkBatchRowSent);
        query.add_binding(m_lastBatch[i].id, m_lastBatch[i].revision);
        if (executeQuery(query, kExecFailed) != 0) {
            // All or nothing: the rows marked before this one must not land with a later commit.
            return abandonWrite(stl::ErrorE::ExecutionError, "Marking of the uploaded batch");
        }
        marked += static_cast<unsigned long>(g_database->copy_result()->size());
    }
    const int rc = g_database->commit();
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("{} [{}]", kCommitFailed, rc);
        return stl::ErrorE::ExecutionError;
    }
    m_lastBatch.erase(m_lastBatch.begin(), m_lastBatch.begin() + static_cast<std::ptrdiff_t>(n));
    LOG_DEBUG("[Database] Marked {} oldest unsent charging reports as sent", marked);
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::markChargingRecordsAsUnsent()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    LOG_DEBUG("[Database] Marking all charging reports as unsent");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("UPDATE charging_reports SET sent = 0;");
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_DEBUG("[Database] Marked all charging reports as unsent");
    }
    return result;
}

stl::ErrorE ZARNDatabase::cleanupChargingRecords()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    const long cutoff = stl::time::getUTCTimestamp().value() - kRetentionHours * kMsPerHour;
    LOG_DEBUG("[Database] Cleaning up charging records older than {}", cutoff);
    SQLITE3_QUERY query("DELETE FROM charging_reports WHERE start_timestamp < ?;");
    query.add_binding(bindText(cutoff));
    return executeAndCommit(query, kExecFailed, kCommitFailed);
}

stl::ErrorE ZARNDatabase::clearAllChargingRecords()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    LOG_INFO("[Database] Clearing ALL charging records (developer action)");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("DELETE FROM charging_reports;");
    const stl::ErrorE result = executeAndCommit(query, "[Database] Could not clear charging records",
                                                "[Database] Could not commit clear-history");
    if (result == stl::ErrorE::Ok) {
        m_lastBatch.clear();
    }
    return result;
}

stl::ErrorE ZARNDatabase::getChargingHistoryCount(unsigned long& count)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT COUNT(*) FROM charging_reports;");
    if (executeQuery(query, "[Database] Could not execute charging history count query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!readCount(count)) {
        LOG_DEBUG("[Database] No charging history found");
        count = 0;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getChargingHistoryPage(unsigned long offset, unsigned long limit,
                                                 std::vector<HistoryRecord>& records)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    SQLITE3_QUERY query("SELECT * FROM charging_reports ORDER BY id DESC LIMIT ? OFFSET ?;");
    query.add_binding(limitText(limit), offsetText(offset));
    if (executeQuery(query, "[Database] Could not execute charging history query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!appendHistoryRows(records)) {
        LOG_DEBUG("[Database] No charging history found");
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getChargingHistoryMonthRecords(unsigned long month, unsigned long year,
                                                         std::vector<HistoryRecord>& records)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    if (month < 1 || month > 12 || year < 1 || year > 9999) {
        LOG_DEBUG("[Database] No charging history found");
        return stl::ErrorE::Ok;
    }
    // The month as a range of UTC milliseconds: [first day, first day of the next month).
    const long y = static_cast<long>(year);
    const auto m = static_cast<unsigned>(month);
    const long from = daysFromCivil(y, m, 1) * kMsPerDay;
    const long to = (m == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, m + 1, 1)) * kMsPerDay;
    SQLITE3_QUERY query("SELECT * FROM charging_reports WHERE start_timestamp >= ? AND start_timestamp < ?;");
    query.add_binding(bindText(from), bindText(to));
    if (executeQuery(query, "[Database] Could not execute charging history query") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!appendHistoryRows(records)) {
        LOG_DEBUG("[Database] No charging history found");
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getOldestUnsentChargingRecords(nlohmann::json& records)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    records = nlohmann::json::array();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    m_lastBatch.clear();
    SQLITE3_QUERY query(kSelectUnsentBatch);
    const int rc = executeQuery(query, kExecFailed);
    if (rc != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No data [{}]", rc);
        return stl::ErrorE::Ok;
    }
    const ColumnIndex index = makeColumnIndex(*g_database);
    m_lastBatch.reserve(std::min<size_t>(rows->size(), kUploadBatchSize));
    for (const auto& row : *rows) {
        records.push_back(uploadRecord(row, index));
        m_lastBatch.push_back({toStd(getStr(row, index, "id", "0")), toStd(getStr(row, index, "revision", "0"))});
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getUnfinalisedSessions(std::vector<HistoryRecord>& records)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    // Open sessions carry "in_progress"; rows of older firmware without a stop time count too.
    SQLITE3_QUERY query(
        "SELECT * FROM charging_reports WHERE stop_reason = 'in_progress' OR stop_timestamp = 0 OR "
        "stop_timestamp IS NULL ORDER BY id DESC;");
    if (executeQuery(query, "[Database] Could not query unfinalised sessions") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!appendHistoryRows(records)) {
        LOG_DEBUG("[Database] No unfinalised sessions found");
        return stl::ErrorE::Ok;
    }
    LOG_DEBUG("[Database] Found {} unfinalised session(s)", records.size());
    return stl::ErrorE::Ok;
}

}  // namespace zarn
