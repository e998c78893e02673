#include "stl/runnable.h"

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/timer.h"

#include <algorithm>
#include <chrono>

namespace stl {

namespace {

constexpr long kStopPollMs = 50;         // stop polls the running flag at this period
constexpr long kStartTimeoutMs = 10000;  // a worker that has not entered by then is fatal
constexpr long kStartPollMs = 10;        // start polls the entered flag at this period

const char* displayName(const String& name)
{
    return name.empty() ? "<unnamed>" : name.c_str();
}

}  // namespace

RunnableBase::RunnableBase(String name) : m_name(std::move(name))
{
}

RunnableBase::~RunnableBase()
{
    const RunStatePtr state = currentState();
    if (state && state->started.load() && m_thread.joinable()) {
        state->params.stopRequested.store(true);
        if (waitForStop(kStopTimeoutMs)) {
            m_thread.join();
        } else {
            LOG_WARN("RunnableBase destructor: thread {} did not stop in time, detaching", displayName(m_name));
            m_thread.detach();
        }
        state->started.store(false);
    }
}

RunnableBase::RunStatePtr RunnableBase::currentState() const
{
    return std::atomic_load(&m_state);
}

void RunnableBase::publishState(RunStatePtr state)
{
    std::atomic_store(&m_state, std::move(state));
}

bool RunnableBase::running() const
{
    const RunStatePtr state = currentState();
    return state && state->running.load();
}

bool RunnableBase::waitForStop(long ms)
{
    const RunStatePtr state = currentState();
    // The limit is a deadline on the real monotonic clock rather than a count of polls, so a
    // loaded machine that oversleeps does not stretch it; a test clock does not move it either.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (state && state->running.load()) {
        const long leftMs = static_cast<long>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (leftMs <= 0) {
            break;
        }
        thread::sleepFor(std::min(kStopPollMs, leftMs));
    }
    return !(state && state->running.load());
}

void RunnableBase::stop()
{
    stopWithTimeout(kStopTimeoutMs);
}

void RunnableBase::stopWithTimeout(long ms)
{
    LOG_INFO("Stopping thread {}...", displayName(m_name));
    const RunStatePtr state = currentState();
    if (!state || !state->started.load()) {
        LOG_DEBUG("Thread {} is not joinable", displayName(m_name));
        return;
    }
    state->params.stopRequested.store(true);
    if (waitForStop(ms)) {
        m_thread.join();
        state->started.store(false);
        state->params.stopRequested.store(false);
        LOG_INFO("Thread {} stopped successfully", displayName(m_name));
        return;
    }
    LOG_WARN("Thread {} did not stop within {}ms", displayName(m_name), ms);
    if (m_thread.joinable()) {
        LOG_WARN("Detaching thread {} to avoid deadlock", displayName(m_name));
        m_thread.detach();
    }
    // The detached worker keeps its state (its stop request stays raised); the runnable forgets
    // it, so it reads as stopped and may be started again once that worker has left.
    m_detached = state;
    publishState(nullptr);
}

RunnableBase::RunStatePtr RunnableBase::prepareStart(bool functionSet)
{
    const RunStatePtr current = currentState();
    stl::_Assert(functionSet, "thread", __LINE__);
    stl::_Assert(!(current && current->started.load()), "thread", __LINE__);
    stl::_Assert(!(current && current->running.load()), "thread", __LINE__);

    if (m_detached) {
        if (m_detached->running.load()) {
            // Two workers of one object would share the service state behind it.
            LOG_ERROR("Thread {} cannot be started: its detached worker still runs", displayName(m_name));
            return nullptr;
        }
        m_detached.reset();
    }

    // A fresh state: entered and the stop request start lowered.
    RunStatePtr state = std::make_shared<RunState>(m_name);
    publishState(state);
    return state;
}

void RunnableBase::completeStart(Thread&& thread, const RunStatePtr& state)
{
    m_thread = std::move(thread);
    LOG_INFO("Thread {} created!", displayName(m_name));

    timer::Countdown timeout{time::Millis(kStartTimeoutMs)};
    timeout.reset();
    while (!state->entered.load()) {
        timeout.check();
        if (timeout.expired()) {
            LOG_ERROR("Thread {} cannot be started (timeout)!", displayName(m_name));
            stl::_Assert(false, "thread", __LINE__);
        }
        thread::sleepFor(kStartPollMs);
    }
}

void RunnableBase::failStart(const RunStatePtr& state)
{
    LOG_CRITICAL("Thread {} cannot be started!", displayName(m_name));
    state->started.store(false);
    stl::_Assert(false, "thread", __LINE__);
    // _Assert(false) ends the process; this keeps the promise of [[noreturn]] if a test hook
    // returned from it.
    proces::terminate(-1);
}

void RunnableBase::workerBegin(RunState* state, bool functionSet)
{
    LOG_INFO("Thread {} started!", state != nullptr ? displayName(state->name) : "<unnamed>");
    stl::_Assert(state != nullptr, "thread", __LINE__);
    stl::_Assert(functionSet, "thread", __LINE__);
    // Started and running are raised before entered, so that start() returns only once the
    // runnable counts as started: a stop() right after start() then finds the worker.
    state->started.store(true);
    state->running.store(true);
    state->entered.store(true);
}

void RunnableBase::workerStdException(const RunState& state, const std::exception& error)
{
    LOG_CRITICAL("Thread {} std exception occured: {}", displayName(state.name), error.what());
}

void RunnableBase::workerUnknownException(const RunState& state)
{
    LOG_CRITICAL("Thread {} exception occured!", displayName(state.name));
}

void RunnableBase::workerEnd(RunState& state)
{
    LOG_INFO("Thread \"{}\" stopped.", displayName(state.name));
    state.running.store(false);
}

}  // namespace stl
