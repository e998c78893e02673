#include "fakes/fake_gpio_chip.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace zarn::test {

using stl::driver::board::GPIODirE;
using stl::driver::board::GPIOEdgeE;
using stl::driver::board::GPIOEdgeEvent;
using stl::driver::board::GPIOEventTypeE;
using stl::driver::board::GPIOLineSettings;
using stl::driver::board::IGPIOChip;
using stl::driver::board::IGPIOLineRequest;

struct FakeGPIOChip::State {
    struct Line {
        bool requested = false;
        std::string consumer;
        std::vector<GPIOLineSettings> history;
        std::vector<bool> writes;
        std::vector<int> readCounts;
        int failedReads = 0;
        bool contactClosed = false;
        std::deque<uint32_t> events;
        int wakeUps = 0;  // wake-ups of the line's wait not yet taken
    };

    mutable std::mutex mutex;
    std::condition_variable eventsChanged;
    unsigned int lineCount = 0;
    std::string openedPath;
    int openCount = 0;
    int openError = 0;
    int requestError = 0;
    int setValueError = 0;
    int reconfigureError = 0;
    int waitError = 0;
    int readError = 0;
    std::map<uint16_t, Line> lines;
    std::vector<FakeGPIOChip::ValueWrite> writeLog;

    // The logical (active = 1) level an input shows: a closed contact pulls the line low, an open
    // one leaves it high with a pull-up and low without.
    static bool logicalLevel(const Line& line)
    {
        const GPIOLineSettings& s = line.history.back();
        const bool physicalHigh = !line.contactClosed && s.pullUp;
        return physicalHigh != s.activeLow;
    }

    static bool watches(const GPIOLineSettings& s, bool rising)
    {
        if (s.direction != GPIODirE::Input) {
            return false;
        }
        if (rising) {
            return s.edge == GPIOEdgeE::Rising || s.edge == GPIOEdgeE::Both;
        }
        return s.edge == GPIOEdgeE::Falling || s.edge == GPIOEdgeE::Both;
    }
};

namespace {

using State = FakeGPIOChip::State;
using StatePtr = std::shared_ptr<State>;

class FakeLineRequest final : public IGPIOLineRequest {
public:
    FakeLineRequest(StatePtr state, uint16_t pin) : m_state(std::move(state)), m_pin(pin) {}
    ~FakeLineRequest() override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->lines[m_pin].requested = false;
    }

    int setValue(bool active) override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        if (m_state->setValueError != 0) {
            return m_state->setValueError;
        }
        m_state->lines[m_pin].writes.push_back(active);
        m_state->writeLog.push_back(FakeGPIOChip::ValueWrite{m_pin, active});
        return 0;
    }

    int reconfigure(const GPIOLineSettings& settings) override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        if (m_state->reconfigureError != 0) {
            return m_state->reconfigureError;
        }
        m_state->lines[m_pin].history.push_back(settings);
        return 0;
    }

    int waitEdgeEvents(long timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        State::Line& line = m_state->lines[m_pin];
        m_state->eventsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !line.events.empty() || m_state->waitError != 0 || line.wakeUps > 0;
        });
        if (m_state->waitError != 0) {
            return -m_state->waitError;
        }
        if (!line.events.empty()) {
            return 1;
        }
        line.wakeUps = 0;
        return 0;
    }

    void wakeWait() override
    {
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            ++m_state->lines[m_pin].wakeUps;
        }
        m_state->eventsChanged.notify_all();
    }

    int readEdgeEvents(GPIOEdgeEvent* events, unsigned int maxEvents) override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        State::Line& line = m_state->lines[m_pin];
        if (m_state->readError != 0) {
            ++line.failedReads;
            return -m_state->readError;
        }
        int count = 0;
        while (!line.events.empty() && static_cast<unsigned int>(count) < maxEvents) {
            events[count].type = line.events.front();
            events[count].timestampNs = 0;
            line.events.pop_front();
            ++count;
        }
        line.readCounts.push_back(count);
        return count;
    }

private:
    StatePtr m_state;
    uint16_t m_pin;
};

class FakeChip final : public IGPIOChip {
public:
    explicit FakeChip(StatePtr state) : m_state(std::move(state)) {}

    unsigned int lineCount() const override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->lineCount;
    }

    int requestLine(uint16_t offset, const GPIOLineSettings& settings, const char* consumer,
                    stl::UniquePtr<IGPIOLineRequest>& out) override
    {
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            if (m_state->requestError != 0) {
                return m_state->requestError;
            }
            State::Line& line = m_state->lines[offset];
            if (line.requested) {
                return EBUSY;
            }
            line.requested = true;
            line.consumer = consumer;
            line.history.push_back(settings);
        }
        out = stl::makeUnique<FakeLineRequest>(m_state, offset);
        return 0;
    }

private:
    StatePtr m_state;
};

}  // namespace

FakeGPIOChip::FakeGPIOChip(unsigned int lineCount) : m_state(std::make_shared<State>())
{
    m_state->lineCount = lineCount;
    stl::driver::board::setGPIOBackend(this);
}

FakeGPIOChip::~FakeGPIOChip()
{
    stl::driver::board::setGPIOBackend(nullptr);
}

int FakeGPIOChip::openChip(const char* path, stl::UniquePtr<IGPIOChip>& out)
{
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->openedPath = path;
        ++m_state->openCount;
        if (m_state->openError != 0) {
            return m_state->openError;
        }
    }
    out = stl::makeUnique<FakeChip>(m_state);
    return 0;
}

#define ZARN_FAKE_GPIO_SETTER(name, field)                 \
    void FakeGPIOChip::name(int error)                     \
    {                                                      \
        std::lock_guard<std::mutex> guard(m_state->mutex); \
        m_state->field = error;                            \
        m_state->eventsChanged.notify_all();               \
    }
ZARN_FAKE_GPIO_SETTER(failOpen, openError)
ZARN_FAKE_GPIO_SETTER(failRequest, requestError)
ZARN_FAKE_GPIO_SETTER(failSetValue, setValueError)
ZARN_FAKE_GPIO_SETTER(failReconfigure, reconfigureError)
ZARN_FAKE_GPIO_SETTER(failWait, waitError)
ZARN_FAKE_GPIO_SETTER(failRead, readError)
#undef ZARN_FAKE_GPIO_SETTER

std::string FakeGPIOChip::openedPath() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->openedPath;
}

int FakeGPIOChip::openCount() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->openCount;
}

bool FakeGPIOChip::requested(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it != m_state->lines.end() && it->second.requested;
}

std::string FakeGPIOChip::consumer(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it == m_state->lines.end() ? std::string() : it->second.consumer;
}

std::vector<GPIOLineSettings> FakeGPIOChip::settingsHistory(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it == m_state->lines.end() ? std::vector<GPIOLineSettings>() : it->second.history;
}

GPIOLineSettings FakeGPIOChip::settings(uint16_t pin) const
{
    const std::vector<GPIOLineSettings> history = settingsHistory(pin);
    return history.empty() ? GPIOLineSettings() : history.back();
}

std::vector<bool> FakeGPIOChip::valueWrites(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it == m_state->lines.end() ? std::vector<bool>() : it->second.writes;
}

std::vector<FakeGPIOChip::ValueWrite> FakeGPIOChip::writeLog() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->writeLog;
}

void FakeGPIOChip::clearWriteLog()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->writeLog.clear();
}

std::vector<int> FakeGPIOChip::readCounts(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it == m_state->lines.end() ? std::vector<int>() : it->second.readCounts;
}

int FakeGPIOChip::failedReads(uint16_t pin) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const auto it = m_state->lines.find(pin);
    return it == m_state->lines.end() ? 0 : it->second.failedReads;
}

void FakeGPIOChip::setContact(uint16_t pin, bool closed)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    State::Line& line = m_state->lines[pin];
    if (line.history.empty() || line.contactClosed == closed) {
        line.contactClosed = closed;
        return;
    }
    const bool before = State::logicalLevel(line);
    line.contactClosed = closed;
    const bool after = State::logicalLevel(line);
    if (before == after) {
        return;
    }
    const bool rising = after;
    if (State::watches(line.history.back(), rising)) {
        line.events.push_back(static_cast<uint32_t>(rising ? GPIOEventTypeE::RisingEdge : GPIOEventTypeE::FallingEdge));
        m_state->eventsChanged.notify_all();
    }
}

void FakeGPIOChip::injectEvents(uint16_t pin, const std::vector<uint32_t>& types)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    State::Line& line = m_state->lines[pin];
    line.events.insert(line.events.end(), types.begin(), types.end());
    m_state->eventsChanged.notify_all();
}

}  // namespace zarn::test
