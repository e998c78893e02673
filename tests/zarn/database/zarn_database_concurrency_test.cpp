// ctest-labels: concurrency
// Eight threads mix card, time-window and history operations on one station database: every
// operation runs whole under the module lock, so nothing is lost or mixed up.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/database_fixture.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;
using zarn::cp::common::StopReasonE;

constexpr int kRounds = 25;

class DatabaseConcurrency : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }

    void cardWorker(int t)
    {
        for (int i = 0; i < kRounds; ++i) {
            const std::string uid = "C" + std::to_string(t) + "-" + std::to_string(i);
            zarn::rfid::RFIDCardData card;
            card.uid.set(stl::String(uid.c_str()));
            zarn::cp::InternalId id;
            check(db().addRFIDCard(card, id));
            bool valid = false;
            bool found = false;
            check(db().validateRFIDCard(stl::String(uid.c_str()), valid, found));
            if (!found || !valid) {
                ++failures;
            }
            zarn::rfid::RFIDCardConfig config;
            config.name.set(stl::String(("edited " + uid).c_str()));
            check(db().editRFIDCard(stl::String(uid.c_str()), config));
            std::vector<zarn::rfid::RFIDCardData> cards;
            check(db().getRFIDCardList(cards, 0, 10));
        }
    }

    void timerWorker(int t)
    {
        for (int i = 0; i < kRounds; ++i) {
            zarn::AuthTimer timer;
            timer.name.set(stl::String(("T" + std::to_string(t)).c_str()));
            timer.day_of_week.set(std::vector<uint32_t>{static_cast<uint32_t>(i % 7)});
            zarn::cp::InternalId id;
            check(db().addAuthTimer(timer, id));
            timer.internal_id.set(id);
            timer.sync_version.set(static_cast<unsigned long>(i));
            check(db().editAuthTimer(timer));
            std::vector<zarn::AuthTimer> timers;
            check(db().getAuthTimerList(timers));
            check(db().getAuthTimerPage(0, 5, timers));
        }
    }

    void historyWorker(int t)
    {
        const stl::String evse(std::to_string(100 + t).c_str());
        for (int i = 0; i < kRounds; ++i) {
            check(db().writeChargingStart(stl::String(""), stl::String(""), 0.0F, evse,
                                          zarn::cp::common::AuthorizedByE::Remote, 1, {}));
            for (int step = 1; step <= 3; ++step) {
                check(db().updateLastCharging(evse, 10.0F * step, StopReasonE::Unknown));
            }
            check(db().updateLastCharging(evse, 40.0F, StopReasonE::Local));
            nlohmann::json batch;
            check(db().getOldestUnsentChargingRecords(batch));
            check(db().markOldestChargingRecordsAsSent(batch.size()));
            unsigned long count = 0;
            check(db().getChargingHistoryCount(count));
        }
    }

    void check(ErrorE result)
    {
        if (result != ErrorE::Ok) {
            ++failures;
        }
    }

    std::atomic<int> failures{0};
};

TEST_F(DatabaseConcurrency, EightThreadsMixingOperationsLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, t] { cardWorker(t); });
    }
    for (int t = 3; t < 5; ++t) {
        threads.emplace_back([this, t] { timerWorker(t); });
    }
    for (int t = 5; t < 8; ++t) {
        threads.emplace_back([this, t] { historyWorker(t); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);

    unsigned long count = 0;
    ASSERT_EQ(db().getRFIDCardCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 3UL * kRounds);
    ASSERT_EQ(db().getAuthTimerCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 2UL * kRounds);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards WHERE name LIKE 'edited %';"), std::to_string(3 * kRounds));

    // Every session ended on its own row with its own totals.
    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(db().getChargingHistoryPage(0, 1000, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), 3U * kRounds);
    for (const auto& r : records) {
        EXPECT_FLOAT_EQ(r.stop_energy, 40.0F);
        EXPECT_FLOAT_EQ(r.boost_energy, 40.0F);
        EXPECT_EQ(r.stop_reason, StopReasonE::Local);
    }
    std::vector<zarn::HistoryRecord> open;
    ASSERT_EQ(db().getUnfinalisedSessions(open), ErrorE::Ok);
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
