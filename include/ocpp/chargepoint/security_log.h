// The charge point's security log: the security events it met (its OCPP type, a technical text
// and when it happened), in SQLite beside the transaction queue so that it survives a restart.
// It is capped: beyond the cap given at each record the oldest events go, sent or not; a cap of 0
// keeps no log at all. The events still to be told to the central system wait in it, oldest
// first, until they are marked sent. The export writes the events of a time span to a file, one
// JSON object a line, for a GetLog of the security log.
//
// The database folder is made 0700 and the file 0600; the journal is WAL.
//
// Lock: m_mutex guards the connection; a leaf lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ocpp/types/date_time.h"

struct sqlite3;

namespace ocpp::chargepoint {

class SecurityLog {
public:
    // No cap that a setting gives keeps more than this many events.
    static constexpr size_t kMaxEntries = 100000;

    struct Event {
        int64_t seq = 0;
        std::string type;
        std::string techInfo;
        ocpp::types::DateTime timestamp;
    };

    SecurityLog() = default;
    ~SecurityLog();
    SecurityLog(const SecurityLog&) = delete;
    SecurityLog& operator=(const SecurityLog&) = delete;

    // Opens (creating) the log at `path`; false with nothing open when it cannot.
    bool open(const std::string& path);
    void close();

    // Records an event (`notify`: it waits to be sent) and keeps at most `cap` events (at most
    // kMaxEntries). Its sequence number, 0 when nothing was recorded (cap 0, no log open).
    int64_t record(const std::string& type, const std::string& techInfo, const ocpp::types::DateTime& at, bool notify,
                   size_t cap);
    // The oldest event still to be sent.
    std::optional<Event> nextToNotify();
    bool markNotified(int64_t seq);
    size_t size();

    // Writes the events from `from` to `to` (both included, either open) to `path`, whole (a
    // temporary name, then renamed; 0600): one line {"timestamp","type","techInfo"} each,
    // oldest first. False when the file could not be written.
    bool exportTo(const std::string& path, const std::optional<ocpp::types::DateTime>& from,
                  const std::optional<ocpp::types::DateTime>& to);

private:
    bool exec(const char* sql);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    size_t m_count = 0;  // rows in the table, counted once at open
};

}  // namespace ocpp::chargepoint
