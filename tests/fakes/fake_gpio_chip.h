// A GPIO chip in memory, installed as the GPIO backend while it lives. It records every line
// request, setting and value write, models inputs as a contact to ground behind the requested
// bias and polarity (so that edges follow from the settings the driver applied), lets a test
// queue raw edge events, keeps a chip-wide ordered log of value writes, and fails chosen operations with chosen errno values.
//
// Lock: one internal mutex guards all state; the worker of a watched GPIO and the test thread
// use the fake at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/board/gpio_chip.h"

namespace zarn::test {

class FakeGPIOChip final : public stl::driver::board::IGPIOBackend {
public:
    struct State;

    explicit FakeGPIOChip(unsigned int lineCount = 32);
    // Restores the kernel backend. Line requests still held elsewhere stay usable (they share
    // the state) but no longer reach this object.
    ~FakeGPIOChip() override;
    FakeGPIOChip(const FakeGPIOChip&) = delete;
    FakeGPIOChip& operator=(const FakeGPIOChip&) = delete;

    int openChip(const char* path, stl::UniquePtr<stl::driver::board::IGPIOChip>& out) override;

    // Failure injection: every later call of that kind fails with `error` (0 heals it).
    void failOpen(int error);
    void failRequest(int error);
    void failSetValue(int error);
    void failReconfigure(int error);
    void failWait(int error);
    void failRead(int error);

    // What the driver did.
    std::string openedPath() const;
    int openCount() const;
    bool requested(uint16_t pin) const;
    std::string consumer(uint16_t pin) const;
    // Settings of the request and of every reconfiguration since, in order.
    std::vector<stl::driver::board::GPIOLineSettings> settingsHistory(uint16_t pin) const;
    stl::driver::board::GPIOLineSettings settings(uint16_t pin) const;
    // Values written through setValue (true = active), in order.
    std::vector<bool> valueWrites(uint16_t pin) const;
    // Every value write of every line, in the order the chip received them.
    struct ValueWrite {
        uint16_t pin;
        bool active;
    };
    std::vector<ValueWrite> writeLog() const;
    void clearWriteLog();
    // The number of events each event read returned, in order of the calls.
    std::vector<int> readCounts(uint16_t pin) const;
    // Event reads that failed through failRead.
    int failedReads(uint16_t pin) const;

    // Inputs: closes or opens a contact between the line and ground.
    void setContact(uint16_t pin, bool closed);
    // Queues raw events (kernel event ids; any value) on the line in one go.
    void injectEvents(uint16_t pin, const std::vector<uint32_t>& types);

private:
    std::shared_ptr<State> m_state;
};

}  // namespace zarn::test
