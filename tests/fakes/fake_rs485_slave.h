// An RS-485 slave that records every call the bus makes into a journal shared by the slaves of
// one test, answers each step with a result the test chooses, and can run an action (an
// exchange on the wire, a check) inside its poll.
//
// Lock: the journal has its own mutex; a slave's chosen results and action are set before it is
// attached or while the bus does not step it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/board/rs485.h"
#include "stl/thread.h"

namespace zarn::test {

// Calls in the order the bus made them, as "<name>:<call>".
class SlaveJournal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }

    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries.size();
    }

    // Waits until the journal holds `count` entries (at most `timeoutMs`); the entries then.
    std::vector<std::string> waitFor(size_t count, long timeoutMs = 5000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_entries.size() >= count; });
        return m_entries;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class FakeRS485Slave : public stl::driver::board::RS485SlaveBase {
public:
    FakeRS485Slave(stl::driver::board::RS485& bus, long periodMs, SlaveJournal& journal, std::string name)
        : RS485SlaveBase(bus, stl::time::Millis(periodMs)), m_journal(journal), m_name(std::move(name))
    {
    }

    stl::ErrorE poll() override
    {
        m_journal.add(m_name + ":poll");
        if (pollAction) {
            pollAction(*this);
        }
        return pollResult;
    }
    stl::ErrorE configureHardware() override
    {
        m_journal.add(m_name + ":configure");
        return configureResult;
    }
    stl::ErrorE configureHardwarePreStep() override
    {
        m_journal.add(m_name + ":prestep");
        return preStepResult;
    }
    void deinitHardware() override { m_journal.add(m_name + ":deinit"); }
    void onDetached() override { m_journal.add(m_name + ":detached"); }

    const std::string& name() const { return m_name; }

    stl::ErrorE preStepResult = stl::ErrorE::Ok;
    stl::ErrorE configureResult = stl::ErrorE::Ok;
    stl::ErrorE pollResult = stl::ErrorE::Ok;
    std::function<void(FakeRS485Slave&)> pollAction;

private:
    SlaveJournal& m_journal;
    std::string m_name;
};

// A slave that is never due: used to find out how far the bus worker has got.
class ProbeSlave final : public stl::driver::board::RS485SlaveBase {
public:
    explicit ProbeSlave(stl::driver::board::RS485& bus) : RS485SlaveBase(bus, stl::time::Millis(3600L * 1000L)) {}
    stl::ErrorE poll() override { return stl::ErrorE::Ok; }
};

// Returns once the bus worker has completed a whole pass that began after the call (true), or
// after the time-out (false). A probe marked for detach is detached at the top of the next pass,
// a second probe at the top of the pass after that, so the pass between them is complete.
inline bool waitForFullPass(stl::driver::board::RS485& bus, long timeoutMs = 5000)
{
    for (int i = 0; i < 2; ++i) {
        ProbeSlave probe(bus);
        bus.attachSlave(&probe);
        if (!bus.detachSlaveAndWait(&probe, timeoutMs)) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::test
