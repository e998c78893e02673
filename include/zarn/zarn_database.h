// The station database: one SQLite file "database" in the working directory holding the charging
// history, the card whitelist, the authorization time windows, the sunrise/sunset cache and the
// tombstones of deletions not yet acknowledged by the server.
//
// Locking: every query operation of ZARNDatabase holds the module lock (zarn::g_lock, a
// stl::Mutex private to the module) from its start to its return, so operations never overlap;
// open and prepare run once at start-up before the database is shared. Lock order: the module
// lock first, then the connection wrapper's mutex (zarn/zarn_sqlite.h), the current limit manager's
// lock (read for the active charging strategy) and the identifier registry's lock. No operation
// calls another operation of the facade or any callback while holding the module lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_sqlite.h"
#include "zarn/zarn_enums.h"

namespace zarn {

namespace rfid {
class RFIDCardData;
class RFIDCardConfig;
}  // namespace rfid
class AuthTimer;

// Pricing of a charging session, given when it starts and stored with its history row.
struct ChargingRecordPricing {
    float price_per_kwh = 0.0F;
    float fee_per_session = 0.0F;
    stl::String fee_currency;
    float fee_per_kwh = 0.0F;
    float fee_occupancy_after_charging_done = 0.0F;
    uint32_t fee_occupancy_after_charging_done_sec = 0;
    float fee_occupancy_after_session_start = 0.0F;
    uint32_t fee_occupancy_after_session_start_sec = 0;
};

// One charging-history row in memory. Times are UTC milliseconds, energies Wh, durations seconds.
struct HistoryRecord {
    uint64_t id = 0;
    int64_t start_timestamp = 0;
    int64_t stop_timestamp = 0;
    int64_t charging_time = 0;
    stl::String rfid_uid;
    stl::String token;
    float start_energy = 0.0F;
    float stop_energy = 0.0F;
    stl::String evse_id;
    stl::String evse_internal_id;
    cp::common::AuthorizedByE auth_by = cp::common::AuthorizedByE::Unknown;
    bool strategy_info_avail = false;
    float eko_energy = 0.0F;
    float normal_energy = 0.0F;
    float boost_energy = 0.0F;
    uint32_t eko_time = 0;
    uint32_t normal_time = 0;
    uint32_t boost_time = 0;
    uint32_t connector_id = 0;
    cp::common::StopReasonE stop_reason = cp::common::StopReasonE::Unknown;
    stl::String transaction_id;
    float price_per_kwh = 0.0F;
    float fee_per_session = 0.0F;
    stl::String fee_currency;
    float fee_per_kwh = 0.0F;
    float fee_occupancy_after_charging_done = 0.0F;
    float fee_occupancy_after_session_start = 0.0F;
    uint32_t fee_occupancy_after_charging_done_sec = 0;
    uint32_t fee_occupancy_after_session_start_sec = 0;

    // The record's JSON form for the HTTP API.
    nlohmann::json serialize() const;
};

// Builds a history record from one result row of charging_reports.
HistoryRecord rowToHistoryRecord(const std::vector<std::string>& row, const ColumnIndex& index);

// Fill a card or a time window from one result row of its table; false (record untouched) when
// the row's uuid is no valid identifier. A valid identifier is reserved in the registry.
bool rowToRFIDCard(const std::vector<std::string>& row, const ColumnIndex& index, rfid::RFIDCardData& card);
bool rowToAuthTimer(const std::vector<std::string>& row, const ColumnIndex& index, AuthTimer& timer);

// The cached sunrise and sunset times (the single row of sunset_data).
struct SunsetData {
    uint64_t last_fetch_time = 0;
    uint64_t last_success_time = 0;
    double location_lat = 0.0;
    double location_lng = 0.0;
    int32_t sunrise_hour = 6;
    int32_t sunrise_minute = 0;
    int32_t sunset_hour = 20;
    int32_t sunset_minute = 0;
    bool valid = false;  // the row was found
};

// One row of the tombstones table.
struct PersistedTombstone {
    stl::String entity_type;
    cp::InternalId internal_id;
    int64_t deleted_at_utc = 0;  // UTC milliseconds
    uint64_t sync_version = 0;
};

// One deletion of a tombstone list.
struct TombstoneRecord {
    cp::InternalId internal_id;
    int64_t deleted_at_utc = 0;  // UTC milliseconds
    uint64_t sync_version = 0;
};

// The members of a stored card that the stations of a group share, as read from its row.
struct RFIDCardSummary {
    std::string_view uid;
    std::string_view name;
    long added_at = 0;   // UTC milliseconds
    long expire_at = 0;  // UTC milliseconds
    bool active = true;
    bool expires = false;
};

// The deletions of one kind of entity not yet acknowledged by the server. No lock of its own: the
// holder guards every access.
class TombstoneList {
public:
    // Appends one record; the list's own sync version is not changed.
    void add(cp::InternalId id, long deletedAtUtcMs, unsigned long syncVersion);
    // Removes every record whose sync version is at most `syncVersion`, keeping the order.
    void purgeUpTo(unsigned long syncVersion);
    // {"list":[{<idKey>: id, "deleted_at_utc": seconds}, ...], "sync_version": N}
    nlohmann::json serialize(const char* idKey) const;

    uint64_t sync_version = 0;
    std::vector<TombstoneRecord> records;
};

// Free helpers of the schema migrations. Table and column names must be lower-case letters and
// '_' only; they are part of the statement text and are never taken from outside input.
bool checkColumnExists(SQLITE3& db, const stl::String& table, const stl::String& column);
stl::ErrorE addColumnIfMissing(SQLITE3& db, const stl::String& table, SQLite3TypeE type, const stl::String& column,
                               const stl::String& defaultValue);

// Process-wide facade of the station database.
//
// Results: stl::ErrorE Ok (1) on success, ExecutionError (37) when a statement or its commit
// fails. Before the database was opened every write and single-row read returns InvalidState
// (40); list reads return Ok with an empty list.
class ZARNDatabase {
public:
    // Energy (Wh) and time (ms) accumulated while one charging strategy was active.
    struct ChargingStrategyInfo {
        float energy = 0.0F;
        int64_t timeMs = 0;
        void reset()
        {
            energy = 0.0F;
            timeMs = 0;
        }
    };

    static ZARNDatabase& instance();

    ZARNDatabase(const ZARNDatabase&) = delete;
    ZARNDatabase& operator=(const ZARNDatabase&) = delete;

    // Opens "database" in the working directory (WAL journal, synchronous NORMAL) and prepares
    // the tables. Ok, FileNotOpen (2) or the failing code of the preparation; a second call
    // after a successful one returns Ok at once.
    stl::ErrorE open();
    // Closes the file and forgets the running sessions, transaction claims and upload batches:
    // every operation then answers as before the first open (only claim numbers are not reused),
    // and the next open() opens "database" in the working directory of that time. What a write
    // has not committed is lost.
    void close();
    stl::ErrorE prepare();

    stl::ErrorE addColumnIfMissing(const stl::String& table, const stl::String& column, unsigned long defaultValue);
    stl::ErrorE addColumnIfMissing(const stl::String& table, const stl::String& column, float defaultValue);
    stl::ErrorE addColumnIfMissing(const stl::String& table, const stl::String& column, stl::String defaultLiteral);

    stl::ErrorE prepareChargingReportTable();
    stl::ErrorE prepareAuthTimerTable();
    stl::ErrorE prepareRFIDTable();
    stl::ErrorE prepareSunsetDataTable();
    stl::ErrorE prepareTombstoneTable();
    stl::ErrorE prepareSharedVersionTable();

    // --- charging history ---------------------------------------------------------------
    // Sessions are kept per charge point (evseId, the charge point's internal id in decimal):
    // each has its own running state and its own row, addressed by the row's internal_id.
    // A session stays open (stop_reason "in_progress") until an update with a stop reason other
    // than Unknown closes it; the running state lives until the next start on that charge point.

    // Inserts the row of a starting session on `evseId` and makes it that charge point's session.
    stl::ErrorE writeChargingStart(const stl::String& rfidUid, const stl::String& token, float startEnergy,
                                   const stl::String& evseId, cp::common::AuthorizedByE authorizedBy,
                                   unsigned int connectorId, const ChargingRecordPricing& pricing);
    // Rewrites the session row of `evseId` with the energy counter (Wh), the times and the
    // per-strategy split. StopReasonE::Unknown is a running update; any other reason closes it.
    stl::ErrorE updateLastCharging(const stl::String& evseId, float energy, cp::common::StopReasonE stopReason);
    // The same for the most recently started session (stations with one charge point).
    stl::ErrorE updateLastCharging(float energy, cp::common::StopReasonE stopReason);
    // A running reading (Wh) of the open session on `evseId`: its totals and their split by the
    // active charging strategy advance at every call, while its row is rewritten only on the
    // first reading after the start, when the active strategy changed since the last write, or
    // when that write is kRunningRecordIntervalMs old: a crash loses at most that much of the
    // session, and many charge points reporting every second do not write every second.
    stl::ErrorE trackCharging(const stl::String& evseId, float energy);
    stl::ErrorE updateLastChargingTransactionId(const stl::String& evseId, const stl::String& transactionId);
    stl::ErrorE updateLastChargingTransactionId(const stl::String& transactionId);

    // A central system's transaction belongs to one session's row: the session open on `evseId`
    // when the transaction starts, unless that one already belongs to another transaction, else
    // the next session to start there. A claim taken at the transaction's start names that row
    // until its id is stored, however late the id comes and whatever sessions began meanwhile.
    // Claims are never 0; at most kMaxTransactionClaims are held, the oldest going first.
    uint64_t claimTransactionRecord(const stl::String& evseId);
    // Writes the transaction id into the claimed row, or, while its session has not started,
    // into the row that session gets. NotFound (35) for an unknown claim.
    stl::ErrorE storeTransactionId(uint64_t claim, const stl::String& transactionId);
    // The transaction ended: a claim whose session never started is dropped; one still waiting
    // for its id keeps its row until the id comes.
    void endTransactionClaim(uint64_t claim);
    // True while the claim names a row (its session had started when it was taken, or has since).
    bool claimHasRecord(uint64_t claim) const;
    // The internal_id of the row a claim names; empty while its session has not started or the
    // claim is gone.
    std::string claimRecord(uint64_t claim) const;
    // Writes a transaction id into the row of that internal_id (a claim that did not outlive a
    // restart); NotFound when no row has it.
    stl::ErrorE storeTransactionIdInRecord(const std::string& recordInternalId, const stl::String& transactionId);
    // Takes up again, after a restart, the open session of the row `recordId` on its charge
    // point, so that later updates continue its totals (the downtime is not charging time).
    // NotFound (35) when no open row has that id.
    stl::ErrorE resumeChargingSession(unsigned long recordId);
    // Closes one row by its id with a stop time (UTC ms) and reason; the row is uploaded again.
    stl::ErrorE finalizeInterruptedSession(unsigned long recordId, long stopTimestamp,
                                           cp::common::StopReasonE stopReason);
    // Marks as sent at most `count` rows of the last upload batch that did not change since.
    stl::ErrorE markOldestChargingRecordsAsSent(unsigned long count);
    stl::ErrorE markChargingRecordsAsUnsent();
    // Deletes rows that started more than 17520 hours ago.
    stl::ErrorE cleanupChargingRecords();
    stl::ErrorE clearAllChargingRecords();

    stl::ErrorE getChargingHistoryCount(unsigned long& count);
    // Appends up to `limit` rows, newest first, after skipping `offset` rows.
    stl::ErrorE getChargingHistoryPage(unsigned long offset, unsigned long limit, std::vector<HistoryRecord>& records);
    // Appends the rows that started in one calendar month (1-12) of a year, in UTC.
    stl::ErrorE getChargingHistoryMonthRecords(unsigned long month, unsigned long year,
                                               std::vector<HistoryRecord>& records);
    // Replaces `records` with the upload form of the 20 oldest unsent rows (oldest start first,
    // then lowest id), and remembers that batch for markOldestChargingRecordsAsSent. The batch
    // and its marking belong to the one uploader of the station (the cloud link).
    stl::ErrorE getOldestUnsentChargingRecords(nlohmann::json& records);
    // Appends the rows of sessions still open (cut short by a restart), newest first.
    stl::ErrorE getUnfinalisedSessions(std::vector<HistoryRecord>& records);

    // --- card whitelist -------------------------------------------------------------------
    stl::ErrorE getRFIDCardCount(unsigned long& count);
    stl::ErrorE getRFIDCardByUID(const stl::String& uid, rfid::RFIDCardData& card);
    stl::ErrorE getRFIDCardByName(const stl::String& name, rfid::RFIDCardData& card);
    stl::ErrorE getRFIDCardByInternalId(const cp::InternalId& id, rfid::RFIDCardData& card);
    // Replaces `cards` with up to `count` valid cards from row `offset` in the order of adding.
    stl::ErrorE getRFIDCardList(std::vector<rfid::RFIDCardData>& cards, unsigned long offset, unsigned long count);
    // Hands every valid card of the list, in the order of adding, to `visit` as its row is read:
    // only the members shared with the other stations of a group, without full card records.
    // The texts are valid during the visit only; `visit` runs under the module lock and must not
    // call the database.
    stl::ErrorE visitRFIDCardSummaries(const std::function<void(const RFIDCardSummary&)>& visit);
    // Replaces `cards` with up to `count` cards that have changes for the server (lowest row
    // first), and remembers that batch for markLastRFIDCardBatchAsSent. The batch and its marking
    // belong to the one uploader of the station (the cloud link).
    stl::ErrorE getRFIDCardListUpdate(unsigned long count, std::vector<rfid::RFIDCardData>& cards);
    // After the server acknowledged the update that carried the last batch: clears "updated" of
    // the batch's cards whose sync version, overall energy and last use are still those read, so
    // that a card changed in flight stays pending; the batch is then forgotten.
    stl::ErrorE markLastRFIDCardBatchAsSent();
    // found: a card with the uid exists; valid: it is neither expired nor suspended.
    stl::ErrorE validateRFIDCard(const stl::String& uid, bool& valid, bool& found);
    // Inserts a card with a newly generated identifier (returned in `id`); ItemAlreadyExists
    // (14) when a card with the uid exists.
    stl::ErrorE addRFIDCard(const rfid::RFIDCardData& card, cp::InternalId& id);
    stl::ErrorE editRFIDCard(const stl::String& uid, const rfid::RFIDCardConfig& config);
    // One change of the whole list in one transaction: inserts `added` with newly generated
    // identifiers (returned in `addedIds`, in order), rewrites name, expiry, activity and sync
    // version of each card of `edited` found by its uid as editRFIDCard does, and deletes the
    // cards of the uids in `deleted`. All of it lands or none: ItemAlreadyExists when an added
    // uid is held, ExecutionError when a statement or the commit fails, and the generated
    // identifiers are released again.
    stl::ErrorE storeRFIDCardChanges(const std::vector<rfid::RFIDCardData>& added,
                                     const std::vector<rfid::RFIDCardData>& edited,
                                     const std::vector<stl::String>& deleted, std::vector<cp::InternalId>& addedIds);
    // Stores the usage of a card (last use, energies), found by its identifier.
    stl::ErrorE updateRFIDCard(const rfid::RFIDCardData& card);
    stl::ErrorE deleteRFIDCard(const stl::String& uid);
    // Replaces `cards` with up to `maximum` valid cards (at least one) whose name contains `text`
    // ignoring the case of ASCII letters, in the order of adding; an empty text matches every
    // card. The text is a bound LIKE pattern with its wildcards escaped.
    stl::ErrorE searchRFIDCardsByName(const stl::String& text, unsigned long maximum,
                                      std::vector<rfid::RFIDCardData>& cards);
    // The end of a session of the card with this identifier: last_session_energy becomes the
    // session's energy (Wh), which is added to overall_energy in the same statement, last_use_at
    // becomes now and the card is marked updated. NotFound (35) when no card has the identifier.
    stl::ErrorE addRFIDCardSessionEnergy(const cp::InternalId& id, unsigned long energyWh);

    // --- time windows ---------------------------------------------------------------------
    stl::ErrorE getAuthTimerCount(unsigned long& count);
    // Replaces `timers` with every valid window in the order of adding.
    stl::ErrorE getAuthTimerList(std::vector<AuthTimer>& timers);
    // Appends up to `count` valid windows from row `offset`.
    stl::ErrorE getAuthTimerPage(unsigned long offset, unsigned long count, std::vector<AuthTimer>& timers);
    stl::ErrorE addAuthTimer(const AuthTimer& timer, cp::InternalId& id);
    stl::ErrorE editAuthTimer(const AuthTimer& timer);
    stl::ErrorE deleteAuthTimer(const cp::InternalId& id);
    // One change of the window list in one transaction: deletes the windows of `deleted` and
    // inserts `added` with newly generated identifiers (returned in `addedIds`, in order). All of
    // it lands or none: ExecutionError when a statement or the commit fails, and the generated
    // identifiers are released again.
    stl::ErrorE storeAuthTimerChanges(const std::vector<AuthTimer>& added, const std::vector<cp::InternalId>& deleted,
                                      std::vector<cp::InternalId>& addedIds);

    // --- sunrise/sunset cache and tombstones ----------------------------------------------
    stl::ErrorE saveSunsetData(const SunsetData& data);
    stl::ErrorE getSunsetData(SunsetData& data);
    stl::ErrorE addTombstone(const stl::String& kind, const cp::InternalId& id, long deletedAtUtcMs,
                             unsigned long syncVersion);
    stl::ErrorE getAllTombstones(std::vector<PersistedTombstone>& rows);
    stl::ErrorE clearAllTombstones();
    stl::ErrorE clearTombstonesUpTo(unsigned long syncVersion);

    // --- versions of the data shared with the topological group ---------------------------
    // The stored version of one kind ("rfid_cards", "timers", "device_config"); 0 when none.
    stl::ErrorE getSharedDataVersion(const stl::String& kind, uint64_t& version);
    stl::ErrorE setSharedDataVersion(const stl::String& kind, uint64_t version);

    static constexpr int64_t kRunningRecordIntervalMs = 5000;  // longest gap between running writes of a row
    static constexpr size_t kMaxTransactionClaims = 64;        // transactions whose row is remembered

private:
    // Running state of one charging session.
    struct ChargingSession {
        std::string recordInternalId;  // the row's internal_id text
        float lastEnergy = 0.0F;       // Wh, at the last reading
        int64_t lastUpTimeMs = 0;      // monotonic time of the last reading
        int64_t lastWriteUpMs = 0;     // monotonic time of the last write of the row
        // The strategy active at the last write; Unknown until the first write after the start.
        device::ChargingStrategyE writtenStrategy = device::ChargingStrategyE::Unknown;
        bool startWritten = false;   // inserted, not yet updated
        bool updateWritten = false;  // updated at least once
        bool claimed = false;        // the row belongs to a transaction
        std::string closedReason;    // stop-reason text once the session ended, else empty
        ChargingStrategyInfo eco;
        ChargingStrategyInfo normal;
        ChargingStrategyInfo boost;
    };
    // The row of one transaction (claimTransactionRecord).
    struct TransactionClaim {
        std::string evse;           // the charge point's text
        std::string record;         // the row's internal_id; empty until its session started
        std::string transactionId;  // empty until the central system gave it
    };
    // One row of the last upload batch and the revision it was uploaded with.
    struct BatchEntry {
        std::string id;
        std::string revision;
    };

    ZARNDatabase() = default;

    stl::ErrorE updateSessionLocked(const std::string& evseId, float energy, cp::common::StopReasonE stopReason);
    stl::ErrorE trackSessionLocked(const std::string& evseId, float energy);
    // The session of `evseId` when it has a row; null (with the log line) otherwise.
    ChargingSession* writtenSessionLocked(const std::string& evseId);
    // Books the energy and the time since the last reading on the active strategy, which it returns.
    static device::ChargingStrategyE advanceSession(ChargingSession& session, float energy);
    stl::ErrorE writeSessionLocked(ChargingSession& session, float energy, device::ChargingStrategyE strategy);
    stl::ErrorE writeTransactionIdLocked(const std::string& record, const stl::String& transactionId);
    stl::ErrorE updateTransactionIdLocked(const std::string& evseId, const stl::String& transactionId);
    stl::ErrorE readCardLocked(SQLITE3_QUERY& query, rfid::RFIDCardData& card);
    stl::ErrorE readCardListLocked(SQLITE3_QUERY& query, std::vector<rfid::RFIDCardData>& cards);
    stl::ErrorE assignLegacyCardIds();

    // Sessions by charge-point text; bounded by the number of charge points.
    std::unordered_map<std::string, ChargingSession> m_sessions;
    std::string m_lastStartedEvse;
    // Claims by number, oldest first; bounded by kMaxTransactionClaims.
    std::map<uint64_t, TransactionClaim> m_claims;
    uint64_t m_nextClaim = 1;
    std::vector<BatchEntry> m_lastBatch;
    // A card of the last pending-card batch as it was read.
    struct CardBatchEntry {
        std::string uuid;
        std::string syncVersion;
        std::string overallEnergy;
        std::string lastUseAt;
    };
    std::vector<CardBatchEntry> m_lastCardBatch;
};

}  // namespace zarn
