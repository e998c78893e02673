// The station database file: creation, WAL journal, schema with every added column, migration of
// an older file, the not-open and failed-open states, hostile texts and a writer killed mid-way.
#include "zarn/zarn_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/child_run.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/refused_commit.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_auth_timer.h"

namespace {

using stl::ErrorE;
using zarn::test::StationDatabaseTest;
using Columns = std::vector<std::string>;

const Columns kChargingReportColumns = {"id",
                                        "start_timestamp",
                                        "stop_timestamp",
                                        "charging_time",
                                        "rfid_uid",
                                        "token",
                                        "start_energy",
                                        "stop_energy",
                                        "evse_id",
                                        "auth_by",
                                        "strategy_info_avail",
                                        "eko_energy",
                                        "eko_time",
                                        "normal_energy",
                                        "normal_time",
                                        "boost_energy",
                                        "boost_time",
                                        "sent",
                                        "connector_id",
                                        "stop_reason",
                                        "internal_id",
                                        "evse_internal_id",
                                        "authorization_source_internal_id",
                                        "price_per_kwh",
                                        "fee_per_session",
                                        "fee_currency",
                                        "fee_per_kwh",
                                        "fee_occupancy_after_charging_done",
                                        "fee_occupancy_after_charging_done_sec",
                                        "fee_occupancy_after_session_start",
                                        "fee_occupancy_after_session_start_sec",
                                        "transaction_id",
                                        "revision"};
const Columns kCardColumns = {"id",
                              "uid",
                              "name",
                              "added_at",
                              "expire_at",
                              "last_use_at",
                              "last_session_energy",
                              "overall_energy",
                              "energy_credit",
                              "use_energy_credit",
                              "expires",
                              "suspended",
                              "updated",
                              "uuid",
                              "sync_version",
                              "card_technology",
                              "desfire_version"};
const Columns kTimerColumns = {"id",      "start_time", "stop_time",    "day_of_week", "enable",
                               "updated", "uuid",       "sync_version", "name"};

zarn::rfid::RFIDCardData makeCard(const char* uid, const char* name)
{
    zarn::rfid::RFIDCardData card;
    card.uid.set(stl::String(uid));
    card.name.set(stl::String(name));
    card.added_at.set(1700000000000L);
    return card;
}

using StationDatabaseFile = StationDatabaseTest;

TEST_F(StationDatabaseFile, OpenCreatesWalFileWithSixTablesAndEveryAddedColumn)
{
    openDatabase();
    EXPECT_TRUE(zarn::test::fileExists(dir().file("database")));
    EXPECT_EQ(sqliteTool("PRAGMA journal_mode;"), "wal\n");

    const auto tables = fileRows(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name;");
    ASSERT_EQ(tables.size(), 6U);
    EXPECT_EQ(tables[0][0], "auth_timers");
    EXPECT_EQ(tables[1][0], "charging_reports");
    EXPECT_EQ(tables[2][0], "rfid_cards");
    EXPECT_EQ(tables[3][0], "shared_data_versions");
    EXPECT_EQ(tables[4][0], "sunset_data");
    EXPECT_EQ(tables[5][0], "tombstones");

    EXPECT_EQ(columnsOf("charging_reports"), kChargingReportColumns);
    EXPECT_EQ(columnsOf("rfid_cards"), kCardColumns);
    EXPECT_EQ(columnsOf("auth_timers"), kTimerColumns);
    EXPECT_EQ(columnsOf("sunset_data").size(), 9U);
    EXPECT_EQ(columnsOf("tombstones").size(), 5U);
    EXPECT_EQ(columnsOf("shared_data_versions"), (std::vector<std::string>{"kind", "version"}));

    // A REAL column added with default 0.0 carries the six-decimal default text.
    const auto info = fileRows(
        "SELECT dflt_value FROM pragma_table_info('charging_reports') WHERE name = "
        "'price_per_kwh';");
    ASSERT_EQ(info.size(), 1U);
    EXPECT_EQ(info[0][0], "0.000000");
    // Card taps and session writes are index look-ups.
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('rfid_cards_uid', "
                        "'charging_reports_internal_id');"),
              "2");
}

TEST_F(StationDatabaseFile, ReopenAfterRestartChangesNothing)
{
    const auto first = zarn::test::runInChild([] {
        if (zarn::ZARNDatabase::instance().open() != ErrorE::Ok) {
            std::exit(1);
        }
        zarn::cp::InternalId id;
        zarn::ZARNDatabase::instance().addRFIDCard(makeCard("04AA", "Kept"), id);
    });
    ASSERT_TRUE(first.exited);
    ASSERT_EQ(first.exitCode, 0);
    const auto schema = fileRows("SELECT type, name, sql FROM sqlite_master ORDER BY name;");

    zarn::test::LogCapture log;
    openDatabase();
    EXPECT_EQ(fileRows("SELECT type, name, sql FROM sqlite_master ORDER BY name;"), schema);
    EXPECT_FALSE(log.contains("error", "Could not"));
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards;"), "1");

    // A second open in the same process returns at once without a statement or a log line.
    log.clear();
    EXPECT_EQ(db().open(), ErrorE::Ok);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StationDatabaseFile, LegacyCardIdsFailingPartWayStoreNothingWithTheNextCommit)
{
    const auto created =
        zarn::test::runInChild([] { std::exit(zarn::ZARNDatabase::instance().open() == ErrorE::Ok ? 0 : 1); });
    ASSERT_TRUE(created.exited && created.exitCode == 0);
    // Two rows of older firmware; the update of the second one is refused while the flag is set.
    fileExecute(
        "INSERT INTO rfid_cards (uid, added_at, uuid) VALUES ('OLD1', 1, 'legacy'), ('OLD2', 2, 'legacy');"
        "CREATE TABLE refuse (armed INTEGER); INSERT INTO refuse VALUES (1);"
        "CREATE TRIGGER refuse_second BEFORE UPDATE ON rfid_cards WHEN OLD.uid = 'OLD2' AND "
        "(SELECT armed FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto failed = zarn::test::runInChild([] {
        auto& database = zarn::ZARNDatabase::instance();
        if (database.open() == ErrorE::Ok) {
            std::exit(1);
        }
        // The next commit of the same connection.
        zarn::cp::InternalId id;
        std::exit(database.addRFIDCard(makeCard("04NEW", "Next"), id) == ErrorE::Ok ? 0 : 2);
    });
    ASSERT_TRUE(failed.exited);
    ASSERT_EQ(failed.exitCode, 0) << "1 the refused assignment was not reported, 2 the next write failed";
    EXPECT_EQ(fileRows("SELECT uid, uuid FROM rfid_cards WHERE uid LIKE 'OLD%' ORDER BY uid;"),
              (std::vector<std::vector<std::string>>{{"OLD1", "legacy"}, {"OLD2", "legacy"}}));
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards WHERE uid = '04NEW';"), "1");

    fileExecute("UPDATE refuse SET armed = 0;");
    openDatabase();
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards WHERE uuid = 'legacy';"), "0");
}

TEST_F(StationDatabaseFile, WriteWhoseCommitFailedIsAbsentAfterTheNextWriteAndAfterARestart)
{
    // Each kind of write, its commit refused once by SQLite, then the same kind of write again.
    using Write = std::function<ErrorE(zarn::ZARNDatabase&, const char*)>;
    const struct {
        const char* name;
        Write write;
        const char* rowsQuery;  // the distinguishing text of every stored row
    } cases[] = {
        {"card",
         [](zarn::ZARNDatabase& database, const char* text) {
             zarn::cp::InternalId id;
             return database.addRFIDCard(makeCard(text, text), id);
         },
         "SELECT uid FROM rfid_cards WHERE uid NOT LIKE 'list-%' ORDER BY uid;"},
        {"card list change",
         [](zarn::ZARNDatabase& database, const char* text) {
             std::vector<zarn::cp::InternalId> ids;
             return database.storeRFIDCardChanges({makeCard((std::string("list-") + text).c_str(), text)}, {}, {}, ids);
         },
         "SELECT name FROM rfid_cards WHERE uid LIKE 'list-%' ORDER BY name;"},
        {"session start",
         [](zarn::ZARNDatabase& database, const char* text) {
             return database.writeChargingStart(stl::String(text), stl::String(""), 100.0F, stl::String(text),
                                                zarn::cp::common::AuthorizedByE::RFID, 1,
                                                zarn::ChargingRecordPricing());
         },
         "SELECT rfid_uid FROM charging_reports ORDER BY rfid_uid;"},
        {"time window",
         [](zarn::ZARNDatabase& database, const char* text) {
             zarn::AuthTimer timer;
             timer.start_time.set(stl::time::TimeValue(stl::time::Mins(60)));
             timer.stop_time.set(stl::time::TimeValue(stl::time::Mins(120)));
             timer.name.set(stl::String(text));
             zarn::cp::InternalId id;
             return database.addAuthTimer(timer, id);
         },
         "SELECT name FROM auth_timers ORDER BY name;"},
    };
    const std::vector<std::vector<std::string>> onlyNext = {{"NEXT"}};
    // The station runs in a child process: the failed write, the next one, and its end.
    const auto run = zarn::test::runInChild([&] {
        zarn::test::RefusedCommits refusals;
        auto& database = zarn::ZARNDatabase::instance();
        if (database.open() != ErrorE::Ok) {
            std::exit(1);
        }
        for (const auto& c : cases) {
            refusals.arm();
            if (c.write(database, "FAILED") != ErrorE::ExecutionError || refusals.armedStill()) {
                std::exit(2);
            }
            if (c.write(database, "NEXT") != ErrorE::Ok) {
                std::exit(3);
            }
        }
    });
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.exitCode, 0) << "1 open failed, 2 the refused write was not reported, 3 the next write failed";
    for (const auto& c : cases) {
        EXPECT_EQ(fileRows(c.rowsQuery), onlyNext) << c.name;
    }

    // Restarted, the station reads only the write that was reported stored.
    openDatabase();
    zarn::rfid::RFIDCardData card;
    EXPECT_EQ(db().getRFIDCardByUID(stl::String("FAILED"), card), ErrorE::NotFound);
    EXPECT_EQ(db().getRFIDCardByUID(stl::String("NEXT"), card), ErrorE::Ok);
    unsigned long count = 0;
    ASSERT_EQ(db().getChargingHistoryCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 1U);
    ASSERT_EQ(db().getAuthTimerCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 1U);
}

TEST_F(StationDatabaseFile, OldSchemaMigratesWithItsDataIntact)
{
    fileExecute(zarn::test::readFile(zarn::test::dataPath("database_old_schema.sql")));
    openDatabase();

    // Added columns come after the old ones: compare the sets.
    const auto sorted = [](Columns c) {
        std::sort(c.begin(), c.end());
        return c;
    };
    EXPECT_EQ(sorted(columnsOf("charging_reports")), sorted(kChargingReportColumns));
    EXPECT_EQ(sorted(columnsOf("rfid_cards")), sorted(kCardColumns));
    EXPECT_EQ(sorted(columnsOf("auth_timers")), sorted(kTimerColumns));

    // History: old rows keep their values, read the defaults of the new columns and have their
    // integer authorisation sources rewritten as texts.
    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(db().getChargingHistoryPage(0, 10, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[2].start_timestamp, 1700000000000L);
    EXPECT_EQ(records[2].stop_timestamp, 1700003600000L);
    EXPECT_STREQ(records[2].rfid_uid.c_str(), "AA11");
    EXPECT_FLOAT_EQ(records[2].start_energy, 100.5F);
    EXPECT_FLOAT_EQ(records[2].stop_energy, 5100.25F);
    EXPECT_STREQ(records[2].evse_id.c_str(), "7");
    EXPECT_EQ(records[2].auth_by, zarn::cp::common::AuthorizedByE::RFID);
    EXPECT_EQ(records[1].auth_by, zarn::cp::common::AuthorizedByE::Auto);
    EXPECT_EQ(records[0].auth_by, zarn::cp::common::AuthorizedByE::Unknown);
    EXPECT_EQ(records[1].charging_time, 0);
    EXPECT_EQ(records[1].stop_reason, zarn::cp::common::StopReasonE::Unknown);
    EXPECT_EQ(fileValue("SELECT auth_by FROM charging_reports WHERE id = 1;"), "RFID");
    EXPECT_EQ(fileValue("SELECT stop_reason FROM charging_reports WHERE id = 1;"), "unknown");
    EXPECT_EQ(fileValue("SELECT sent FROM charging_reports WHERE id = 1;"), "1");

    // Cards of the old file got identifiers once and behave like any other card.
    std::vector<zarn::rfid::RFIDCardData> cards;
    ASSERT_EQ(db().getRFIDCardList(cards, 0, 10), ErrorE::Ok);
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_STREQ(cards[0].name.get().c_str(), "Garage");
    EXPECT_EQ(cards[0].overall_energy.get(), 123456UL);
    EXPECT_TRUE(cards[0].internal_id.get().isSet());
    EXPECT_NE(cards[0].internal_id.get(), cards[1].internal_id.get());
    EXPECT_STREQ(cards[0].card_technology.get().c_str(), "uid_only");
    bool valid = false;
    bool found = false;
    ASSERT_EQ(db().validateRFIDCard(stl::String("04D4E5F6"), valid, found), ErrorE::Ok);
    EXPECT_TRUE(found);
    EXPECT_TRUE(valid);
    zarn::rfid::RFIDCardData byId;
    EXPECT_EQ(db().getRFIDCardByInternalId(cards[1].internal_id.get(), byId), ErrorE::Ok);
    EXPECT_STREQ(byId.uid.get().c_str(), "04D4E5F6");

    // A time window without identifier stays in the table but is not listed.
    std::vector<zarn::AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    EXPECT_TRUE(timers.empty());
    unsigned long count = 0;
    ASSERT_EQ(db().getAuthTimerCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 1UL);

    // The identifiers are stored: a further start finds nothing to migrate.
    const std::string uuid = fileValue("SELECT uuid FROM rfid_cards WHERE id = 1;");
    EXPECT_EQ(uuid, cards[0].internal_id.get().toString().c_str());
}

TEST_F(StationDatabaseFile, ColumnAdditionRefusesNamesOutsideLowerCaseAndUnderscore)
{
    openDatabase();
    const stl::String table("rfid_cards");
    EXPECT_EQ(db().addColumnIfMissing(table, stl::String("x; DROP TABLE rfid_cards"), 0UL), ErrorE::InvalidArgument);
    EXPECT_EQ(db().addColumnIfMissing(stl::String("rfid_cards;"), stl::String("x"), 0UL), ErrorE::InvalidArgument);
    EXPECT_EQ(db().addColumnIfMissing(table, stl::String("x"), stl::String("''); DROP TABLE rfid_cards;--")),
              ErrorE::InvalidArgument);
    EXPECT_EQ(columnsOf("rfid_cards"), kCardColumns);

    // A name that differs only in letter case counts as missing, and SQLite refuses the addition.
    EXPECT_EQ(db().addColumnIfMissing(table, stl::String("new_flag"), 1UL), ErrorE::Ok);
    EXPECT_EQ(db().addColumnIfMissing(table, stl::String("new_flag"), 1UL), ErrorE::Ok);
    EXPECT_EQ(columnsOf("rfid_cards").back(), "new_flag");
    fileExecute("ALTER TABLE rfid_cards ADD COLUMN Shouty INTEGER DEFAULT 0;");
    EXPECT_EQ(db().addColumnIfMissing(table, stl::String("shouty"), 0UL), ErrorE::ExecutionError);
}

TEST_F(StationDatabaseFile, BeforeOpenWritesAndSingleReadsAreRefusedAndListsEmpty)
{
    using Op = std::function<ErrorE()>;
    auto& d = db();
    zarn::cp::InternalId id(77);
    zarn::rfid::RFIDCardData card = makeCard("04", "n");
    zarn::AuthTimer timer;
    unsigned long count = 5;
    bool valid = true;
    bool found = true;
    const struct {
        const char* name;
        Op op;
        ErrorE expected;
    } cases[] = {
        {"writeChargingStart",
         [&] {
             return d.writeChargingStart(stl::String(""), stl::String(""), 0.0F, stl::String("1"),
                                         zarn::cp::common::AuthorizedByE::RFID, 0, zarn::ChargingRecordPricing());
         },
         ErrorE::InvalidState},
        {"updateLastCharging", [&] { return d.updateLastCharging(1.0F, zarn::cp::common::StopReasonE::Local); },
         ErrorE::InvalidState},
        {"markOldestChargingRecordsAsSent", [&] { return d.markOldestChargingRecordsAsSent(20); },
         ErrorE::InvalidState},
        {"cleanupChargingRecords", [&] { return d.cleanupChargingRecords(); }, ErrorE::InvalidState},
        {"getChargingHistoryCount", [&] { return d.getChargingHistoryCount(count); }, ErrorE::InvalidState},
        {"getUnfinalisedSessions",
         [&] {
             std::vector<zarn::HistoryRecord> r;
             return d.getUnfinalisedSessions(r);
         },
         ErrorE::InvalidState},
        {"addRFIDCard", [&] { return d.addRFIDCard(card, id); }, ErrorE::InvalidState},
        {"getRFIDCardByUID", [&] { return d.getRFIDCardByUID(stl::String("04"), card); }, ErrorE::InvalidState},
        {"validateRFIDCard", [&] { return d.validateRFIDCard(stl::String("04"), valid, found); }, ErrorE::InvalidState},
        {"deleteRFIDCard", [&] { return d.deleteRFIDCard(stl::String("04")); }, ErrorE::InvalidState},
        {"addAuthTimer", [&] { return d.addAuthTimer(timer, id); }, ErrorE::InvalidState},
        {"deleteAuthTimer", [&] { return d.deleteAuthTimer(id); }, ErrorE::InvalidState},
        {"saveSunsetData", [&] { return d.saveSunsetData(zarn::SunsetData()); }, ErrorE::InvalidState},
        {"addTombstone", [&] { return d.addTombstone(stl::String("evse"), id, 1, 1); }, ErrorE::InvalidState},
        {"clearTombstonesUpTo", [&] { return d.clearTombstonesUpTo(1); }, ErrorE::InvalidState},
        {"getRFIDCardList",
         [&] {
             std::vector<zarn::rfid::RFIDCardData> cards(3);
             const ErrorE e = d.getRFIDCardList(cards, 0, 10);
             return cards.empty() ? e : ErrorE::UnknownError;
         },
         ErrorE::Ok},
        {"getAuthTimerList",
         [&] {
             std::vector<zarn::AuthTimer> timers(2);
             const ErrorE e = d.getAuthTimerList(timers);
             return timers.empty() ? e : ErrorE::UnknownError;
         },
         ErrorE::Ok},
        {"getOldestUnsentChargingRecords",
         [&] {
             nlohmann::json json = {{"stale", 1}};
             const ErrorE e = d.getOldestUnsentChargingRecords(json);
             return json == nlohmann::json::array() ? e : ErrorE::UnknownError;
         },
         ErrorE::Ok},
    };
    zarn::test::LogCapture log;
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.op(), c.expected) << c.name;
        EXPECT_TRUE(log.contains("error", "[Database] Not open")) << c.name;
    }
    EXPECT_EQ(id, zarn::cp::InternalId(77));  // no identifier was generated
    EXPECT_FALSE(valid);
    EXPECT_FALSE(found);
    EXPECT_FALSE(zarn::test::fileExists(dir().file("database")));

    zarn::SunsetData sunset;
    sunset.sunrise_hour = 9;
    sunset.valid = true;
    EXPECT_EQ(d.getSunsetData(sunset), ErrorE::InvalidState);
    EXPECT_EQ(sunset.sunrise_hour, 6);
    EXPECT_FALSE(sunset.valid);
}

TEST_F(StationDatabaseFile, FailedOpenReportsFileNotOpenAndLaterOpenRetries)
{
    // A folder where the file should be: SQLite cannot open it.
    ASSERT_EQ(::mkdir(dir().file("database").c_str(), 0700), 0);
    zarn::test::LogCapture log;
    EXPECT_EQ(db().open(), ErrorE::FileNotOpen);
    EXPECT_TRUE(log.contains("critical", "[Database] Could not open database file [1]"));

    zarn::rfid::RFIDCardData card;
    EXPECT_EQ(db().getRFIDCardByUID(stl::String("04"), card), ErrorE::ExecutionError);
    zarn::cp::InternalId id;
    EXPECT_NE(db().addRFIDCard(makeCard("04", "n"), id), ErrorE::Ok);

    ASSERT_EQ(::rmdir(dir().file("database").c_str()), 0);
    EXPECT_EQ(db().open(), ErrorE::Ok);
    EXPECT_EQ(db().addRFIDCard(makeCard("04", "n"), id), ErrorE::Ok);
}

TEST_F(StationDatabaseFile, HostileTextsInCardsAndCurrencyAreStoredUnchanged)
{
    openDatabase();
    const char* const hostile[] = {"'); DROP TABLE rfid_cards;--",
                                   "Driver's card",
                                   "a;b;c",
                                   "\" OR 1=1 --",
                                   "%_%",
                                   "'; DELETE FROM charging_reports; SELECT '"};
    for (const char* text : hostile) {
        zarn::cp::InternalId id;
        ASSERT_EQ(db().addRFIDCard(makeCard(text, text), id), ErrorE::Ok) << text;
        zarn::rfid::RFIDCardData card;
        ASSERT_EQ(db().getRFIDCardByUID(stl::String(text), card), ErrorE::Ok) << text;
        EXPECT_STREQ(card.uid.get().c_str(), text);
        EXPECT_STREQ(card.name.get().c_str(), text);
        ASSERT_EQ(db().getRFIDCardByName(stl::String(text), card), ErrorE::Ok) << text;

        zarn::ChargingRecordPricing pricing;
        pricing.fee_currency = stl::String(text);
        ASSERT_EQ(db().writeChargingStart(stl::String(text), stl::String(text), 0.0F, stl::String("5"),
                                          zarn::cp::common::AuthorizedByE::RFID, 1, pricing),
                  ErrorE::Ok);
    }
    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(db().getChargingHistoryPage(0, 100, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), std::size(hostile));
    for (size_t i = 0; i < records.size(); ++i) {
        const char* text = hostile[std::size(hostile) - 1 - i];
        EXPECT_STREQ(records[i].fee_currency.c_str(), text);
        EXPECT_STREQ(records[i].rfid_uid.c_str(), text);
        EXPECT_STREQ(records[i].token.c_str(), text);
    }
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';"), "6");
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards;"), std::to_string(std::size(hostile)));
}

TEST_F(StationDatabaseFile, WriterKilledRightAfterCommitsLosesNothingCommitted)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        auto& database = zarn::ZARNDatabase::instance();
        if (database.open() != ErrorE::Ok) {
            ::_exit(1);
        }
        // Writes cards without pause and reports each committed one, until it is killed.
        for (unsigned n = 0;; ++n) {
            zarn::cp::InternalId id;
            const std::string uid = "K" + std::to_string(n);
            if (database.addRFIDCard(makeCard(uid.c_str(), "killed"), id) != ErrorE::Ok) {
                ::_exit(2);
            }
            if (::write(ready[1], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) {
                ::_exit(3);
            }
        }
    }
    ::close(ready[1]);
    unsigned lastCommitted = 0;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::read(ready[0], &lastCommitted, sizeof(lastCommitted)), static_cast<ssize_t>(sizeof(lastCommitted)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ::close(ready[0]);

    openDatabase();
    bool valid = false;
    bool found = false;
    for (unsigned n = 0; n <= lastCommitted; ++n) {
        ASSERT_EQ(db().validateRFIDCard(stl::String(("K" + std::to_string(n)).c_str()), valid, found), ErrorE::Ok);
        EXPECT_TRUE(found) << n;
    }
    EXPECT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
    zarn::cp::InternalId id;
    EXPECT_EQ(db().addRFIDCard(makeCard("after", "restart"), id), ErrorE::Ok);
}

}  // namespace
