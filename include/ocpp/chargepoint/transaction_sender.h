// Sends the waiting transaction messages of a TransactionQueue through a Session, oldest first
// and one at a time, once a boot was accepted. An attempt failed when the central system
// answers it with a CALLERROR (or a refusal in the answer's schema), or leaves it unanswered for
// the whole time-out while it is heard on that link (a frame or a pong after the message left):
// then the message is sent again after retryInterval times the failures so far, as a CALL of its
// own, and after `attempts` failures it is given up. A late answer to an earlier attempt is the
// RPC layer's to drop: only the answer to the attempt in flight counts. A message whose link
// ended before its answer is no failed attempt: it is sent again once a new link is registered.
// One whose send found no connection is not counted and waits for the next Accepted boot, one
// whose turn did not come within the session's wait for it is not counted either (it never
// left), and a message's time-out runs from when it left, not while it waited its turn; one
// refused unsent (it breaks its schema) is given up at once. A message given up leaves the queue
// through the owner's `discard` (with what depends on it: a start's later messages) or alone;
// one that could not be taken out (a write error) is not sent again: while it stays at the
// front, taking it out is tried again after each idle wait.
// A message that still carries a local (negative) transaction id when it reaches the front is
// never sent: its start was given up (a start's answer replaces the id before anything after
// it is read), and it is dropped. The owner calls wake() after queueing a message and after
// each Accepted boot; without one the queue is looked at every 5 s. While one message is in
// flight the next is staged with the connection, sent the moment a CALLRESULT comes; never one
// after a StartTransaction or one that still carries a local transaction id. Every failed
// attempt and every message given up is logged with its reason.
//
// Lock: m_mutex guards the stop and wake flags; it is never held while sending or reporting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "ocpp/chargepoint/session.h"
#include "ocpp/chargepoint/transaction_queue.h"

namespace ocpp::chargepoint {

struct TransactionSenderHooks {
    std::function<uint32_t()> attempts;                   // TransactionMessageAttempts (0 as 1)
    std::function<std::chrono::seconds()> retryInterval;  // TransactionMessageRetryInterval
    // The central system answered the message (Ok).
    std::function<void(const TransactionQueue::Entry&, const ocpp::rpc::CallOutcome&)> answered;
    // Takes a message given up out of the queue together with the waiting messages that depend
    // on it: false when it stays queued (nothing changed); empty: the message alone is popped.
    std::function<bool(const TransactionQueue::Entry&)> discard;
    // A message was given up (after `discard`).
    std::function<void(const TransactionQueue::Entry&)> dropped;
    // An attempt failed (a CALLERROR, no answer on a link that is heard, or the message breaks
    // its schema), before the wait for the next one or before `dropped`.
    std::function<void(const TransactionQueue::Entry&, const ocpp::rpc::CallOutcome&)> attemptFailed;
};

class TransactionSender {
public:
    TransactionSender(Session& session, TransactionQueue& queue, TransactionSenderHooks hooks,
                      std::chrono::milliseconds callTimeout);
    ~TransactionSender();
    TransactionSender(const TransactionSender&) = delete;
    TransactionSender& operator=(const TransactionSender&) = delete;

    void start();
    void stop();
    // A message was queued: look at the queue now.
    void wake();

private:
    void loop();
    bool stopping();
    // The message was answered Ok: retired, and the owner told.
    void answeredOk(const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome& outcome);
    // Waits until the session runs on another link than `link`; false on a stop.
    bool waitForNewLink(uint64_t link);
    enum class Verdict { Heard, LinkEnded, Stopped };
    // After a message sent at `sentAt` on `link` went unanswered: waits until the central system
    // is heard on that link after `sentAt`, or the link ends.
    Verdict awaitVerdict(uint64_t link, std::chrono::steady_clock::time_point sentAt);
    // Gives a message up: out of the queue (with what depends on it), logged with `why`; false
    // (logged, nothing reported) when it stays queued.
    bool giveUp(const TransactionQueue::Entry& entry, const std::string& why);
    // Waits until `until`, a wake or a stop; false on a stop.
    bool waitUntil(std::chrono::steady_clock::time_point until);

    Session& m_session;
    TransactionQueue& m_queue;
    TransactionSenderHooks m_hooks;
    std::chrono::milliseconds m_callTimeout;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_woken = false;
    std::thread m_thread;
};

}  // namespace ocpp::chargepoint
