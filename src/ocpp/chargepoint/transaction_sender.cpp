#include "ocpp/chargepoint/transaction_sender.h"

#include <algorithm>
#include <string>
#include <utility>

#include "log/logging.h"

namespace ocpp::chargepoint {

using namespace std::chrono;

namespace {

// How long an empty queue or a missing connection is waited on before looking again when no
// wake comes (a message queued elsewhere, an Accepted boot).
constexpr milliseconds kIdleWait{5000};
// The first wait before the link of a message left unanswered is looked at again, until the
// central system is heard on it or it ends; doubled after each look, up to kIdleWait (the pongs
// come every ping interval; a link without pings may stay silent for long).
constexpr milliseconds kVerdictWait{250};

// A StartTransaction's answer gives the id the messages after it carry (rewritten from the
// local one): nothing follows it before that answer was handled.
bool mayFollow(const TransactionQueue::Entry& entry)
{
    return entry.action != "StartTransaction";
}

// The local (negative) transaction id a message still carries, to be replaced by the central
// system's; 0 when it carries none.
int64_t localTransactionId(const TransactionQueue::Entry& entry)
{
    const std::optional<int64_t> id = integerTransactionId(entry.payload);
    return id && *id < 0 ? *id : 0;
}

// Why an attempt failed, for the log.
std::string failureText(const ocpp::rpc::CallOutcome& outcome, milliseconds timeout)
{
    if (outcome.status == ocpp::rpc::CallOutcome::Status::Timeout) {
        return "no answer within " + std::to_string(timeout.count()) + " ms while the central system was heard";
    }
    std::string text = "CALLERROR " + outcome.errorCode;
    if (!outcome.errorDescription.empty()) {
        text += " (" + outcome.errorDescription + ")";
    }
    return text;
}

}  // namespace

TransactionSender::TransactionSender(Session& session, TransactionQueue& queue, TransactionSenderHooks hooks,
                                     milliseconds callTimeout)
    : m_session(session), m_queue(queue), m_hooks(std::move(hooks)), m_callTimeout(callTimeout)
{
}

TransactionSender::~TransactionSender()
{
    stop();
}

void TransactionSender::start()
{
    if (m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { loop(); });
}

void TransactionSender::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TransactionSender::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_cv.notify_all();
    // A run in flight that found nothing to stage looks again.
    m_session.offerNext();
}

bool TransactionSender::waitUntil(steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, until, [this] { return m_stop || m_woken; });
    m_woken = false;
    return !m_stop;
}

bool TransactionSender::waitForNewLink(uint64_t link)
{
    while (m_session.linkNumber() == link) {
        if (!waitUntil(steady_clock::now() + kIdleWait)) {
            return false;
        }
    }
    return true;
}

TransactionSender::Verdict TransactionSender::awaitVerdict(uint64_t link, steady_clock::time_point sentAt)
{
    for (milliseconds wait = kVerdictWait;; wait = std::min(wait * 2, kIdleWait)) {
        // Heard first, the link after: what was heard came on this link when it still runs.
        const bool heard = m_session.heardSince(sentAt);
        if (m_session.linkNumber() != link || !m_session.connected()) {
            return Verdict::LinkEnded;
        }
        if (heard) {
            return Verdict::Heard;
        }
        if (!waitUntil(steady_clock::now() + wait)) {
            return Verdict::Stopped;
        }
    }
}

bool TransactionSender::giveUp(const TransactionQueue::Entry& entry, const std::string& why)
{
    const bool discarded = m_hooks.discard ? m_hooks.discard(entry) : m_queue.pop(entry.seq);
    if (!discarded) {
        // A message already gone (the oldest meter values make room for new messages) is out.
        const auto front = m_queue.front();
        if (front && front->seq == entry.seq) {
            return false;
        }
    }
    LOG_WARN("OCPP: {} {}", entry.action, why);
    if (m_hooks.dropped) {
        m_hooks.dropped(entry);
    }
    return true;
}

bool TransactionSender::stopping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

void TransactionSender::answeredOk(const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome& outcome)
{
    // Deleted beside the next CALL, not before it.
    m_queue.retire(entry.seq);
    if (m_hooks.answered) {
        m_hooks.answered(entry, outcome);
    }
}

void TransactionSender::loop()
{
    // A message given up that could not be taken out of the queue (its sequence number, and why
    // it was given up): never sent again, taken out once that succeeds.
    std::optional<std::pair<int64_t, std::string>> undiscarded;
    // Gives `entry` up; when it stays queued, waits the idle wait before it is tried again.
    // False on a stop.
    const auto abandon = [&](const TransactionQueue::Entry& entry, std::string why) {
        if (giveUp(entry, why)) {
            undiscarded.reset();
            return true;
        }
        if (!undiscarded || undiscarded->first != entry.seq) {
            LOG_ERROR(
                "OCPP: {} was given up but could not be taken out of the queue: it is not sent again, "
                "and taking it out is tried again in {} ms",
                entry.action, kIdleWait.count());
        }
        undiscarded.emplace(entry.seq, std::move(why));
        return waitUntil(steady_clock::now() + kIdleWait);
    };
    for (;;) {
        if (stopping()) {
            return;
        }
        const auto entry = m_queue.front();
        if (entry && undiscarded && undiscarded->first == entry->seq) {
            if (!abandon(*entry, undiscarded->second)) {
                return;
            }
            continue;
        }
        undiscarded.reset();  // it left the queue meanwhile
        if (!entry || !m_session.accepted()) {
            if (!waitUntil(steady_clock::now() + kIdleWait)) {
                return;
            }
            continue;
        }
        if (const int64_t localId = localTransactionId(*entry)) {
            // Its start left the queue unanswered: the central system never gave it an id.
            if (!abandon(*entry, "dropped unsent: it carries the local transaction id " + std::to_string(localId) +
                                     " of a start that was given up")) {
                return;
            }
            continue;
        }
        // The message in flight: the front one, which the run's first CALL reads throughout, then
        // each that followed it. And the one staged to follow it.
        const TransactionQueue::Entry* current = &*entry;
        std::optional<TransactionQueue::Entry> followed;
        std::optional<TransactionQueue::Entry> staged;
        const auto next = [&]() -> std::optional<ocpp::rpc::RpcClient::NextCall> {
            staged = stopping() || !mayFollow(*current) ? std::nullopt : m_queue.after(current->seq);
            if (!staged || localTransactionId(*staged) != 0) {
                staged.reset();
                return std::nullopt;
            }
            // With its stored text the payload itself is not needed there.
            return ocpp::rpc::RpcClient::NextCall{staged->action, staged->text ? nlohmann::json() : staged->payload,
                                                  staged->text};
        };
        const auto answered = [&](const ocpp::rpc::CallOutcome& outcome) {
            answeredOk(*current, outcome);
            followed = std::move(staged);
            current = &*followed;
        };
        const uint64_t link = m_session.linkNumber();
        const ocpp::rpc::CallOutcome outcome =
            m_session.callRun(entry->action, entry->payload, m_callTimeout, next, answered, entry->text);
        const TransactionQueue::Entry& last = *current;
        if (outcome.ok()) {
            answeredOk(last, outcome);
            continue;
        }
        if (outcome.status == ocpp::rpc::CallOutcome::Status::Refused) {
            // It breaks its schema: no attempt can ever send it.
            if (m_hooks.attemptFailed) {
                m_hooks.attemptFailed(last, outcome);
            }
            if (!abandon(last, "dropped unsent: it breaks its schema (" + outcome.errorDescription + ")")) {
                return;
            }
            continue;
        }
        if (outcome.status == ocpp::rpc::CallOutcome::Status::Timeout && !outcome.sent) {
            continue;  // its turn did not come in time: it never left
        }
        if (outcome.status == ocpp::rpc::CallOutcome::Status::Timeout) {
            // No answer: a failed attempt when the central system is heard on that link since the
            // message left (it answers pings, not the message); none when the link ended (the
            // pings notice a dead one), and then the message goes again on the next link.
            const Verdict verdict = awaitVerdict(link, outcome.sentAt);
            if (verdict == Verdict::Stopped) {
                return;
            }
            if (verdict == Verdict::LinkEnded) {
                LOG_INFO("OCPP: {} unanswered and its link ended: sent again on the next one, not an attempt",
                         last.action);
                if (!waitForNewLink(link)) {
                    return;
                }
                continue;
            }
        } else if (outcome.status != ocpp::rpc::CallOutcome::Status::CallError) {
            // No connection: not an attempt; the next Accepted boot wakes the sender.
            if (!waitUntil(steady_clock::now() + kIdleWait)) {
                return;
            }
            continue;
        }
        if (m_hooks.attemptFailed) {
            m_hooks.attemptFailed(last, outcome);
        }
        const uint32_t failures = m_queue.recordFailure(last.seq);
        const uint32_t attempts = m_hooks.attempts ? std::max<uint32_t>(m_hooks.attempts(), 1) : 1;
        const std::string why = failureText(outcome, m_callTimeout);
        if (failures >= attempts) {
            if (!abandon(last, "dropped after its last attempt (" + std::to_string(failures) + " of " +
                                   std::to_string(attempts) + "): " + why)) {
                return;
            }
            continue;
        }
        const seconds interval = m_hooks.retryInterval ? m_hooks.retryInterval() : seconds(0);
        const seconds gap = interval * std::min(failures, attempts);
        LOG_WARN("OCPP: {} attempt {} of {} failed: {}; sent again in {} s", last.action, failures, attempts, why,
                 gap.count());
        const auto until = steady_clock::now() + gap;
        // Only a stop ends this wait early: the gap between attempts is kept.
        for (;;) {
            if (!waitUntil(until)) {
                return;
            }
            if (steady_clock::now() >= until) {
                break;
            }
        }
    }
}

}  // namespace ocpp::chargepoint
