// A stand-in for the RS-485 transceiver's direction line, installed as the serial ports' line
// provider while it lives: it counts reservations, records every direction and level the ports
// set, and can refuse or throw on reservation. Lets an RS-485 port open on a pseudo-terminal.
//
// Lock: one internal mutex over the shared record; the line the ports hold shares the record, so
// it stays valid after the provider is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "drivers/board/uart.h"

namespace zarn::test {

class FakeDirectionLine final : public stl::driver::board::IDirectionLineProvider {
public:
    // One step the ports took on the line: a direction change or a level.
    struct Step {
        bool isDirection;
        uint32_t value;  // GPIODirE for a direction, GPIOLvlE for a level
        bool operator==(const Step& other) const { return isDirection == other.isDirection && value == other.value; }
    };

    static Step direction(stl::driver::board::GPIODirE d) { return {true, static_cast<uint32_t>(d)}; }
    static Step level(stl::driver::board::GPIOLvlE l) { return {false, static_cast<uint32_t>(l)}; }

    FakeDirectionLine() : m_record(std::make_shared<Record>())
    {
        stl::driver::board::UART::setDirectionLineProvider(this);
    }
    ~FakeDirectionLine() override { stl::driver::board::UART::setDirectionLineProvider(nullptr); }
    FakeDirectionLine(const FakeDirectionLine&) = delete;
    FakeDirectionLine& operator=(const FakeDirectionLine&) = delete;

    stl::UniquePtr<stl::driver::board::IDirectionLine> reserve(uint16_t pin) override
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        ++m_record->reservations;
        m_record->pin = pin;
        if (m_record->throwOnReserve) {
            throw std::runtime_error("line busy");
        }
        if (m_record->refuse) {
            return {};
        }
        return stl::makeUnique<Line>(m_record);
    }

    void refuseReservation(bool refuse)
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        m_record->refuse = refuse;
    }
    void throwOnReservation(bool doThrow)
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        m_record->throwOnReserve = doThrow;
    }
    void failDirection(bool fail)
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        m_record->failDirection = fail;
    }

    int reservations() const
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        return m_record->reservations;
    }
    uint16_t reservedPin() const
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        return m_record->pin;
    }
    std::vector<Step> steps() const
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        return m_record->steps;
    }
    void clearSteps()
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        m_record->steps.clear();
    }

private:
    struct Record {
        std::mutex mutex;
        int reservations = 0;
        uint16_t pin = 0;
        bool refuse = false;
        bool throwOnReserve = false;
        bool failDirection = false;
        std::vector<Step> steps;
    };

    class Line final : public stl::driver::board::IDirectionLine {
    public:
        explicit Line(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
        stl::ErrorE set(stl::driver::board::GPIODirE d) override
        {
            std::lock_guard<std::mutex> guard(m_record->mutex);
            if (m_record->failDirection) {
                return stl::ErrorE::ExecutionError;
            }
            m_record->steps.push_back(direction(d));
            return stl::ErrorE::Ok;
        }
        stl::ErrorE set(stl::driver::board::GPIOLvlE l) override
        {
            std::lock_guard<std::mutex> guard(m_record->mutex);
            m_record->steps.push_back(level(l));
            return stl::ErrorE::Ok;
        }

    private:
        std::shared_ptr<Record> m_record;
    };

    std::shared_ptr<Record> m_record;
};

}  // namespace zarn::test
