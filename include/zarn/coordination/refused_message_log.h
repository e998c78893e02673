// The log of messages refused from one peer, summarised per peer and minute: the first refusal of
// a peer in a minute is logged with its reason as it happens, the others are only counted, and
// when the minute has ended one line gives their count. A peer sending thousands of bad messages
// therefore writes two lines a minute instead of one per message. The coordination service keeps
// one for the local WebSocket server's clients (per connection), the discovery server one for
// the senders of discovery frames (per address).
//
// Time comes from the process clock (stl::time::currentClock(), monotonic), so tests move it.
//
// Lock: m_lock (std::mutex) guards every member; lines are logged while it is held (the logger's
// sink lock is the only lock taken under it). Callers hold no lock of theirs.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace zarn::coordination {

class RefusedMessageLog {
public:
    static constexpr long kIntervalMs = 60000;
    // Connections counted one by one; refusals of further ones in the same minute are counted
    // together under "other connections", so memory stays flat under a sweep of addresses.
    static constexpr size_t kMaxPeers = 1024;

    // The summary line reads "<tag> <n> more <what> from <peer> refused in the last <s> s".
    explicit RefusedMessageLog(std::string tag = "[Coordination]", std::string what = "messages");

    // One refused message of `peer`; `line` is the warning that tells why (and names the peer).
    void note(const std::string& peer, const std::string& line);
    // The same with the warning built by `makeLine()` only when it is logged, so that a flood of
    // refusals formats no line per message. `makeLine` runs under m_lock and takes no lock.
    template <typename MakeLine, typename = std::enable_if_t<std::is_invocable_r_v<std::string, MakeLine&>>>
    void note(const std::string& peer, MakeLine&& makeLine)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (_firstOfIntervalLocked(peer)) {
            _warn(makeLine());
        }
    }
    // Writes the counts of the minutes that have ended and forgets those connections.
    void flushDue();
    size_t peerCount() const;

private:
    struct Interval {
        long startMs = 0;
        size_t unlogged = 0;
    };

    static long nowMs();
    // Counts a refusal of `peer`: true when it is the first of the peer's interval (to be logged).
    bool _firstOfIntervalLocked(const std::string& peer);
    static void _warn(const std::string& line);
    void _flush(long nowMs);

    const std::string m_tag;
    const std::string m_what;
    mutable std::mutex m_lock;
    long m_lastFlushMs = 0;
    std::map<std::string, Interval> m_intervals;
};

}  // namespace zarn::coordination
