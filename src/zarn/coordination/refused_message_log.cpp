#include "zarn/coordination/refused_message_log.h"

#include <utility>

#include "log/logging.h"
#include "stl/time.h"

namespace zarn::coordination {

namespace {

constexpr const char* kOtherPeers = "other connections";
constexpr long kFlushCheckMs = 1000;  // the ended minutes are looked for at most this often

}  // namespace

RefusedMessageLog::RefusedMessageLog(std::string tag, std::string what) : m_tag(std::move(tag)), m_what(std::move(what))
{
}

long RefusedMessageLog::nowMs()
{
    return stl::time::currentClock().monotonicNanos() / 1000000L;
}

void RefusedMessageLog::note(const std::string& peer, const std::string& line)
{
    note(peer, [&line]() -> const std::string& { return line; });
}

bool RefusedMessageLog::_firstOfIntervalLocked(const std::string& peer)
{
    const long now = nowMs();
    _flush(now);
    auto it = m_intervals.find(peer);
    if (it == m_intervals.end()) {
        const std::string key = m_intervals.size() < kMaxPeers ? peer : std::string(kOtherPeers);
        it = m_intervals.find(key);
        if (it == m_intervals.end()) {
            m_intervals.emplace(key, Interval{now, 0});
            return true;
        }
    }
    ++it->second.unlogged;
    return false;
}

void RefusedMessageLog::_warn(const std::string& line)
{
    LOG_WARN("{}", line);
}

void RefusedMessageLog::flushDue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    _flush(nowMs());
}

size_t RefusedMessageLog::peerCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_intervals.size();
}

void RefusedMessageLog::_flush(long now)
{
    if (m_lastFlushMs != 0 && now - m_lastFlushMs < kFlushCheckMs) {
        return;
    }
    m_lastFlushMs = now;
    for (auto it = m_intervals.begin(); it != m_intervals.end();) {
        if (now - it->second.startMs < kIntervalMs) {
            ++it;
            continue;
        }
        if (it->second.unlogged > 0) {
            LOG_WARN("{} {} more {} from {} refused in the last {} s", m_tag, it->second.unlogged, m_what, it->first,
                     (now - it->second.startMs) / 1000);
        }
        it = m_intervals.erase(it);
    }
}

}  // namespace zarn::coordination
