// The charging history: sessions from start to stop on an injected clock, the upload form and
// its batch marking, concurrent sessions, sessions cut by a restart, legacy row forms,
// retention and the month and page reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_secure_random.h"
#include "support/child_run.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;
using zarn::cp::common::AuthorizedByE;
using zarn::cp::common::StopReasonE;

// Makes the generated record identifiers the same in every run.
struct FixedSeed : zarn::test::FixedSecureRandom {
    FixedSeed() : FixedSecureRandom(12345U) {}
};

class ChargingHistory : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }

    ErrorE start(const char* evse, float energy, const zarn::ChargingRecordPricing& pricing = {},
                 const char* uid = "04AABB", const char* token = "")
    {
        return db().writeChargingStart(stl::String(uid), stl::String(token), energy, stl::String(evse),
                                       AuthorizedByE::RFID, 1, pricing);
    }

    std::vector<zarn::HistoryRecord> page(unsigned long offset = 0, unsigned long limit = 100)
    {
        std::vector<zarn::HistoryRecord> records;
        EXPECT_EQ(db().getChargingHistoryPage(offset, limit, records), ErrorE::Ok);
        return records;
    }

    nlohmann::json batch()
    {
        nlohmann::json json;
        EXPECT_EQ(db().getOldestUnsentChargingRecords(json), ErrorE::Ok);
        return json;
    }

    zarn::test::FakeClock clock;
};

TEST_F(ChargingHistory, StartTwoUpdatesAndStopGiveOneRowWithTheStrategySplit)
{
    const long t0 = clock.utcSeconds() * 1000;
    ASSERT_EQ(start("101", 1000.0F), ErrorE::Ok);
    auto rows = page();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].start_timestamp, t0);
    EXPECT_EQ(rows[0].stop_timestamp, t0);
    EXPECT_TRUE(rows[0].strategy_info_avail);
    EXPECT_EQ(fileValue("SELECT stop_reason FROM charging_reports;"), "in_progress");

    clock.advanceMs(60000);
    ASSERT_EQ(db().updateLastCharging(1500.0F, StopReasonE::Unknown), ErrorE::Ok);
    clock.advanceMs(30000);
    ASSERT_EQ(db().updateLastCharging(1800.0F, StopReasonE::Unknown), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT stop_reason FROM charging_reports;"), "in_progress");
    clock.advanceMs(30500);
    ASSERT_EQ(db().updateLastCharging(2000.0F, StopReasonE::Local), ErrorE::Ok);

    rows = page();
    ASSERT_EQ(rows.size(), 1U);
    const zarn::HistoryRecord& r = rows[0];
    EXPECT_EQ(r.start_timestamp, t0);
    EXPECT_EQ(r.stop_timestamp, clock.utcSeconds() * 1000);
    EXPECT_FLOAT_EQ(r.start_energy, 1000.0F);
    EXPECT_FLOAT_EQ(r.stop_energy, 2000.0F);
    EXPECT_EQ(r.charging_time, 120);  // 120.5 s truncated
    // The current limit manager runs the boost strategy: the whole session is boost.
    EXPECT_FLOAT_EQ(r.boost_energy, 1000.0F);
    EXPECT_EQ(r.boost_time, 120U);
    EXPECT_FLOAT_EQ(r.eko_energy, 0.0F);
    EXPECT_EQ(r.eko_time, 0U);
    EXPECT_FLOAT_EQ(r.normal_energy, 0.0F);
    EXPECT_EQ(r.normal_time, 0U);
    EXPECT_EQ(r.stop_reason, StopReasonE::Local);
    EXPECT_EQ(r.auth_by, AuthorizedByE::RFID);
    EXPECT_STREQ(r.evse_id.c_str(), "101");
    EXPECT_STREQ(r.evse_internal_id.c_str(), "101");
    EXPECT_EQ(r.connector_id, 1U);

    const nlohmann::json json = r.serialize();
    EXPECT_EQ(json["connected_time"], 120);
    EXPECT_EQ(json["stop_reason"], "local");
    EXPECT_EQ(json["authorized_by"], "rfid");
    EXPECT_EQ(json["strategy_info_available"], true);
}

TEST_F(ChargingHistory, DurationsFollowTheMonotonicClockNotWallClockSteps)
{
    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    clock.advanceMs(10000);
    clock.stepUtc(stl::time::Hours(-3));  // a time correction while charging
    ASSERT_EQ(db().updateLastCharging(100.0F, StopReasonE::Local), ErrorE::Ok);
    EXPECT_EQ(page()[0].charging_time, 10);
}

TEST_F(ChargingHistory, UpdateBeforeAnyStartIsRefusedAndWritesNothing)
{
    zarn::test::LogCapture log;
    EXPECT_EQ(db().updateLastCharging(10.0F, StopReasonE::Local), ErrorE::InvalidState);
    EXPECT_EQ(db().updateLastCharging(stl::String("7"), 10.0F, StopReasonE::Local), ErrorE::InvalidState);
    EXPECT_EQ(db().updateLastChargingTransactionId(stl::String("tx")), ErrorE::InvalidState);
    EXPECT_EQ(log.count("error", "[Database] Charging start not written"), 3U);
    EXPECT_TRUE(page().empty());
}

TEST_F(ChargingHistory, FallingEnergyCounterAddsNoEnergyButStillTheTime)
{
    ASSERT_EQ(start("101", 500.0F), ErrorE::Ok);
    clock.advanceMs(20000);
    ASSERT_EQ(db().updateLastCharging(800.0F, StopReasonE::Unknown), ErrorE::Ok);
    zarn::test::LogCapture log;
    clock.advanceMs(20000);
    ASSERT_EQ(db().updateLastCharging(300.0F, StopReasonE::Unknown), ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "[Database] End energy 300 is less than last energy 800"));
    clock.advanceMs(20000);
    ASSERT_EQ(db().updateLastCharging(350.0F, StopReasonE::Unknown), ErrorE::Ok);

    const auto r = page()[0];
    EXPECT_FLOAT_EQ(r.stop_energy, 350.0F);
    EXPECT_FLOAT_EQ(r.boost_energy, 350.0F);  // 300 before the drop, 50 after it
    EXPECT_EQ(r.boost_time, 60U);
}

TEST_F(ChargingHistory, ConcurrentSessionsOnTwoChargePointsKeepTheirOwnRows)
{
    ASSERT_EQ(start("101", 1000.0F, {}, "CARD-A"), ErrorE::Ok);
    clock.advanceMs(5000);
    ASSERT_EQ(start("202", 50000.0F, {}, "CARD-B"), ErrorE::Ok);
    for (int i = 1; i <= 3; ++i) {
        clock.advanceMs(10000);
        ASSERT_EQ(db().updateLastCharging(stl::String("101"), 1000.0F + 100.0F * i, StopReasonE::Unknown), ErrorE::Ok);
        ASSERT_EQ(db().updateLastCharging(stl::String("202"), 50000.0F + 1000.0F * i, StopReasonE::Unknown),
                  ErrorE::Ok);
    }
    ASSERT_EQ(db().updateLastChargingTransactionId(stl::String("101"), stl::String("tx-A")), ErrorE::Ok);
    ASSERT_EQ(db().updateLastCharging(stl::String("101"), 1400.0F, StopReasonE::EVDisconnected), ErrorE::Ok);

    const auto rows = page();
    ASSERT_EQ(rows.size(), 2U);
    const zarn::HistoryRecord& b = rows[0];  // newest first
    const zarn::HistoryRecord& a = rows[1];
    EXPECT_STREQ(a.rfid_uid.c_str(), "CARD-A");
    EXPECT_FLOAT_EQ(a.stop_energy, 1400.0F);
    EXPECT_FLOAT_EQ(a.boost_energy, 400.0F);
    EXPECT_EQ(a.charging_time, 35);
    EXPECT_EQ(a.stop_reason, StopReasonE::EVDisconnected);
    EXPECT_STREQ(a.transaction_id.c_str(), "tx-A");
    EXPECT_STREQ(b.rfid_uid.c_str(), "CARD-B");
    EXPECT_FLOAT_EQ(b.stop_energy, 53000.0F);
    EXPECT_FLOAT_EQ(b.boost_energy, 3000.0F);
    EXPECT_EQ(b.charging_time, 30);
    EXPECT_STREQ(b.transaction_id.c_str(), "");
    EXPECT_EQ(fileValue("SELECT stop_reason FROM charging_reports WHERE rfid_uid = 'CARD-B';"), "in_progress");

    // A new start on one charge point begins its own running state; the other goes on.
    ASSERT_EQ(start("101", 1400.0F, {}, "CARD-C"), ErrorE::Ok);
    clock.advanceMs(10000);
    ASSERT_EQ(db().updateLastCharging(stl::String("202"), 54000.0F, StopReasonE::Unknown), ErrorE::Ok);
    EXPECT_FLOAT_EQ(page()[1].boost_energy, 4000.0F);
}

TEST_F(ChargingHistory, UpdateAfterTheStopKeepsTheSessionClosed)
{
    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    clock.advanceMs(1000);
    ASSERT_EQ(db().updateLastCharging(10.0F, StopReasonE::Remote), ErrorE::Ok);
    clock.advanceMs(1000);
    ASSERT_EQ(db().updateLastCharging(12.0F, StopReasonE::Unknown), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT stop_reason FROM charging_reports;"), "remote");
    std::vector<zarn::HistoryRecord> open;
    ASSERT_EQ(db().getUnfinalisedSessions(open), ErrorE::Ok);
    EXPECT_TRUE(open.empty());
}

// The readings of a running session: every one advances the totals and the strategy split, the
// row follows at its cadence (the first reading, a change of strategy, or the interval), so that
// a crash loses at most the interval and a station of many charge points does not write at every
// reading.
TEST_F(ChargingHistory, RunningReadingsSplitByStrategyAndReachTheRowAtItsCadence)
{
    zarn::CurrentLimitManager& limiter = zarn::CurrentLimitManager::instance();
    limiter.handleEnergymeterENetMonitorEvent(true);  // a grid meter: every strategy can run
    limiter.setStrategy(zarn::device::ChargingStrategyE::Boost);
    const auto track = [&](float energy) {
        clock.advanceMs(1000);
        ASSERT_EQ(db().trackCharging(stl::String("101"), energy), ErrorE::Ok);
    };
    const auto written = [&] { return page()[0].stop_energy; };

    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    track(1.0F);
    EXPECT_FLOAT_EQ(written(), 1.0F) << "the first reading is written at once";
    for (int second = 2; second <= 5; ++second) {
        track(static_cast<float>(second));
        EXPECT_FLOAT_EQ(written(), 1.0F) << "second " << second << ": not yet due";
    }
    track(6.0F);
    EXPECT_FLOAT_EQ(written(), 6.0F) << "due five seconds after the last write";

    limiter.setStrategy(zarn::device::ChargingStrategyE::Normal);
    track(7.0F);
    EXPECT_FLOAT_EQ(written(), 7.0F) << "a change of strategy is written at once";
    limiter.setStrategy(zarn::device::ChargingStrategyE::Eco);
    track(7.0F);
    track(7.0F);
    limiter.setStrategy(zarn::device::ChargingStrategyE::Normal);
    track(9.0F);
    track(10.0F);
    EXPECT_FLOAT_EQ(written(), 9.0F);

    ASSERT_EQ(db().updateLastCharging(stl::String("101"), 10.0F, StopReasonE::Local), ErrorE::Ok);
    limiter.handleEnergymeterENetMonitorEvent(false);
    const zarn::HistoryRecord r = page()[0];
    EXPECT_FLOAT_EQ(r.boost_energy, 6.0F);
    EXPECT_EQ(r.boost_time, 6U);
    EXPECT_FLOAT_EQ(r.eko_energy, 0.0F);
    EXPECT_EQ(r.eko_time, 2U);
    EXPECT_FLOAT_EQ(r.normal_energy, 4.0F);
    EXPECT_EQ(r.normal_time, 3U);
    EXPECT_EQ(r.charging_time, 11);
    EXPECT_EQ(r.stop_reason, StopReasonE::Local);
}

// A transaction's id reaches the row of the session it was claimed for, whether the id comes
// before that session starts or after later sessions began on the same charge point.
TEST_F(ChargingHistory, TransactionIdsReachTheRowsOfTheSessionsTheyWereClaimedFor)
{
    const auto tx = [](const char* text) { return stl::String(text); };

    // Claimed before its session starts, the id known already: the row is inserted with it.
    const uint64_t early = db().claimTransactionRecord(tx("901"));
    ASSERT_NE(early, 0U);
    ASSERT_EQ(db().storeTransactionId(early, tx("11")), ErrorE::Ok);
    ASSERT_EQ(start("901", 0.0F, {}, "EARLY"), ErrorE::Ok);

    // Claimed while its session runs, answered after that session ended and the next one
    // began: the first row gets it, the next its own.
    ASSERT_EQ(start("902", 0.0F, {}, "FIRST"), ErrorE::Ok);
    const uint64_t first = db().claimTransactionRecord(tx("902"));
    ASSERT_EQ(db().updateLastCharging(tx("902"), 5.0F, StopReasonE::Local), ErrorE::Ok);
    ASSERT_EQ(start("902", 5.0F, {}, "SECOND"), ErrorE::Ok);
    const uint64_t second = db().claimTransactionRecord(tx("902"));
    ASSERT_EQ(db().storeTransactionId(second, tx("22")), ErrorE::Ok);
    ASSERT_EQ(db().storeTransactionId(first, tx("21")), ErrorE::Ok);

    // A transaction that ended before any session started on its charge point names no row.
    const uint64_t unused = db().claimTransactionRecord(tx("903"));
    ASSERT_EQ(db().storeTransactionId(unused, tx("31")), ErrorE::Ok);
    db().endTransactionClaim(unused);
    ASSERT_EQ(start("903", 0.0F, {}, "LATER"), ErrorE::Ok);
    EXPECT_EQ(db().storeTransactionId(unused, tx("32")), ErrorE::NotFound);

    // A session that already belongs to a transaction is not taken by the next one.
    ASSERT_EQ(start("904", 0.0F, {}, "OWNED"), ErrorE::Ok);
    const uint64_t owner = db().claimTransactionRecord(tx("904"));
    const uint64_t next = db().claimTransactionRecord(tx("904"));
    ASSERT_EQ(db().storeTransactionId(next, tx("42")), ErrorE::Ok);
    ASSERT_EQ(db().storeTransactionId(owner, tx("41")), ErrorE::Ok);
    ASSERT_EQ(db().updateLastCharging(tx("904"), 1.0F, StopReasonE::Local), ErrorE::Ok);
    ASSERT_EQ(start("904", 1.0F, {}, "NEXT"), ErrorE::Ok);

    std::map<std::string, std::string> ids;
    for (const zarn::HistoryRecord& row : page()) {
        ids[row.rfid_uid.c_str()] = row.transaction_id.c_str();
    }
    const std::map<std::string, std::string> expected = {{"EARLY", "11"}, {"FIRST", "21"}, {"SECOND", "22"},
                                                         {"LATER", ""},   {"OWNED", "41"}, {"NEXT", "42"}};
    EXPECT_EQ(ids, expected);
}

TEST_F(ChargingHistory, ClaimsTakenBeforeACloseNameNoRowAfterTheNextOpen)
{
    const uint64_t before = db().claimTransactionRecord(stl::String("905"));
    ASSERT_EQ(db().storeTransactionId(before, stl::String("51")), ErrorE::Ok);
    db().close();
    openDatabase();

    ASSERT_EQ(start("905", 0.0F, {}, "AFTER"), ErrorE::Ok);
    EXPECT_EQ(db().storeTransactionId(before, stl::String("52")), ErrorE::NotFound);
    const auto rows = page();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_STREQ(rows[0].transaction_id.c_str(), "");
    EXPECT_NE(db().claimTransactionRecord(stl::String("905")), before);
}

TEST_F(ChargingHistory, UploadFormEqualsGoldenFile)
{
    FixedSeed seed;
    zarn::ChargingRecordPricing pricing;
    pricing.price_per_kwh = 0.25F;
    pricing.fee_per_session = 1.5F;
    pricing.fee_currency = stl::String("EUR");
    pricing.fee_per_kwh = 0.125F;
    pricing.fee_occupancy_after_charging_done = 2.0F;
    pricing.fee_occupancy_after_charging_done_sec = 600;
    pricing.fee_occupancy_after_session_start_sec = 60;
    ASSERT_EQ(start("101", 1000.0F, pricing, "04AABB"), ErrorE::Ok);
    clock.advanceMs(60000);
    ASSERT_EQ(db().updateLastCharging(1500.0F, StopReasonE::Unknown), ErrorE::Ok);
    clock.advanceMs(60000);
    ASSERT_EQ(db().updateLastCharging(3000.0F, StopReasonE::EVDisconnected), ErrorE::Ok);
    clock.advanceMs(1000);
    ASSERT_EQ(start("202", 20.0F, {}, "", "token-7"), ErrorE::Ok);

    const nlohmann::json expected =
        nlohmann::json::parse(zarn::test::readFile(zarn::test::dataPath("history_upload.json")));
    EXPECT_EQ(batch(), expected) << batch().dump(2);
}

TEST_F(ChargingHistory, MarkingThatFailsPartWayStoresNothingWithTheNextCommit)
{
    const long base = clock.utcSeconds() * 1000;
    for (int i = 0; i < 3; ++i) {
        fileExecute(
            "INSERT INTO charging_reports (start_timestamp, stop_timestamp, internal_id, stop_reason) VALUES (" +
            std::to_string(base + i * 1000) + ", " + std::to_string(base + i * 1000) + ", '" + std::to_string(i + 1) +
            "', 'local');");
    }
    // The second row's mark is refused while the flag is set: the first one is marked already.
    fileExecute(
        "CREATE TABLE refuse (armed INTEGER); INSERT INTO refuse VALUES (1);"
        "CREATE TRIGGER refuse_second BEFORE UPDATE ON charging_reports WHEN OLD.internal_id = '2' AND "
        "(SELECT armed FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_EQ(batch().size(), 3U);
    EXPECT_EQ(db().markOldestChargingRecordsAsSent(3), ErrorE::ExecutionError);
    ASSERT_EQ(start("102", 0.0F), ErrorE::Ok);  // the next commit
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM charging_reports WHERE sent = 1;"), "0");

    // The batch is still the one to mark: once allowed, all of it is.
    fileExecute("UPDATE refuse SET armed = 0;");
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(3), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM charging_reports WHERE sent = 1;"), "3");
}

TEST_F(ChargingHistory, BatchIsTheTwentyOldestAndMarkingLeavesTheRest)
{
    // 25 rows with start times out of insert order and some equal, so the id breaks ties.
    const long base = clock.utcSeconds() * 1000;
    for (int i = 0; i < 25; ++i) {
        const long startMs = base + ((i * 7) % 25 / 2) * 1000;
        fileExecute(
            "INSERT INTO charging_reports (start_timestamp, stop_timestamp, internal_id, stop_reason) "
            "VALUES (" +
            std::to_string(startMs) + ", " + std::to_string(startMs) + ", '" + std::to_string(i + 1) + "', 'local');");
    }
    const auto expectedOrder = fileRows("SELECT internal_id FROM charging_reports ORDER BY start_timestamp, id;");

    const nlohmann::json first = batch();
    ASSERT_EQ(first.size(), 20U);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(first[i]["internal_id"].get<unsigned>(), std::stoul(expectedOrder[i][0])) << i;
    }
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(20), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM charging_reports WHERE sent = 0;"), "5");

    const nlohmann::json rest = batch();
    ASSERT_EQ(rest.size(), 5U);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rest[i]["internal_id"].get<unsigned>(), std::stoul(expectedOrder[20 + i][0])) << i;
    }
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(20), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM charging_reports WHERE sent = 0;"), "0");
    EXPECT_TRUE(batch().empty());

    // Everything again on request.
    ASSERT_EQ(db().markChargingRecordsAsUnsent(), ErrorE::Ok);
    EXPECT_EQ(batch().size(), 20U);
}

TEST_F(ChargingHistory, RowUpdatedBetweenBatchAndMarkStaysUnsent)
{
    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    clock.advanceMs(1000);
    ASSERT_EQ(start("202", 0.0F), ErrorE::Ok);
    ASSERT_EQ(batch().size(), 2U);

    // A row that starts after the batch was taken is not part of it either.
    clock.advanceMs(1000);
    ASSERT_EQ(db().updateLastCharging(stl::String("101"), 10.0F, StopReasonE::Unknown), ErrorE::Ok);
    ASSERT_EQ(start("303", 0.0F), ErrorE::Ok);
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(20), ErrorE::Ok);

    const auto rows = fileRows("SELECT evse_id, sent FROM charging_reports ORDER BY id;");
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"101", "0"}));  // changed since the batch
    EXPECT_EQ(rows[1], (std::vector<std::string>{"202", "1"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"303", "0"}));  // never uploaded

    // Marking without a new batch marks nothing more.
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(20), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM charging_reports WHERE sent = 1;"), "1");
}

TEST_F(ChargingHistory, SentRowChangedLaterIsUploadedAgain)
{
    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    ASSERT_EQ(batch().size(), 1U);
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(1), ErrorE::Ok);
    EXPECT_TRUE(batch().empty());
    ASSERT_EQ(db().updateLastCharging(5.0F, StopReasonE::Unknown), ErrorE::Ok);
    EXPECT_EQ(batch().size(), 1U);

    const std::string id = fileValue("SELECT id FROM charging_reports;");
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(1), ErrorE::Ok);
    ASSERT_EQ(db().finalizeInterruptedSession(std::stoul(id), 5, StopReasonE::Reboot), ErrorE::Ok);
    EXPECT_EQ(batch().size(), 1U);
}

// Opens the database only after the first life of the station ran in a child process.
using ChargingHistoryRestart = zarn::test::StationDatabaseTest;

TEST_F(ChargingHistoryRestart, SessionCutByRestartIsFoundResumedAndFinalised)
{
    // The first life of the station: two sessions, one ends, the other is cut by the end of
    // the process.
    const auto firstLife = zarn::test::runInChild([] {
        zarn::test::FakeClock childClock;
        auto& database = zarn::ZARNDatabase::instance();
        if (database.open() != ErrorE::Ok) {
            std::exit(1);
        }
        database.writeChargingStart(stl::String("A"), stl::String(""), 100.0F, stl::String("101"), AuthorizedByE::RFID,
                                    1, {});
        database.writeChargingStart(stl::String("B"), stl::String(""), 200.0F, stl::String("202"),
                                    AuthorizedByE::Remote, 2, {});
        childClock.advanceMs(60000);
        database.updateLastCharging(stl::String("101"), 150.0F, StopReasonE::Local);
        database.updateLastCharging(stl::String("202"), 260.0F, StopReasonE::Unknown);
        std::_Exit(0);  // no orderly shutdown
    });
    ASSERT_TRUE(firstLife.exited);
    ASSERT_EQ(firstLife.exitCode, 0);

    zarn::test::FakeClock clock;
    openDatabase();
    std::vector<zarn::HistoryRecord> open;
    ASSERT_EQ(db().getUnfinalisedSessions(open), ErrorE::Ok);
    ASSERT_EQ(open.size(), 1U);
    EXPECT_STREQ(open[0].evse_internal_id.c_str(), "202");
    EXPECT_STREQ(open[0].rfid_uid.c_str(), "B");
    EXPECT_FLOAT_EQ(open[0].stop_energy, 260.0F);

    // Resumed, the session goes on from its stored totals; the downtime is no charging time.
    clock.advanceMs(3600000);
    ASSERT_EQ(db().resumeChargingSession(open[0].id), ErrorE::Ok);
    clock.advanceMs(30000);
    ASSERT_EQ(db().updateLastCharging(stl::String("202"), 300.0F, StopReasonE::Unknown), ErrorE::Ok);
    std::vector<zarn::HistoryRecord> rows;
    ASSERT_EQ(db().getChargingHistoryPage(0, 10, rows), ErrorE::Ok);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_FLOAT_EQ(rows[0].boost_energy, 100.0F);
    EXPECT_EQ(rows[0].charging_time, 90);

    ASSERT_EQ(db().finalizeInterruptedSession(open[0].id, 1234000, StopReasonE::Reboot), ErrorE::Ok);
    open.clear();
    ASSERT_EQ(db().getUnfinalisedSessions(open), ErrorE::Ok);
    EXPECT_TRUE(open.empty());
    rows.clear();
    ASSERT_EQ(db().getChargingHistoryPage(0, 10, rows), ErrorE::Ok);
    EXPECT_EQ(rows[0].stop_reason, StopReasonE::Reboot);
    EXPECT_EQ(rows[0].stop_timestamp, 1234000);
    EXPECT_EQ(db().resumeChargingSession(rows[0].id), ErrorE::NotFound);  // closed now
    // An unknown id changes nothing.
    EXPECT_EQ(db().finalizeInterruptedSession(999, 1, StopReasonE::Reboot), ErrorE::Ok);
}

TEST_F(ChargingHistory, LegacyAuthorisationAndStopReasonFormsReadBack)
{
    struct Case {
        const char* authBy;  // SQL literal as stored
        const char* stopReason;
        AuthorizedByE expectedAuth;
        StopReasonE expectedStop;
        const char* uploadAuth;
        const char* uploadStop;
    };
    const Case cases[] = {
        {"5", "'in_progress'", AuthorizedByE::Auto, StopReasonE::Unknown, "auto", "in_progress"},
        {"'RFID'", "'7'", AuthorizedByE::RFID, StopReasonE::PowerLoss, "rfid", "power_loss"},
        {"'not_charging'", "'12'", AuthorizedByE::NotCharging, StopReasonE::Unknown, "not_charging", "unknown"},
        {"'bogus'", "'LOCAL'", AuthorizedByE::Unknown, StopReasonE::Local, "unknown", "LOCAL"},
        {"'8'", "''", AuthorizedByE::OCPP, StopReasonE::Unknown, "ocpp", "unknown"},
    };
    long startMs = 1000;
    for (const Case& c : cases) {
        fileExecute(std::string("INSERT INTO charging_reports (start_timestamp, stop_timestamp, auth_by, stop_reason) "
                                "VALUES (") +
                    std::to_string(startMs++) + ", 0, " + c.authBy + ", " + c.stopReason + ");");
    }
    const auto rows = page();
    const nlohmann::json upload = batch();
    ASSERT_EQ(rows.size(), std::size(cases));
    ASSERT_EQ(upload.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const zarn::HistoryRecord& r = rows[std::size(cases) - 1 - i];
        EXPECT_EQ(r.auth_by, c.expectedAuth) << c.authBy;
        EXPECT_EQ(r.stop_reason, c.expectedStop) << c.stopReason;
        EXPECT_EQ(r.serialize()["stop_reason"], zarn::cp::common::stopReasonToString(c.expectedStop).c_str());
        EXPECT_EQ(upload[i]["authorized_by"], c.uploadAuth) << c.authBy;
        EXPECT_EQ(upload[i]["stop_reason"], c.uploadStop) << c.stopReason;
        // The stop is not after the start: no connected time.
        EXPECT_EQ(upload[i]["connected_time_sec"], 0);
        EXPECT_EQ(r.serialize()["connected_time"], 0);
    }
}

TEST_F(ChargingHistory, RetentionKeepsTheRowExactlyAtTheCutOff)
{
    const long cutoff = clock.utcSeconds() * 1000 - 17520L * 3600L * 1000L;
    for (const long startMs : {cutoff - 1, cutoff, cutoff + 1}) {
        fileExecute("INSERT INTO charging_reports (start_timestamp, stop_timestamp) VALUES (" +
                    std::to_string(startMs) + ", " + std::to_string(startMs) + ");");
    }
    ASSERT_EQ(db().cleanupChargingRecords(), ErrorE::Ok);
    const auto rows = fileRows("SELECT start_timestamp FROM charging_reports ORDER BY id;");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][0], std::to_string(cutoff));
}

TEST_F(ChargingHistory, MonthIsTakenInUtc)
{
    // 2026-01-31 23:30 UTC and 2026-02-01 00:30 UTC.
    const long jan31 = 1769902200000L;
    const long feb01 = jan31 + 3600L * 1000L;
    for (const long startMs : {jan31, feb01}) {
        fileExecute("INSERT INTO charging_reports (start_timestamp, stop_timestamp) VALUES (" +
                    std::to_string(startMs) + ", " + std::to_string(startMs) + ");");
    }
    struct Case {
        unsigned long month;
        unsigned long year;
        std::vector<long> starts;
    };
    const Case cases[] = {{1, 2026, {jan31}}, {2, 2026, {feb01}}, {12, 2025, {}}, {0, 2026, {}}, {13, 2026, {}}};
    for (const Case& c : cases) {
        std::vector<zarn::HistoryRecord> records;
        ASSERT_EQ(db().getChargingHistoryMonthRecords(c.month, c.year, records), ErrorE::Ok);
        std::vector<long> starts;
        for (const auto& r : records) {
            starts.push_back(r.start_timestamp);
        }
        EXPECT_EQ(starts, c.starts) << c.month << "/" << c.year;
    }
}

TEST_F(ChargingHistory, PagesAreNewestFirstAndIdsContinueAfterClearing)
{
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(start("101", static_cast<float>(i)), ErrorE::Ok);
    }
    auto second = page(2, 2);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_FLOAT_EQ(second[0].start_energy, 2.0F);
    EXPECT_FLOAT_EQ(second[1].start_energy, 1.0F);
    // Pages are appended to what the caller holds.
    std::vector<zarn::HistoryRecord> both = second;
    ASSERT_EQ(db().getChargingHistoryPage(0, 1, both), ErrorE::Ok);
    EXPECT_EQ(both.size(), 3U);

    zarn::test::LogCapture log;
    EXPECT_TRUE(page(10, 5).empty());
    EXPECT_TRUE(log.contains("debug", "[Database] No charging history found"));
    EXPECT_EQ(page(0, ~0UL).size(), 5U);  // the largest limit means no limit

    unsigned long count = 0;
    ASSERT_EQ(db().getChargingHistoryCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 5UL);
    const uint64_t highest = page()[0].id;
    ASSERT_EQ(db().clearAllChargingRecords(), ErrorE::Ok);
    ASSERT_EQ(db().getChargingHistoryCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 0UL);
    ASSERT_EQ(start("101", 0.0F), ErrorE::Ok);
    EXPECT_GT(page()[0].id, highest);
}

}  // namespace
