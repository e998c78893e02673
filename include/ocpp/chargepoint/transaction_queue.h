// The transaction messages waiting for the central system (1.6 StartTransaction,
// StopTransaction and transaction MeterValues, 2.0.1 TransactionEvent), on disk in SQLite so
// that they survive a restart and a power loss, and sent strictly in the order they were made.
// At most kCapacity wait: beyond it the oldest MeterValues go first, then the oldest message.
// The database folder is made 0700 and the file 0600; the journal is WAL.
//
// Lock: m_mutex guards the connection; a leaf lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace ocpp::chargepoint {

class TransactionQueue {
public:
    static constexpr size_t kCapacity = 10000;

    struct Entry {
        int64_t seq = 0;
        std::string action;
        nlohmann::json payload;
        uint32_t attempts = 0;  // failed sends so far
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
    std::optional<Entry> front();
    bool pop(int64_t seq);
    // Counts one failed send; returns the failures so far.
    uint32_t recordFailure(int64_t seq);
    size_t size();
    // Replaces "transactionId" `from` by `to` in every waiting message (a 1.6 start answered
    // after the station went on with a local id).
    size_t rewriteTransactionId(int64_t from, int64_t to);

private:
    bool exec(const char* sql);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    size_t m_capacity = kCapacity;
    size_t m_count = 0;  // rows in the table, counted once at open
};

}  // namespace ocpp::chargepoint
