// ctest-labels: concurrency
// The transaction messages on disk: their order across a reopen, the cap, the id rewrite and
// the file's modes.
#include "ocpp/chargepoint/transaction_queue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "support/test_support.h"

namespace {

using nlohmann::json;
using ocpp::chargepoint::TransactionQueue;

std::vector<std::string> drain(TransactionQueue& queue)
{
    std::vector<std::string> out;
    while (auto entry = queue.front()) {
        out.push_back(entry->action + ":" + std::to_string(entry->payload.value("n", -1)));
        queue.pop(entry->seq);
    }
    return out;
}

TEST(TransactionQueue, KeepsItsOrderAcrossAReopenInAnOwnerOnlyFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("ocpp/ocpp16.db");
    {
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(path));
        queue.push("StartTransaction", {{"n", 1}});
        queue.push("MeterValues", {{"n", 2}});
        queue.push("StopTransaction", {{"n", 3}});
        EXPECT_EQ(queue.recordFailure(queue.front()->seq), 1u);
    }
    TransactionQueue again;
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(again.front()->attempts, 1u);
    EXPECT_EQ(drain(again), (std::vector<std::string>{"StartTransaction:1", "MeterValues:2", "StopTransaction:3"}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("ocpp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TransactionQueue, EveryWayInIsSeenAfterEmptyingAndAcrossACloseOfTheSameQueue)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("q.db");
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(path));
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(queue.front().has_value());
        queue.push("MeterValues", {{"n", 1}});
        EXPECT_EQ(drain(queue), (std::vector<std::string>{"MeterValues:1"}));
        // Emptied, then filled through the transactional ways in.
        ASSERT_GT(queue.pushTracked("TransactionEvent", {{"n", 2}}, "T1", "run", json{{"seqNo", 0}}), 0);
        ASSERT_TRUE(queue.recordOpen({1, 7, "TAG", 10, "2026-01-01T00:00:00Z"}));
        ASSERT_GT(queue.closeOpen(1, "StopTransaction", {{"n", 3}}), 0);
        const auto first = queue.front();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(queue.front()->seq, first->seq);  // looking does not take it
        queue.close();
        ASSERT_TRUE(queue.open(path));
        EXPECT_EQ(queue.size(), 2u);
        EXPECT_EQ(drain(queue), (std::vector<std::string>{"TransactionEvent:2", "StopTransaction:3"}));
        EXPECT_FALSE(queue.pop(first->seq));
    }
}

TEST(TransactionQueue, BeyondTheCapTheOldestMeterValuesGoFirst)
{
    zarn::test::TempDir dir;
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(dir.file("q.db"), 4));
    queue.push("StartTransaction", {{"n", 1}});
    queue.push("MeterValues", {{"n", 2}});
    queue.push("MeterValues", {{"n", 3}});
    queue.push("StopTransaction", {{"n", 4}});
    queue.push("StartTransaction", {{"n", 5}});  // drops MeterValues 2
    queue.push("StopTransaction", {{"n", 6}});   // drops MeterValues 3
    queue.push("StartTransaction", {{"n", 7}});  // no meter values left: the oldest message goes
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"StopTransaction:4", "StartTransaction:5", "StopTransaction:6",
                                                      "StartTransaction:7"}));
}

TEST(TransactionQueue, BeyondTheCapUpdatedEventsGoAndStartedAndEndedStay)
{
    zarn::test::TempDir dir;
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(dir.file("q.db"), 3));
    const auto event = [](const char* type, int n) { return json{{"eventType", type}, {"n", n}, {"seqNo", n}}; };
    queue.push("TransactionEvent", event("Started", 1));
    queue.push("TransactionEvent", event("Updated", 2));
    queue.push("TransactionEvent", event("Updated", 3));
    queue.push("TransactionEvent", event("Ended", 4));    // drops Updated 2
    queue.push("TransactionEvent", event("Started", 5));  // drops Updated 3
    queue.push("TransactionEvent", event("Ended", 6));    // nothing may go: the cap is passed
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"TransactionEvent:1", "TransactionEvent:4", "TransactionEvent:5",
                                                      "TransactionEvent:6"}));
}

TEST(TransactionQueue, LocalTransactionIdIsRewrittenInWaitingMessagesOnly)
{
    zarn::test::TempDir dir;
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(dir.file("q.db")));
    queue.push("MeterValues", {{"n", 1}, {"transactionId", -1}});
    queue.push("MeterValues", {{"n", 2}, {"transactionId", -2}});
    queue.push("StopTransaction", {{"n", 3}, {"transactionId", -1}, {"idTag", "-1"}});
    EXPECT_EQ(queue.rewriteTransactionId(-1, 42), std::optional<size_t>(2));
    std::vector<json> ids;
    while (auto entry = queue.front()) {
        ids.push_back(entry->payload["transactionId"]);
        queue.pop(entry->seq);
    }
    EXPECT_EQ(ids, (std::vector<json>{42, -2, 42}));
}

TEST(TransactionQueue, AGivenUpStartLeavesWithTheMessagesOfItsTransactionOnly)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("q.db");
    {
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(path));
        // 1.6: the start's local id is minus its sequence number; -12 begins like -1 as text.
        const int64_t start = queue.push("StartTransaction", {{"n", 1}});
        ASSERT_EQ(start, 1);
        queue.push("MeterValues", {{"n", 2}, {"transactionId", -1}});
        queue.push("MeterValues", {{"n", 3}, {"transactionId", -12}});
        queue.push("MeterValues", {{"n", 4}, {"transactionId", 1}});
        queue.push("StopTransaction", {{"n", 5}, {"transactionId", -1}});
        ASSERT_TRUE(queue.recordOpen({1, -1, "TAG-1", 0, ""}));
        ASSERT_TRUE(queue.recordOpen({2, -12, "TAG-2", 0, ""}));
        const auto dropped = queue.dropStart(start);
        ASSERT_TRUE(dropped.has_value());
        std::vector<int> gone;
        for (const auto& entry : *dropped) {
            gone.push_back(entry.payload.value("n", 0));
        }
        EXPECT_EQ(gone, (std::vector<int>{2, 5}));
        EXPECT_EQ(queue.size(), 2u);
        const auto open = queue.openTransactions();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].transactionId, -12);

        // 2.0.1: the events of its transaction, whichever kind, and its open record marked.
        const auto record = [](int seqNo) { return json{{"seqNo", seqNo}}; };
        const int64_t started = queue.pushTracked(
            "TransactionEvent", {{"n", 6}, {"transactionInfo", {{"transactionId", "T-1"}}}}, "T-1", "run", record(0));
        queue.pushTracked("TransactionEvent", {{"n", 7}, {"transactionInfo", {{"transactionId", "T-10"}}}}, "T-10",
                          "run", record(0));
        queue.pushTracked("TransactionEvent", {{"n", 8}, {"transactionInfo", {{"transactionId", "T-1"}}}}, "T-1", "run",
                          record(1));
        const auto events = queue.dropEvents(started, "T-1", "run", {{"givenUp", true}});
        ASSERT_TRUE(events.has_value());
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ(events->at(0).payload.value("n", 0), 8);
        const auto records = queue.openEvents();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].transactionId, "T-1");
        EXPECT_EQ(records[0].record, json({{"givenUp", true}}));
        EXPECT_EQ(records[1].transactionId, "T-10");
    }
    // What the file keeps: the others, in their order.
    TransactionQueue again;
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(drain(again), (std::vector<std::string>{"MeterValues:3", "MeterValues:4", "TransactionEvent:7"}));
}

TEST(TransactionQueue, UnopenedQueueRefusesEverything)
{
    TransactionQueue queue;
    EXPECT_FALSE(queue.push("MeterValues", json::object()));
    EXPECT_FALSE(queue.front().has_value());
    EXPECT_EQ(queue.size(), 0u);
    zarn::test::TempDir dir;
    EXPECT_FALSE(queue.open(dir.file("no/such/dir/q.db")));
}

}  // namespace

namespace {

TEST(TransactionQueue, OpenTransactionsFollowTheirIdAndCloseIntoTheirStop)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("ocpp/ocpp16.db");
    {
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(path));
        ASSERT_TRUE(queue.recordOpen({1, -5, "TAG-1", 100, "2026-01-01T00:00:00.000Z"}));
        ASSERT_TRUE(queue.recordOpen({2, 9, "TAG-2", 200, "2026-01-01T00:00:00.000Z"}));
        EXPECT_TRUE(queue.updateOpenMeter(1, 150, "2026-01-01T00:05:00.000Z"));
        EXPECT_FALSE(queue.updateOpenMeter(3, 1, "2026-01-01T00:05:00.000Z"));
        queue.rewriteTransactionId(-5, 42);
        EXPECT_GT(queue.closeOpen(2, "StopTransaction", {{"n", 2}}), 0);
    }
    // What survives a restart: the one still open, with its new id and newest reading.
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(path));
    const auto open = queue.openTransactions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].connectorId, 1u);
    EXPECT_EQ(open[0].transactionId, 42);
    EXPECT_EQ(open[0].idTag, "TAG-1");
    EXPECT_EQ(open[0].meterWh, 150);
    EXPECT_EQ(open[0].timestamp, "2026-01-01T00:05:00.000Z");
    EXPECT_EQ(queue.closeOpen(1, std::string(), json()), -1);
    EXPECT_TRUE(queue.openTransactions().empty());
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"StopTransaction:2"}));
}

}  // namespace

namespace {

// A queue whose next COMMIT fails: the commit hook turns it into a rollback, as a full disk or
// an I/O error would.
class FailingCommitQueue : public TransactionQueue {
public:
    void failNextCommit()
    {
        m_fail = 1;
        sqlite3_commit_hook(
            connection(), [](void* fail) { return std::exchange(*static_cast<int*>(fail), 0); }, &m_fail);
    }

    // The connection's PRAGMA synchronous (2: FULL).
    int synchronous()
    {
        sqlite3_stmt* statement = nullptr;
        int value = -1;
        if (sqlite3_prepare_v2(connection(), "PRAGMA synchronous", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }

    // Every commit from now on is counted in `commits`.
    void countCommits(int& commits)
    {
        sqlite3_commit_hook(
            connection(),
            [](void* count) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &commits);
    }

    // Storing a message whose "n" is `n` fails, as a full disk would fail it.
    bool refuseMessage(int n)
    {
        const std::string sql =
            "CREATE TEMP TRIGGER refuse BEFORE INSERT ON transaction_fifo WHEN "
            "json_extract(NEW.payload, '$.n') = " +
            std::to_string(n) + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
        return sqlite3_exec(connection(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    int m_fail = 0;
};

// The waiting messages as front() and after() give them, without taking any away.
std::vector<int> waiting(TransactionQueue& queue)
{
    std::vector<int> out;
    for (auto entry = queue.front(); entry; entry = queue.after(entry->seq)) {
        out.push_back(entry->payload.value("n", -1));
    }
    return out;
}

TransactionQueue::TrackedMessage tracked(int n, const std::string& transactionId, json record)
{
    return {"TransactionEvent", json{{"n", n}}, transactionId, std::move(record)};
}

TEST(TransactionQueue, AFailedCommitReportsFailureAndChangesNothing)
{
    struct Case {
        const char* way;
        std::function<bool(TransactionQueue&)> run;  // true when it reports success
    };
    const Case cases[] = {
        {"closing an open transaction into its stop",
         [](TransactionQueue& q) {
             return q.closeOpen(1, "StopTransaction", {{"n", 3}}) != 0;
         }},
        {"queueing a tracked event",
         [](TransactionQueue& q) {
             return q.pushTracked("TransactionEvent", {{"n", 3}}, "T1", "run", json{{"seqNo", 1}}) != 0;
         }},
        {"rewriting a local transaction id",
         [](TransactionQueue& q) { return q.rewriteTransactionId(-5, 42).has_value(); }},
        {"queueing tracked events together",
         [](TransactionQueue& q) {
             return !q.pushTrackedBatch({tracked(3, "T1", json{{"seqNo", 1}}), tracked(4, "T2", json{{"seqNo", 0}})},
                                        "run")
                         .empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        zarn::test::TempDir dir;
        const std::string path = dir.file("q.db");
        {
            FailingCommitQueue queue;
            ASSERT_TRUE(queue.open(path));
            EXPECT_EQ(queue.synchronous(), 2) << "FULL: a commit is on disk when it returns";
            queue.push("MeterValues", {{"n", 1}, {"transactionId", -5}});
            ASSERT_TRUE(queue.recordOpen({1, -5, "TAG", 100, "2026-01-01T00:00:00.000Z"}));
            ASSERT_GT(queue.pushTracked("TransactionEvent", {{"n", 2}}, "T1", "run", json{{"seqNo", 0}}), 0);
            queue.failNextCommit();
            EXPECT_FALSE(c.run(queue));
            // The count and the messages front() trusts are the file's again: nothing was queued.
            EXPECT_EQ(queue.size(), 2u);
            EXPECT_EQ(waiting(queue), (std::vector<int>{1, 2}));
        }
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(path));
        EXPECT_EQ(queue.size(), 2u);
        EXPECT_EQ(queue.front()->payload, (json{{"n", 1}, {"transactionId", -5}}));
        const auto open = queue.openTransactions();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].transactionId, -5);
        const auto events = queue.openEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].record, (json{{"seqNo", 0}}));
        EXPECT_EQ(drain(queue), (std::vector<std::string>{"MeterValues:1", "TransactionEvent:2"}));
        // Only that commit failed: the same change goes through now.
        EXPECT_TRUE(c.run(queue));
    }
}

TEST(TransactionQueue, EventsQueuedTogetherKeepTheirOrderInOneCommitOrAreNotQueuedAtAll)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("q.db");
    {
        FailingCommitQueue queue;
        ASSERT_TRUE(queue.open(path));
        ASSERT_GT(queue.pushTracked("TransactionEvent", {{"n", 1}}, "T1", "run", json{{"seqNo", 0}}), 0);
        int commits = 0;
        queue.countCommits(commits);
        // The last one ends T1: its record goes, after the one before it replaced it.
        const auto seqs = queue.pushTrackedBatch(
            {tracked(2, "T1", json{{"seqNo", 1}}), tracked(3, "T2", json{{"seqNo", 0}}), tracked(4, "T1", json())},
            "run");
        ASSERT_EQ(seqs.size(), 3u);
        EXPECT_TRUE(seqs[0] < seqs[1] && seqs[1] < seqs[2]);
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(waiting(queue), (std::vector<int>{1, 2, 3, 4}));

        // One that cannot be stored in the middle of a batch: the ones before it go too.
        ASSERT_TRUE(queue.refuseMessage(6));
        EXPECT_TRUE(
            queue.pushTrackedBatch({tracked(5, "T2", json{{"seqNo", 1}}), tracked(6, "T3", json{{"seqNo", 0}})}, "run")
                .empty());
        EXPECT_EQ(queue.size(), 4u);
        EXPECT_EQ(waiting(queue), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(queue.pushTrackedBatch({}, "run").empty());
    }
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(path));
    const auto events = queue.openEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].transactionId, "T2");
    EXPECT_EQ(events[0].record, (json{{"seqNo", 0}}));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"TransactionEvent:1", "TransactionEvent:2", "TransactionEvent:3",
                                                      "TransactionEvent:4"}));
}

}  // namespace

namespace {

// Rows in the file, through a connection of the test's own.
int64_t rowsOnDisk(const std::string& path)
{
    sqlite3* db = nullptr;
    int64_t rows = -1;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM transaction_fifo", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// Durable commits (an fsync each) under a sanitizer on a busy machine take their time: the limit
// is generous, and a wait that succeeds returns at once.
bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(TransactionQueue, ARetiredMessageIsPassedOverAndLeavesTheFileAfterTheNextRead)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("q.db");
    {
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(path));
        for (int n = 1; n <= 3; ++n) {
            queue.push("MeterValues", {{"n", n}});
        }
        queue.retire(queue.front()->seq);
        EXPECT_EQ(queue.size(), 2u);
        const auto next = queue.front();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->payload.value("n", 0), 2);
        EXPECT_TRUE(eventually([&] { return rowsOnDisk(path) == 2; }));
        // One retired and not yet read past is deleted by the close.
        queue.retire(next->seq);
        EXPECT_EQ(queue.size(), 1u);
    }
    EXPECT_EQ(rowsOnDisk(path), 1);
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(path));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"MeterValues:3"}));
}

TEST(TransactionQueue, TheJournalIsStillCheckpointedIntoTheDatabaseFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("q.db");
    TransactionQueue queue;
    ASSERT_TRUE(queue.open(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const off_t empty = info.st_size;
    // Past kCheckpointPages journal pages twice over (one page and more a message): a checkpoint
    // that catches up with a slow writer restarts the journal, and what the writer adds after
    // that stays in the journal until the next threshold, up to kCheckpointPages pages of it.
    const std::string filler(4000, 'x');
    for (int n = 0; n < 2 * TransactionQueue::kCheckpointPages + 100; ++n) {
        ASSERT_GT(queue.push("MeterValues", {{"n", n}, {"filler", filler}}), 0);
    }
    EXPECT_TRUE(eventually([&] {
        return ::stat(path.c_str(), &info) == 0 &&
               info.st_size > empty + static_cast<off_t>(TransactionQueue::kCheckpointPages) * 4000;
    }));
}

}  // namespace

namespace {

TEST(TransactionQueue, FrontGivesWhatTheFileHoldsAfterEveryChange)
{
    struct Case {
        const char* change;
        std::function<void(TransactionQueue&)> run;
    };
    const Case cases[] = {
        {"a failed send",
         [](TransactionQueue& q) {
             q.recordFailure(q.push("MeterValues", {{"n", 1}}));
         }},
        {"text that is not UTF-8",
         [](TransactionQueue& q) {
             q.push("StartTransaction", {{"idTag", "A\xff"}});
         }},
        {"a rewritten local id",
         [](TransactionQueue& q) {
             q.push("MeterValues", {{"transactionId", -1}});
             q.rewriteTransactionId(-1, 42);
         }},
        {"an answered message",
         [](TransactionQueue& q) {
             q.push("MeterValues", {{"n", 1}});
             q.push("MeterValues", {{"n", 2}});
             q.retire(q.front()->seq);
         }},
        {"one dropped beyond the cap",
         [](TransactionQueue& q) {
             for (int n = 0; n < 5; ++n) {
                 q.push("MeterValues", {{"n", n}});
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        zarn::test::TempDir dir;
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(dir.file("q.db"), 4));
        c.run(queue);
        const auto seen = queue.front();
        ASSERT_TRUE(seen.has_value());
        queue.close();
        ASSERT_TRUE(queue.open(dir.file("q.db"), 4));
        const auto stored = queue.front();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(seen->seq, stored->seq);
        EXPECT_EQ(seen->action, stored->action);
        EXPECT_EQ(seen->payload.dump(), stored->payload.dump());
        EXPECT_EQ(seen->attempts, stored->attempts);
    }
}

}  // namespace
