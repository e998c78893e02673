// Energy meters read over Modbus RTU on an RS-485 bus: the station's RTU master (request and
// reply framing, the CRC, one exchange with its time-out and checks, the rule by which a meter
// goes online and offline) and the four meter models with their register maps.
//
// A meter is a slave of the bus layer: once attached, the bus worker calls its configureHardware()
// (a communication check) until it succeeds, then its poll() once per period, under the bus's
// communication lock. Everything here runs on that thread.
//
// Lock: none of its own. The status callback runs on the bus worker with the bus lock held, so
// it must not attach or detach slaves of the same bus.
#pragma once

#include <cstdint>

#include "drivers/board/rs485.h"
#include "drivers/energymeter/energymeter_device_base.h"
#include "stl/time.h"

namespace stl::driver::energymeter {

// The Modbus RTU CRC-16 (start 0xFFFF, reflected polynomial 0xA001, no final XOR); on the wire
// the low byte goes first.
uint16_t modbusRtuCrc16(const unsigned char* data, unsigned long length);

// Checks the reply of `received` bytes (only those are read) to a read of `count` registers
// from `slave` with `function`: time-out below five bytes, exception, address, function, byte
// count, length and CRC, each with its warning. On Ok the first `count` elements of `out` hold the
// registers; otherwise `out` is not written.
stl::ErrorE checkModbusRtuReply(const unsigned char* reply, size_t received, unsigned char slave,
                                ModbusFunctionE function, unsigned short count, unsigned short* out);

class EnergymeterRS485Base : public EnergymeterDeviceBase, public stl::driver::board::RS485SlaveBase {
public:
    static constexpr unsigned short kMaxRegisters = 125;
    static constexpr long kReplyTimeoutMs = 500;
    static constexpr uint32_t kErrorThreshold = 5;
    static constexpr long kReadStepMs = 5;  // longest wait for input between two checks

    EnergymeterRS485Base(stl::driver::board::RS485& bus, unsigned char slave, const stl::time::Millis& period,
                         ManufacturerE manufacturer, ModelE model, UsageE usage, PhaseE phase);
    // Detaches from the bus, waiting for its worker to let the meter go.
    ~EnergymeterRS485Base() override;

    // Starting and stopping an RTU meter is the bus worker's business.
    stl::ErrorE configureHardwareCustom() override { return stl::ErrorE::Ok; }
    void deinitHardwareCustom() override {}

    // One exchange; on Ok the first `count` elements of `out` hold the registers, otherwise `out`
    // is not written. Count 0 or above 125: InvalidArgument, nothing sent.
    stl::ErrorE readRegisters(ModbusFunctionE function, unsigned short start, unsigned short count,
                              unsigned short* out);
    // Two input registers as a float (first register high); `value` written only on Ok.
    stl::ErrorE readFloat(unsigned short start, float& value);

    unsigned char slaveAddress() const { return m_slave; }
    uint32_t consecutiveErrors() const { return m_errorCount; }
    const Measurement& lastReading() const { return m_lastReading; }

protected:
    // The online rule: online at the first success, offline at the fifth failure in a row.
    void handleSuccess();
    void handleError();
    // Reports the last reading with the current state.
    void notifyStatus() const;
    // A poll's end: stores the reading, applies the online rule and reports it.
    void completePoll(const Measurement& reading);

private:
    unsigned char m_slave;
    uint32_t m_errorCount = 0;
    Measurement m_lastReading;
};

class CarloGavazziEM340_RS485 : public EnergymeterRS485Base {
public:
    CarloGavazziEM340_RS485(stl::driver::board::RS485& bus, unsigned char slave, const stl::time::Millis& period,
                            UsageE usage);
    stl::ErrorE readInt32(unsigned short reg, int& value);
    stl::ErrorE readInt16(unsigned short reg, short& value);
    stl::ErrorE configureHardware() override;
    stl::ErrorE poll() override;
};

class EastronSDM320C_RS485 : public EnergymeterRS485Base {
public:
    EastronSDM320C_RS485(stl::driver::board::RS485& bus, unsigned char slave, const stl::time::Millis& period,
                         UsageE usage);
    stl::ErrorE configureHardware() override;
    stl::ErrorE poll() override;
};

class EastronSDM630_RS485 : public EnergymeterRS485Base {
public:
    EastronSDM630_RS485(stl::driver::board::RS485& bus, unsigned char slave, const stl::time::Millis& period,
                        UsageE usage);
    stl::ErrorE configureHardware() override;
    stl::ErrorE poll() override;
};

class NoarkEX9EMS_RS485 : public EnergymeterRS485Base {
public:
    NoarkEX9EMS_RS485(stl::driver::board::RS485& bus, unsigned char slave, const stl::time::Millis& period,
                      UsageE usage);
    // Two holding registers as a float; `value` written only on Ok.
    stl::ErrorE readHoldingFloat(unsigned short reg, float& value);
    stl::ErrorE configureHardware() override;
    stl::ErrorE poll() override;
};

}  // namespace stl::driver::energymeter
