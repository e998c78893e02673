#include "ocpp/chargepoint/security_log.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "ocpp/chargepoint/sqlite_statement.h"

namespace ocpp::chargepoint {

namespace {

using sqlite::bindText;
using sqlite::columnText;
using sqlite::prepare;
using sqlite::Statement;

// Writes `text` to `path` whole: a reader sees the old file or the new one, never a part.
bool writeWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

SecurityLog::~SecurityLog()
{
    close();
}

bool SecurityLog::exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SecurityLog::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr) {
        return false;
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = path.substr(0, slash);
        ::mkdir(dir.c_str(), 0700);
        ::chmod(dir.c_str(), 0700);
    }
    // Created owner-only before SQLite opens it: the events tell of the station's defences.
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
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA cache_size=-64") ||
        !exec("CREATE TABLE IF NOT EXISTS security_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
              "type TEXT NOT NULL, tech_info TEXT NOT NULL, at_ms INTEGER NOT NULL, "
              "pending INTEGER NOT NULL)")) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    Statement count = prepare(m_db, "SELECT COUNT(*) FROM security_log");
    m_count = count && sqlite3_step(count.get()) == SQLITE_ROW
                  ? static_cast<size_t>(sqlite3_column_int64(count.get(), 0))
                  : 0;
    return true;
}

void SecurityLog::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

int64_t SecurityLog::record(const std::string& type, const std::string& techInfo, const ocpp::types::DateTime& at,
                            bool notify, size_t cap)
{
    cap = std::min(cap, kMaxEntries);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr || cap == 0) {
        return 0;
    }
    Statement insert =
        prepare(m_db, "INSERT INTO security_log (type, tech_info, at_ms, pending) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) {
        return 0;
    }
    bindText(insert.get(), 1, type);
    bindText(insert.get(), 2, techInfo);
    sqlite3_bind_int64(insert.get(), 3, at.millis());
    sqlite3_bind_int(insert.get(), 4, notify ? 1 : 0);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        return 0;
    }
    const int64_t seq = sqlite3_last_insert_rowid(m_db);
    ++m_count;
    if (m_count > cap) {
        // The oldest go first; rows only ever leave from that end.
        Statement drop = prepare(
            m_db, "DELETE FROM security_log WHERE seq IN (SELECT seq FROM security_log ORDER BY seq ASC LIMIT ?1)");
        if (drop) {
            sqlite3_bind_int64(drop.get(), 1, static_cast<int64_t>(m_count - cap));
            if (sqlite3_step(drop.get()) == SQLITE_DONE) {
                m_count -= std::min(m_count, static_cast<size_t>(sqlite3_changes(m_db)));
            }
        }
    }
    return seq;
}

std::optional<SecurityLog::Event> SecurityLog::nextToNotify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return std::nullopt;
    }
    Statement select = prepare(
        m_db, "SELECT seq, type, tech_info, at_ms FROM security_log WHERE pending = 1 ORDER BY seq ASC LIMIT 1");
    if (!select || sqlite3_step(select.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    Event event;
    event.seq = sqlite3_column_int64(select.get(), 0);
    event.type = columnText(select.get(), 1);
    event.techInfo = columnText(select.get(), 2);
    event.timestamp = ocpp::types::DateTime::fromMillis(sqlite3_column_int64(select.get(), 3));
    return event;
}

bool SecurityLog::markNotified(int64_t seq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        return false;
    }
    Statement update = prepare(m_db, "UPDATE security_log SET pending = 0 WHERE seq = ?1");
    if (!update) {
        return false;
    }
    sqlite3_bind_int64(update.get(), 1, seq);
    return sqlite3_step(update.get()) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

size_t SecurityLog::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_db != nullptr ? m_count : 0;
}

bool SecurityLog::exportTo(const std::string& path, const std::optional<ocpp::types::DateTime>& from,
                           const std::optional<ocpp::types::DateTime>& to)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_db == nullptr) {
            return false;
        }
        Statement select = prepare(m_db,
                                   "SELECT type, tech_info, at_ms FROM security_log WHERE at_ms >= ?1 AND at_ms <= ?2 "
                                   "ORDER BY seq ASC");
        if (!select) {
            return false;
        }
        sqlite3_bind_int64(select.get(), 1, from ? from->millis() : INT64_MIN);
        sqlite3_bind_int64(select.get(), 2, to ? to->millis() : INT64_MAX);
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            const nlohmann::json line{
                {"timestamp", ocpp::types::DateTime::fromMillis(sqlite3_column_int64(select.get(), 2)).str()},
                {"type", columnText(select.get(), 0)},
                {"techInfo", columnText(select.get(), 1)}};
            text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            text += '\n';
        }
    }
    return writeWhole(path, text);
}

}  // namespace ocpp::chargepoint
