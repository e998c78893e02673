#include "ocpp/chargepoint/transaction_queue.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "log/logging.h"
#include "ocpp/chargepoint/sqlite_statement.h"

namespace ocpp::chargepoint {

namespace {

using sqlite::bindText;
using sqlite::columnText;
using sqlite::prepare;
using sqlite::Statement;

// The housekeeping thread's longest sleep: retired messages no front() read past are deleted
// after it at the latest.
constexpr std::chrono::milliseconds kHousekeepingWait{1000};

void makeParent(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = path.substr(0, slash);
        ::mkdir(dir.c_str(), 0700);
        ::chmod(dir.c_str(), 0700);
    }
}

// The message of a row of "SELECT seq, action, payload, attempts": a payload that does not
// parse reads as an empty object.
TransactionQueue::Entry entryOfRow(sqlite3_stmt* row)
{
    TransactionQueue::Entry entry;
    entry.seq = sqlite3_column_int64(row, 0);
    entry.action = columnText(row, 1);
    entry.payload = nlohmann::json::parse(columnText(row, 2), nullptr, false);
    if (entry.payload.is_discarded()) {
        entry.payload = nlohmann::json::object();
    }
    entry.attempts = static_cast<uint32_t>(sqlite3_column_int64(row, 3));
    return entry;
}

}  // namespace

void TransactionQueue::StatementFinalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

sqlite3_stmt* TransactionQueue::cached(CachedStatement& slot, const char* sql)
{
    if (!slot) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return nullptr;
        }
        slot.reset(statement);
    }
    sqlite3_reset(slot.get());
    sqlite3_clear_bindings(slot.get());
    return slot.get();
}

TransactionQueue::~TransactionQueue()
{
    close();
}

bool TransactionQueue::exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TransactionQueue::open(const std::string& path, size_t capacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr) {
        return false;
    }
    makeParent(path);
    // Created owner-only before SQLite opens it: the messages carry card tokens.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
    // Every commit is on disk when it returns (FULL: the journal is synced at each commit), so
    // a message queued survives a power loss. A small page cache: the queue lives on disk, and
    // memory must stay flat however long the central system is away.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("PRAGMA cache_size=-256") ||
        !exec("CREATE TABLE IF NOT EXISTS transaction_fifo (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
              "action TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0)") ||
        !exec("CREATE TABLE IF NOT EXISTS open_transactions (connector INTEGER PRIMARY KEY, "
              "transaction_id INTEGER NOT NULL, id_tag TEXT NOT NULL, meter INTEGER NOT NULL, "
              "stamp TEXT NOT NULL)") ||
        !exec("CREATE TABLE IF NOT EXISTS open_events (transaction_id TEXT PRIMARY KEY, run TEXT NOT NULL, "
              "record TEXT NOT NULL)")) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    m_capacity = capacity == 0 ? kCapacity : capacity;
    // front() trusts the count: a queue that cannot be counted is not opened.
    if (!countLocked()) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    m_retired.clear();
    m_retiredThrough = 0;
    forgetRecentLocked();
    if (m_count == 0) {
        rearmRecentLocked();
    }
    // The hook takes over from SQLite's automatic checkpoint (same threshold), which would run
    // inside whichever commit crosses it. Without a connection of its own the checkpoint stays
    // inside the commit.
    // It reads the schema once so that it knows the file is in WAL mode.
    if (sqlite3_open_v2(path.c_str(), &m_checkpointDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(m_checkpointDb, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(m_checkpointDb);
        m_checkpointDb = nullptr;
    }
    sqlite3_wal_hook(m_db, &TransactionQueue::journalHook, this);
    {
        std::lock_guard<std::mutex> house(m_houseMutex);
        m_houseStop = false;
        m_deleteDue = false;
        m_checkpointDue = false;
    }
    m_housekeeper = std::thread([this] { housekeepingLoop(); });
    return true;
}

int TransactionQueue::journalHook(void* self, sqlite3* db, const char* name, int pages)
{
    if (pages < kCheckpointPages) {
        return SQLITE_OK;
    }
    auto* queue = static_cast<TransactionQueue*>(self);
    if (queue->m_checkpointDb != nullptr) {
        queue->wakeHousekeeping(true);
    } else {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

void TransactionQueue::wakeHousekeeping(bool checkpoint)
{
    {
        std::lock_guard<std::mutex> house(m_houseMutex);
        m_deleteDue = m_deleteDue || !checkpoint;
        m_checkpointDue = m_checkpointDue || checkpoint;
    }
    m_houseCv.notify_one();
}

void TransactionQueue::housekeepingLoop()
{
    pthread_setname_np(pthread_self(), "Ocpp-Queue");
    for (;;) {
        bool stop;
        bool checkpoint;
        {
            std::unique_lock<std::mutex> house(m_houseMutex);
            m_houseCv.wait_for(house, kHousekeepingWait,
                               [this] { return m_houseStop || m_deleteDue || m_checkpointDue; });
            stop = m_houseStop;
            checkpoint = m_checkpointDue;
            m_deleteDue = false;
            m_checkpointDue = false;
        }
        {
            // Also after a quiet wait: a deletion that failed is tried again.
            std::lock_guard<std::mutex> lock(m_mutex);
            deleteRetiredLocked();
        }
        if (checkpoint) {
            // Passive: it copies what no reader still needs and never waits for the writers.
            sqlite3_wal_checkpoint_v2(m_checkpointDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        if (stop) {
            return;
        }
    }
}

void TransactionQueue::stopHousekeeping()
{
    {
        std::lock_guard<std::mutex> house(m_houseMutex);
        m_houseStop = true;
    }
    m_houseCv.notify_one();
    if (m_housekeeper.joinable()) {
        m_housekeeper.join();
    }
}

bool TransactionQueue::deleteRetiredLocked()
{
    if (m_db == nullptr || m_retired.empty()) {
        return true;
    }
    sqlite3_stmt* drop = cached(m_popStatement, "DELETE FROM transaction_fifo WHERE seq = ?1");
    if (drop == nullptr || !beginLocked()) {
        return false;
    }
    size_t deleted = 0;
    bool ok = true;
    for (const int64_t seq : m_retired) {
        sqlite3_reset(drop);
        sqlite3_bind_int64(drop, 1, seq);
        ok = ok && sqlite3_step(drop) == SQLITE_DONE;
        deleted += ok && sqlite3_changes(m_db) == 1 ? 1 : 0;
    }
    sqlite3_reset(drop);
    if (!ok) {
        exec("ROLLBACK");
        return false;
    }
    if (!commitLocked()) {
        return false;  // counted again; the messages stay retired for the next try
    }
    m_count -= std::min(m_count, deleted);
    m_retired.clear();
    return true;
}

bool TransactionQueue::countLocked()
{
    Statement count = prepare(m_db, "SELECT COUNT(*) FROM transaction_fifo");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
        return false;
    }
    m_count = static_cast<size_t>(sqlite3_column_int64(count.get(), 0));
    Statement newest = prepare(m_db, "SELECT COALESCE(MAX(seq), 0) FROM transaction_fifo");
    if (newest && sqlite3_step(newest.get()) == SQLITE_ROW) {
        m_newestSeq = std::max(m_newestSeq, static_cast<int64_t>(sqlite3_column_int64(newest.get(), 0)));
    }
    return true;
}

int64_t TransactionQueue::newestSeq()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newestSeq;
}

bool TransactionQueue::stepCached(CachedStatement& slot, const char* sql)
{
    sqlite3_stmt* statement = cached(slot, sql);
    const bool done = statement != nullptr && sqlite3_step(statement) == SQLITE_DONE;
    if (statement != nullptr) {
        sqlite3_reset(statement);
    }
    return done;
}

bool TransactionQueue::beginLocked()
{
    return stepCached(m_beginStatement, "BEGIN");
}

bool TransactionQueue::commitLocked()
{
    if (stepCached(m_commitStatement, "COMMIT")) {
        return true;
    }
    LOG_ERROR("OCPP: the transaction queue could not commit: {}", sqlite3_errmsg(m_db));
    rollbackLocked();
    return false;
}

void TransactionQueue::rollbackLocked()
{
    if (sqlite3_get_autocommit(m_db) == 0) {
        exec("ROLLBACK");
    }
    if (!countLocked()) {
        LOG_ERROR("OCPP: the transaction queue could not count its messages again");
    }
    forgetRecentLocked();
}

void TransactionQueue::close()
{
    // Its last round deletes the retired messages.
    stopHousekeeping();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Statements go before their connection, which would not close with them open.
    m_frontStatement.reset();
    m_popStatement.reset();
    m_insertStatement.reset();
    m_trackStatement.reset();
    m_untrackStatement.reset();
    m_beginStatement.reset();
    m_commitStatement.reset();
    if (m_checkpointDb != nullptr) {
        sqlite3_close(m_checkpointDb);
        m_checkpointDb = nullptr;
    }
    if (m_db != nullptr) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    m_retired.clear();
    m_retiredThrough = 0;
    forgetRecentLocked();
}

void TransactionQueue::forgetRecentLocked()
{
    m_recent.clear();
    m_recentComplete = false;
}

void TransactionQueue::rearmRecentLocked()
{
    m_recent.clear();
    m_recentComplete = true;
}

int64_t TransactionQueue::push(const std::string& action, const nlohmann::json& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return 0;
    }
    return insertLocked(action, payload);
}

int64_t TransactionQueue::insertLocked(const std::string& action, const nlohmann::json& payload)
{
    sqlite3_stmt* insert = cached(m_insertStatement, "INSERT INTO transaction_fifo (action, payload) VALUES (?1, ?2)");
    if (insert == nullptr) {
        return 0;
    }
    // Text that is not UTF-8 is stored replaced: the copy in memory would then differ from
    // what the file gives back.
    std::string text;
    bool sameAsFile = true;
    try {
        text = payload.dump();
    } catch (const nlohmann::json::type_error&) {
        text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        sameAsFile = false;
    }
    bindText(insert, 1, action);
    bindText(insert, 2, text);
    const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    if (!inserted) {
        return 0;
    }
    const int64_t seq = sqlite3_last_insert_rowid(m_db);
    ++m_count;
    m_newestSeq = std::max(m_newestSeq, seq);
    if (m_recentComplete && sameAsFile && m_recent.size() < kRecentEntries) {
        m_recent.push_back(Entry{seq, action, payload, 0, std::make_shared<const std::string>(std::move(text))});
    } else {
        forgetRecentLocked();
    }
    if (m_count - std::min(m_count, m_retired.size()) > m_capacity) {
        // Meter values are the least loss (1.6 MeterValues, 2.0.1 Updated events); a 1.6 start
        // or stop goes only when nothing else can, a 2.0.1 Started or Ended event never (its
        // transaction would be lost for the CSMS). The stored text is compact JSON with its
        // keys in order, so an Updated event carries exactly the text ?3. Retired messages are
        // the housekeeper's to delete.
        Statement drop = prepare(m_db,
                                 "DELETE FROM transaction_fifo WHERE seq = (SELECT seq FROM transaction_fifo "
                                 "WHERE seq > ?2 AND (action <> ?4 OR instr(payload, ?3) > 0) "
                                 "ORDER BY (action = ?1 OR action = ?4) DESC, seq ASC LIMIT 1)");
        if (drop) {
            bindText(drop.get(), 1, "MeterValues");
            sqlite3_bind_int64(drop.get(), 2, m_retiredThrough);
            bindText(drop.get(), 3, "\"eventType\":\"Updated\"");
            bindText(drop.get(), 4, "TransactionEvent");
            if (sqlite3_step(drop.get()) == SQLITE_DONE && sqlite3_changes(m_db) == 1) {
                --m_count;
            }
            forgetRecentLocked();
        }
    }
    return seq;
}

std::optional<TransactionQueue::Entry> TransactionQueue::front()
{
    bool retired;
    std::optional<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        retired = !m_retired.empty();
        entry = frontLocked();
    }
    // Read past them: their deletion now runs beside the next CALL.
    if (retired) {
        wakeHousekeeping(false);
    }
    return entry;
}

std::optional<TransactionQueue::Entry> TransactionQueue::frontLocked()
{
    // The count is exact (counted at open, kept by every insert and delete): an empty queue
    // needs no read of the file.
    if (m_db == nullptr || m_count <= m_retired.size()) {
        return std::nullopt;
    }
    if (m_recentComplete && !m_recent.empty()) {
        return m_recent.front();
    }
    return readAfterLocked(m_retiredThrough);
}

std::optional<TransactionQueue::Entry> TransactionQueue::readAfterLocked(int64_t seq)
{
    sqlite3_stmt* select =
        cached(m_frontStatement,
               "SELECT seq, action, payload, attempts FROM transaction_fifo WHERE seq > ?1 ORDER BY seq ASC LIMIT 1");
    if (select == nullptr) {
        return std::nullopt;
    }
    sqlite3_bind_int64(select, 1, seq);
    if (sqlite3_step(select) != SQLITE_ROW) {
        sqlite3_reset(select);
        return std::nullopt;
    }
    Entry entry = entryOfRow(select);
    // Reset at once: a statement left mid-step would hold its read transaction open.
    sqlite3_reset(select);
    return entry;
}

std::optional<TransactionQueue::Entry> TransactionQueue::after(int64_t seq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || m_count <= m_retired.size()) {
        return std::nullopt;
    }
    if (!m_recentComplete) {
        return readAfterLocked(std::max(seq, m_retiredThrough));
    }
    const auto later = std::find_if(m_recent.begin(), m_recent.end(), [&](const Entry& e) { return e.seq > seq; });
    if (later == m_recent.end()) {
        return std::nullopt;
    }
    return *later;
}

void TransactionQueue::retire(int64_t seq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return;
    }
    m_retired.push_back(seq);
    m_retiredThrough = std::max(m_retiredThrough, seq);
    if (!m_recent.empty() && m_recent.front().seq == seq) {
        m_recent.pop_front();
    } else {
        forgetRecentLocked();
    }
    if (m_count <= m_retired.size()) {
        rearmRecentLocked();
    }
}

bool TransactionQueue::pop(int64_t seq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return false;
    }
    sqlite3_stmt* drop = cached(m_popStatement, "DELETE FROM transaction_fifo WHERE seq = ?1");
    if (drop == nullptr) {
        return false;
    }
    sqlite3_bind_int64(drop, 1, seq);
    const bool dropped = sqlite3_step(drop) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
    sqlite3_reset(drop);
    if (dropped && m_count > 0) {
        --m_count;
    }
    if (dropped) {
        const auto cached =
            std::find_if(m_recent.begin(), m_recent.end(), [&](const Entry& e) { return e.seq == seq; });
        if (cached != m_recent.end()) {
            m_recent.erase(cached);
        }
        if (m_count <= m_retired.size()) {
            rearmRecentLocked();
        }
    }
    return dropped;
}

uint32_t TransactionQueue::recordFailure(int64_t seq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return 0;
    }
    Statement update = prepare(m_db, "UPDATE transaction_fifo SET attempts = attempts + 1 WHERE seq = ?1");
    Statement select = prepare(m_db, "SELECT attempts FROM transaction_fifo WHERE seq = ?1");
    if (!update || !select) {
        return 0;
    }
    sqlite3_bind_int64(update.get(), 1, seq);
    sqlite3_step(update.get());
    sqlite3_bind_int64(select.get(), 1, seq);
    const uint32_t failures =
        sqlite3_step(select.get()) == SQLITE_ROW ? static_cast<uint32_t>(sqlite3_column_int64(select.get(), 0)) : 0;
    for (Entry& cached : m_recent) {
        if (cached.seq == seq) {
            cached.attempts = failures;
        }
    }
    return failures;
}

size_t TransactionQueue::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return 0;
    }
    return m_count - std::min(m_count, m_retired.size());
}

bool TransactionQueue::dropLocked(int64_t seq, const std::string& needle,
                                  const std::function<bool(const Entry&)>& follows, std::vector<Entry>& dropped,
                                  size_t& deleted)
{
    // Later messages only: a follower is never queued before what it follows.
    Statement select = prepare(m_db,
                               "SELECT seq, action, payload, attempts FROM transaction_fifo WHERE seq > ?1 AND "
                               "instr(payload, ?2) > 0 ORDER BY seq ASC");
    sqlite3_stmt* drop = cached(m_popStatement, "DELETE FROM transaction_fifo WHERE seq = ?1");
    if (!select || drop == nullptr) {
        return false;
    }
    sqlite3_bind_int64(select.get(), 1, std::max(seq, m_retiredThrough));
    bindText(select.get(), 2, needle);
    std::vector<int64_t> doomed{seq};
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        Entry entry = entryOfRow(select.get());
        if (entry.payload.is_object() && follows(entry)) {
            doomed.push_back(entry.seq);
            dropped.push_back(std::move(entry));
        }
    }
    sqlite3_reset(select.get());
    for (const int64_t each : doomed) {
        sqlite3_reset(drop);
        sqlite3_bind_int64(drop, 1, each);
        if (sqlite3_step(drop) != SQLITE_DONE) {
            sqlite3_reset(drop);
            return false;
        }
        deleted += static_cast<size_t>(sqlite3_changes(m_db));
    }
    sqlite3_reset(drop);
    return true;
}

bool TransactionQueue::commitDropLocked(size_t deleted)
{
    if (!commitLocked()) {
        return false;  // rolled back and counted again
    }
    m_count -= std::min(m_count, deleted);
    // The copy in memory may hold some of them: read from the file until the queue is empty.
    forgetRecentLocked();
    if (m_count <= m_retired.size()) {
        rearmRecentLocked();
    }
    return true;
}

std::optional<std::vector<TransactionQueue::Entry>> TransactionQueue::dropStart(int64_t startSeq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || !beginLocked()) {
        return std::nullopt;
    }
    const int64_t localId = -startSeq;
    std::vector<Entry> dropped;
    size_t deleted = 0;
    Statement forget = prepare(m_db, "DELETE FROM open_transactions WHERE transaction_id = ?1");
    bool ok = static_cast<bool>(forget) &&
              dropLocked(
                  startSeq, "\"transactionId\":" + std::to_string(localId),
                  [&](const Entry& entry) { return integerTransactionId(entry.payload) == localId; }, dropped, deleted);
    if (ok) {
        sqlite3_bind_int64(forget.get(), 1, localId);
        ok = sqlite3_step(forget.get()) == SQLITE_DONE;
    }
    if (!ok) {
        LOG_ERROR("OCPP: the transaction queue could not drop a start: {}", sqlite3_errmsg(m_db));
        rollbackLocked();
        return std::nullopt;
    }
    if (!commitDropLocked(deleted)) {
        return std::nullopt;
    }
    return dropped;
}

std::optional<std::vector<TransactionQueue::Entry>> TransactionQueue::dropEvents(int64_t seq,
                                                                                 const std::string& transactionId,
                                                                                 const std::string& run,
                                                                                 const nlohmann::json& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || !beginLocked()) {
        return std::nullopt;
    }
    std::vector<Entry> dropped;
    size_t deleted = 0;
    const bool ok = dropLocked(
                        seq, "\"transactionId\":" + nlohmann::json(transactionId).dump(),
                        [&](const Entry& entry) {
                            const auto info = entry.payload.find("transactionInfo");
                            return entry.action == "TransactionEvent" && info != entry.payload.end() &&
                                   info->is_object() && info->value("transactionId", "") == transactionId;
                        },
                        dropped, deleted) &&
                    trackLocked(transactionId, run, record);
    if (!ok) {
        LOG_ERROR("OCPP: the transaction queue could not drop the events of {}: {}", transactionId,
                  sqlite3_errmsg(m_db));
        rollbackLocked();
        return std::nullopt;
    }
    if (!commitDropLocked(deleted)) {
        return std::nullopt;
    }
    return dropped;
}

std::optional<size_t> TransactionQueue::rewriteTransactionId(int64_t from, int64_t to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return std::nullopt;
    }
    Statement select = prepare(m_db, "SELECT seq, payload FROM transaction_fifo ORDER BY seq ASC");
    Statement update = prepare(m_db, "UPDATE transaction_fifo SET payload = ?1 WHERE seq = ?2");
    Statement open = prepare(m_db, "UPDATE open_transactions SET transaction_id = ?1 WHERE transaction_id = ?2");
    if (!select || !update || !open) {
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, std::string>> changed;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        nlohmann::json payload = nlohmann::json::parse(columnText(select.get(), 1), nullptr, false);
        if (!payload.is_object()) {
            continue;
        }
        if (integerTransactionId(payload) == from) {
            payload["transactionId"] = to;
            changed.emplace_back(sqlite3_column_int64(select.get(), 0), payload.dump());
        }
    }
    sqlite3_reset(select.get());
    if (!beginLocked()) {
        return std::nullopt;
    }
    bool ok = true;
    for (const auto& [seq, text] : changed) {
        sqlite3_reset(update.get());
        bindText(update.get(), 1, text);
        sqlite3_bind_int64(update.get(), 2, seq);
        ok = ok && sqlite3_step(update.get()) == SQLITE_DONE;
    }
    sqlite3_bind_int64(open.get(), 1, to);
    sqlite3_bind_int64(open.get(), 2, from);
    ok = ok && sqlite3_step(open.get()) == SQLITE_DONE;
    if (!ok) {
        exec("ROLLBACK");
        return std::nullopt;
    }
    if (!commitLocked()) {
        return std::nullopt;
    }
    if (!changed.empty()) {
        forgetRecentLocked();  // read from the file until the queue is empty again
    }
    return changed.size();
}

bool TransactionQueue::recordOpen(const OpenTransaction& transaction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return false;
    }
    Statement upsert = prepare(m_db,
                               "INSERT OR REPLACE INTO open_transactions (connector, transaction_id, id_tag, meter, "
                               "stamp) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!upsert) {
        return false;
    }
    sqlite3_bind_int64(upsert.get(), 1, transaction.connectorId);
    sqlite3_bind_int64(upsert.get(), 2, transaction.transactionId);
    bindText(upsert.get(), 3, transaction.idTag);
    sqlite3_bind_int64(upsert.get(), 4, transaction.meterWh);
    bindText(upsert.get(), 5, transaction.timestamp);
    return sqlite3_step(upsert.get()) == SQLITE_DONE;
}

bool TransactionQueue::updateOpenMeter(unsigned int connectorId, int64_t meterWh, const std::string& timestamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return false;
    }
    Statement update = prepare(m_db, "UPDATE open_transactions SET meter = ?1, stamp = ?2 WHERE connector = ?3");
    if (!update) {
        return false;
    }
    sqlite3_bind_int64(update.get(), 1, meterWh);
    bindText(update.get(), 2, timestamp);
    sqlite3_bind_int64(update.get(), 3, connectorId);
    return sqlite3_step(update.get()) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

int64_t TransactionQueue::closeOpen(unsigned int connectorId, const std::string& action, const nlohmann::json& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || !beginLocked()) {
        return 0;
    }
    Statement drop = prepare(m_db, "DELETE FROM open_transactions WHERE connector = ?1");
    bool ok = static_cast<bool>(drop);
    if (ok) {
        sqlite3_bind_int64(drop.get(), 1, connectorId);
        ok = sqlite3_step(drop.get()) == SQLITE_DONE;
    }
    int64_t seq = ok ? -1 : 0;
    if (ok && !action.empty()) {
        seq = insertLocked(action, payload);
        ok = seq != 0;
    }
    if (!ok) {
        exec("ROLLBACK");
        return 0;
    }
    return commitLocked() ? seq : 0;
}

std::vector<TransactionQueue::OpenTransaction> TransactionQueue::openTransactions()
{
    std::vector<OpenTransaction> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return out;
    }
    Statement select = prepare(m_db,
                               "SELECT connector, transaction_id, id_tag, meter, stamp FROM open_transactions "
                               "ORDER BY connector ASC");
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        OpenTransaction t;
        t.connectorId = static_cast<unsigned int>(sqlite3_column_int64(select.get(), 0));
        t.transactionId = sqlite3_column_int64(select.get(), 1);
        t.idTag = columnText(select.get(), 2);
        t.meterWh = sqlite3_column_int64(select.get(), 3);
        t.timestamp = columnText(select.get(), 4);
        out.push_back(std::move(t));
    }
    return out;
}

bool TransactionQueue::trackLocked(const std::string& transactionId, const std::string& run,
                                   const nlohmann::json& record)
{
    sqlite3_stmt* change =
        record.is_null()
            ? cached(m_untrackStatement, "DELETE FROM open_events WHERE transaction_id = ?1")
            : cached(m_trackStatement,
                     "INSERT OR REPLACE INTO open_events (transaction_id, run, record) VALUES (?1, ?2, ?3)");
    if (change == nullptr) {
        return false;
    }
    bindText(change, 1, transactionId);
    if (!record.is_null()) {
        bindText(change, 2, run);
        bindText(change, 3, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    const bool done = sqlite3_step(change) == SQLITE_DONE;
    sqlite3_reset(change);
    return done;
}

int64_t TransactionQueue::pushTracked(const std::string& action, const nlohmann::json& payload,
                                      const std::string& transactionId, const std::string& run,
                                      const nlohmann::json& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || !beginLocked()) {
        return 0;
    }
    int64_t seq = trackLocked(transactionId, run, record) ? -1 : 0;
    if (seq != 0 && !action.empty()) {
        seq = insertLocked(action, payload);
    }
    if (seq == 0) {
        exec("ROLLBACK");
        return 0;
    }
    return commitLocked() ? seq : 0;
}

std::vector<int64_t> TransactionQueue::pushTrackedBatch(const std::vector<TrackedMessage>& messages,
                                                        const std::string& run)
{
    std::vector<int64_t> seqs;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (messages.empty() || m_db == nullptr || !beginLocked()) {
        return seqs;
    }
    seqs.reserve(messages.size());
    for (const TrackedMessage& message : messages) {
        const int64_t seq =
            trackLocked(message.transactionId, run, message.record) ? insertLocked(message.action, message.payload) : 0;
        if (seq == 0) {
            // The ones before it are in the copy in memory and counted: both go with the rollback.
            LOG_ERROR("OCPP: the transaction queue could not store a message: {}", sqlite3_errmsg(m_db));
            rollbackLocked();
            return {};
        }
        seqs.push_back(seq);
    }
    if (!commitLocked()) {
        return {};
    }
    return seqs;
}

std::vector<TransactionQueue::OpenEvent> TransactionQueue::openEvents()
{
    std::vector<OpenEvent> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return out;
    }
    Statement select = prepare(m_db, "SELECT transaction_id, run, record FROM open_events ORDER BY transaction_id");
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        OpenEvent e;
        e.transactionId = columnText(select.get(), 0);
        e.run = columnText(select.get(), 1);
        e.record = nlohmann::json::parse(columnText(select.get(), 2), nullptr, false);
        if (!e.record.is_object()) {
            e.record = nlohmann::json::object();
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<int64_t> integerTransactionId(const nlohmann::json& payload)
{
    const auto id = payload.find("transactionId");
    if (id == payload.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    return id->get<int64_t>();
}

std::string describeMessages(const std::vector<TransactionQueue::Entry>& entries)
{
    std::vector<std::pair<std::string, size_t>> counts;
    for (const TransactionQueue::Entry& entry : entries) {
        const auto known =
            std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == entry.action; });
        if (known != counts.end()) {
            ++known->second;
        } else {
            counts.emplace_back(entry.action, 1);
        }
    }
    if (counts.empty()) {
        return "no other message";
    }
    std::string text;
    for (const auto& [action, count] : counts) {
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + action;
    }
    return text;
}

}  // namespace ocpp::chargepoint
