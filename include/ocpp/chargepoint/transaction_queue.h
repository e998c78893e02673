// The transaction messages waiting for the central system (1.6 StartTransaction,
// StopTransaction and transaction MeterValues, 2.0.1 TransactionEvent), on disk in SQLite so
// that they survive a restart and a power loss, and sent strictly in the order they were made.
// At most kCapacity wait: beyond it the oldest MeterValues or 2.0.1 Updated event goes first,
// then the oldest 1.6 message; a 2.0.1 Started or Ended event is never dropped. The database
// folder is made 0700 and the file 0600; the journal is WAL, every commit synced (FULL).
//
// Beside the messages it keeps the open transactions (connector, id, idTag, last energy
// register), so that those a crash left open can be closed at the next start. Closing one and
// queueing its StopTransaction is one SQLite transaction: a crash between the two can neither
// lose the stop nor send it twice.
//
// The waiting messages are also kept in memory as they were queued (at most kRecentEntries,
// else none until the queue is empty again), so that front() reads no file on the way from
// one answer to the next CALL.
//
// Off the senders' path, a housekeeping thread deletes the answered messages (retire()) and
// checkpoints the journal on a connection of its own once it holds kCheckpointPages pages, so
// that neither the commit nor the fsync of a checkpoint sits between an answer and the next
// CALL. Commits are as durable as before: only where the checkpoint runs changed.
//
// Lock: m_mutex guards the connection and the retired messages; m_houseMutex the housekeeping
// flags, taken after m_mutex (the journal hook runs inside a commit) and never before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace ocpp::chargepoint {

class TransactionQueue {
public:
    static constexpr size_t kCapacity = 10000;
    // Journal pages after which a checkpoint is due (SQLite's own default threshold).
    static constexpr int kCheckpointPages = 1000;
    // Waiting messages kept in memory at most.
    static constexpr size_t kRecentEntries = 64;

    struct Entry {
        int64_t seq = 0;
        std::string action;
        nlohmann::json payload;
        uint32_t attempts = 0;  // failed sends so far
        // The payload's compact text as stored, when the entry comes from the copy in memory;
        // else null (the sender writes it from the payload).
        std::shared_ptr<const std::string> text;
    };

    struct OpenTransaction {
        unsigned int connectorId = 0;
        int64_t transactionId = 0;
        std::string idTag;
        int64_t meterWh = 0;    // the last energy register known
        std::string timestamp;  // when it was read
    };

    TransactionQueue() = default;
    ~TransactionQueue();
    TransactionQueue(const TransactionQueue&) = delete;
    TransactionQueue& operator=(const TransactionQueue&) = delete;

    // Opens (creating) the queue at `path`; false with nothing open when it cannot.
    bool open(const std::string& path, size_t capacity = kCapacity);
    void close();

    // The message's sequence number (rising, never reused), 0 when it could not be stored.
    int64_t push(const std::string& action, const nlohmann::json& payload);
    // The oldest waiting message, one retired excepted.
    std::optional<Entry> front();
    // The waiting message after `seq` (not retired), none when there is none.
    std::optional<Entry> after(int64_t seq);
    bool pop(int64_t seq);
    // The message front() gave was answered (or given up): front() passes over it from now and
    // the housekeeping thread deletes it once the next front() has read past it. A crash before
    // the deletion sends it again after the restart, as one between an answer and pop() would.
    void retire(int64_t seq);
    // Counts one failed send; returns the failures so far.
    uint32_t recordFailure(int64_t seq);
    // The messages waiting, retired ones not counted.
    size_t size();
    // The sequence number of the newest message queued since the queue was opened, or of the
    // newest one in the file at the open; 0 when none was ever queued.
    int64_t newestSeq();
    // Drops a 1.6 StartTransaction given up (`startSeq`) with every waiting message that carries
    // its local transaction id (-startSeq), and forgets the open transaction of that id, all in
    // one SQLite transaction: the messages dropped with it, oldest first; none (and nothing
    // changed) when it could not be done.
    std::optional<std::vector<Entry>> dropStart(int64_t startSeq);
    // Drops a 2.0.1 event given up (`seq`) with every waiting TransactionEvent of its
    // transaction and makes `record` that transaction's open record (null: forgets it), all in
    // one SQLite transaction: the events dropped with it, oldest first; none (and nothing
    // changed) when it could not be done.
    std::optional<std::vector<Entry>> dropEvents(int64_t seq, const std::string& transactionId, const std::string& run,
                                                 const nlohmann::json& record);
    // Replaces "transactionId" `from` by `to` in every waiting message and in the open
    // transactions (a 1.6 start answered after the station went on with a local id); the
    // messages changed, none when nothing could be changed.
    std::optional<size_t> rewriteTransactionId(int64_t from, int64_t to);

    // Records a connector's transaction as open (replacing an earlier record of it).
    bool recordOpen(const OpenTransaction& transaction);
    // Notes a newer energy register of the connector's open transaction.
    bool updateOpenMeter(unsigned int connectorId, int64_t meterWh, const std::string& timestamp);
    // Forgets the connector's open transaction and queues `action` with `payload` in its place
    // (empty action: queues nothing, and -1 tells success); the message's sequence number, 0
    // when nothing changed.
    int64_t closeOpen(unsigned int connectorId, const std::string& action, const nlohmann::json& payload);
    std::vector<OpenTransaction> openTransactions();

    // 2.0.1: the open transactions by transaction id, each with the run (process) that made it
    // and the charge point's record of it.
    struct OpenEvent {
        std::string transactionId;
        std::string run;
        nlohmann::json record;
    };
    // Queues `action` with `payload` and, in the same SQLite transaction, replaces the open
    // record of `transactionId` by `record` (null: forgets it); the message's sequence number, 0
    // when nothing changed. An empty action queues nothing (and -1 tells success).
    int64_t pushTracked(const std::string& action, const nlohmann::json& payload, const std::string& transactionId,
                        const std::string& run, const nlohmann::json& record);
    // One message of pushTrackedBatch() with its open record (null: forgets it).
    struct TrackedMessage {
        std::string action;
        nlohmann::json payload;
        std::string transactionId;
        nlohmann::json record;
    };
    // Queues the messages in their order as pushTracked() does each, all in one SQLite
    // transaction: their sequence numbers, none (and nothing changed) when one could not be
    // stored or the commit failed.
    std::vector<int64_t> pushTrackedBatch(const std::vector<TrackedMessage>& messages, const std::string& run);
    std::vector<OpenEvent> openEvents();

protected:
    // The open connection (null when closed), for a subclass that watches it.
    sqlite3* connection() const { return m_db; }

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using CachedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    bool exec(const char* sql);
    // Steps a cached statement that returns no rows (BEGIN, COMMIT): true when it was done.
    bool stepCached(CachedStatement& slot, const char* sql);
    // Opens an SQLite transaction: true when it began.
    bool beginLocked();
    // The statement in `slot`, prepared at its first use and reset for the next; null when it
    // cannot be prepared.
    sqlite3_stmt* cached(CachedStatement& slot, const char* sql);
    int64_t insertLocked(const std::string& action, const nlohmann::json& payload);
    // Ends the SQLite transaction BEGIN opened: true when it committed. A failed COMMIT is rolled
    // back and the rows counted again (the inserts counted inside it are gone).
    bool commitLocked();
    // Undoes the SQLite transaction BEGIN opened and counts the rows again; the copy in memory,
    // which may hold messages of it, is dropped.
    void rollbackLocked();
    // The open record of `transactionId` becomes `record` (null: forgotten), inside the caller's
    // SQLite transaction.
    bool trackLocked(const std::string& transactionId, const std::string& run, const nlohmann::json& record);
    bool countLocked();
    // Deletes `seq` and the waiting messages after it that `follows` accepts (only those whose
    // stored text holds `needle` are read), inside the caller's SQLite transaction: false when
    // a deletion failed. The followers go to `dropped`; `deleted` counts every row deleted.
    bool dropLocked(int64_t seq, const std::string& needle, const std::function<bool(const Entry&)>& follows,
                    std::vector<Entry>& dropped, size_t& deleted);
    // Commits the SQLite transaction of a dropLocked(): the rows deleted leave the count and the
    // copy in memory; false (rolled back) when the commit failed.
    bool commitDropLocked(size_t deleted);
    // Deletes the retired messages in one SQLite transaction; false when they stay for a retry.
    bool deleteRetiredLocked();
    std::optional<Entry> frontLocked();
    // The first message after `seq` as the file holds it.
    std::optional<Entry> readAfterLocked(int64_t seq);
    // The copy in memory no longer holds every waiting message (until the queue is empty).
    void forgetRecentLocked();
    // No message waits: the copy in memory holds them all again (none).
    void rearmRecentLocked();
    void housekeepingLoop();
    void stopHousekeeping();
    // Wakes the housekeeping thread for the retired messages or a checkpoint.
    void wakeHousekeeping(bool checkpoint);
    static int journalHook(void* self, sqlite3* db, const char* name, int pages);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    size_t m_capacity = kCapacity;
    size_t m_count = 0;  // rows in the table, counted once at open
    int64_t m_newestSeq = 0;
    // Answered messages still in the table (their deletion is the housekeeper's), and the
    // newest of them: front() reads only past it.
    std::vector<int64_t> m_retired;
    int64_t m_retiredThrough = 0;
    // Every waiting message, oldest first, while m_recentComplete; else unused.
    std::deque<Entry> m_recent;
    bool m_recentComplete = false;
    // The statements run once per message: prepared once per open connection.
    CachedStatement m_frontStatement;
    CachedStatement m_popStatement;
    CachedStatement m_insertStatement;
    CachedStatement m_trackStatement;
    CachedStatement m_untrackStatement;
    CachedStatement m_beginStatement;
    CachedStatement m_commitStatement;

    std::mutex m_houseMutex;
    std::condition_variable m_houseCv;
    bool m_houseStop = false;
    bool m_deleteDue = false;
    bool m_checkpointDue = false;
    sqlite3* m_checkpointDb = nullptr;  // the housekeeper's own connection, for checkpoints
    std::thread m_housekeeper;
};

// A 1.6 message's integer "transactionId"; none when it carries none.
std::optional<int64_t> integerTransactionId(const nlohmann::json& payload);

// The messages by action in the order each first comes, for the log ("3 MeterValues, 1
// StopTransaction"); "no other message" when there are none.
std::string describeMessages(const std::vector<TransactionQueue::Entry>& entries);

}  // namespace ocpp::chargepoint
