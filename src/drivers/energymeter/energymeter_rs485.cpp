#include "drivers/energymeter/energymeter_rs485.h"

#include <algorithm>
#include <cstring>

#include "log/logging.h"
#include "stl/thread.h"
#include "stl/timer.h"

namespace stl::driver::energymeter {

namespace {

constexpr long kDetachWaitMs = 10000;
constexpr unsigned long kDrainChunk = 64;
constexpr size_t kRequestSize = 8;
constexpr size_t kReplyBufferSize = 255;

float floatOf(unsigned short high, unsigned short low)
{
    const uint32_t bits = (static_cast<uint32_t>(high) << 16) | low;
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

uint16_t modbusRtuCrc16(const unsigned char* data, unsigned long length)
{
    uint16_t crc = 0xFFFF;
    for (unsigned long i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (crc & 1U) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (out) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

stl::ErrorE checkModbusRtuReply(const unsigned char* reply, size_t received, unsigned char slave,
                                ModbusFunctionE function, unsigned short count, unsigned short* out)
{
    const size_t expected = 2U * count + 5U;
    if (received > expected) {
        received = expected;
    }
    if (received < expected && received <= 4) {
        LOG_TRACE("RS485 EM: Response timeout (got {} bytes)", received);
        return stl::ErrorE::Timeout;
    }
    if ((reply[1] & 0x80) != 0) {
        LOG_WARN("RS485 EM: Modbus exception: function={:#x} code={:#x}", reply[1], reply[2]);
        return stl::ErrorE::ProtocolError;
    }
    if (reply[0] != slave) {
        LOG_WARN("RS485 EM: Wrong slave ID in response ({} vs {})", reply[0], slave);
        return stl::ErrorE::ProtocolError;
    }
    if (reply[1] != static_cast<unsigned char>(function)) {
        LOG_WARN("RS485 EM: Wrong function in response");
        return stl::ErrorE::ProtocolError;
    }
    if (reply[2] != 2U * count) {
        LOG_WARN("RS485 EM: Wrong byte count in response ({} vs {})", reply[2], 2U * count);
        return stl::ErrorE::ProtocolError;
    }
    if (received < expected) {
        LOG_WARN("RS485 EM: Incomplete response");
        return stl::ErrorE::ReadError;
    }
    const uint16_t computed = modbusRtuCrc16(reply, expected - 2);
    const uint16_t carried = static_cast<uint16_t>(reply[expected - 2] | (reply[expected - 1] << 8));
    if (computed != carried) {
        LOG_WARN("RS485 EM: CRC mismatch ({:#x} vs {:#x})", computed, carried);
        return stl::ErrorE::CRCError;
    }
    for (unsigned short i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned short>((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]);
    }
    return stl::ErrorE::Ok;
}

EnergymeterRS485Base::EnergymeterRS485Base(stl::driver::board::RS485& bus, unsigned char slave,
                                           const stl::time::Millis& period, ManufacturerE manufacturer, ModelE model,
                                           UsageE usage, PhaseE phase)
    : EnergymeterDeviceBase(manufacturer, model, usage, phase, ConnectionTypeE::RS485, ConnectionStateE::Offline),
      RS485SlaveBase(bus, period),
      m_slave(slave)
{
}

EnergymeterRS485Base::~EnergymeterRS485Base()
{
    // The bus must let the meter go while its derived part still exists.
    if (attached() && !bus().detachSlaveAndWait(this, kDetachWaitMs)) {
        LOG_WARN("RS485 EM [id={}]: still busy on the bus, waiting for it", m_slave);
        while (attached()) {
            stl::thread::sleepFor(10);
        }
    }
}

stl::ErrorE EnergymeterRS485Base::readRegisters(ModbusFunctionE function, unsigned short start, unsigned short count,
                                                unsigned short* out)
{
    if (count == 0 || count > kMaxRegisters) {
        return stl::ErrorE::InvalidArgument;
    }
    unsigned char request[kRequestSize] = {m_slave,
                                           static_cast<unsigned char>(function),
                                           static_cast<unsigned char>(start >> 8),
                                           static_cast<unsigned char>(start & 0xFF),
                                           static_cast<unsigned char>(count >> 8),
                                           static_cast<unsigned char>(count & 0xFF),
                                           0,
                                           0};
    const uint16_t requestCrc = modbusRtuCrc16(request, 6);
    request[6] = static_cast<unsigned char>(requestCrc & 0xFF);
    request[7] = static_cast<unsigned char>(requestCrc >> 8);

    unsigned char reply[kReplyBufferSize];
    // Stale input from an earlier exchange would be taken for the reply.
    while (available() > 0) {
        if (read(reply, std::min(kDrainChunk, static_cast<unsigned long>(sizeof(reply)))) == 0) {
            break;
        }
    }

    if (!bus().isOpen()) {
        LOG_WARN("RS485 EM: Failed to write request ({} of 8)", 0);
        return stl::ErrorE::WriteError;
    }
    bus().setModeTransmit();
    const unsigned long written = write(request, kRequestSize);
    if (written < kRequestSize) {
        LOG_WARN("RS485 EM: Failed to write request ({} of 8)", written);
        return stl::ErrorE::WriteError;
    }

    const size_t expected = 2U * count + 5U;
    size_t received = 0;
    stl::timer::Countdown deadline{stl::time::Millis(kReplyTimeoutMs)};
    deadline.reset();
    while (true) {
        deadline.check();
        if (!deadline.active()) {
            break;
        }
        if (received >= expected) {
            break;
        }
        if (available() == 0) {
            waitForInput(std::min(kReadStepMs, std::max(1L, stl::time::Millis(deadline.remaining()).value())));
            continue;
        }
        received += read(reply + received, expected - received);
    }

    const stl::ErrorE result = checkModbusRtuReply(reply, received, m_slave, function, count, out);
    if (result == stl::ErrorE::Ok) {
        handleSuccess();
    } else {
        handleError();
    }
    return result;
}

stl::ErrorE EnergymeterRS485Base::readFloat(unsigned short start, float& value)
{
    unsigned short regs[2];
    const stl::ErrorE result = readRegisters(ModbusFunctionE::ReadInputRegisters, start, 2, regs);
    if (result == stl::ErrorE::Ok) {
        value = floatOf(regs[0], regs[1]);
    }
    return result;
}

void EnergymeterRS485Base::handleSuccess()
{
    m_errorCount = 0;
    if (connectionState() == ConnectionStateE::Online) {
        return;
    }
    LOG_INFO("RS485 EM [id={}]: device ONLINE", m_slave);
    setConnectionState(ConnectionStateE::Online);
    notifyStatus();
}

void EnergymeterRS485Base::handleError()
{
    ++m_errorCount;
    if (m_errorCount < kErrorThreshold || connectionState() == ConnectionStateE::Offline) {
        return;
    }
    LOG_WARN("RS485 EM [id={}]: device OFFLINE after {} consecutive errors", m_slave, m_errorCount);
    setConnectionState(ConnectionStateE::Offline);
    notifyStatus();
}

void EnergymeterRS485Base::notifyStatus() const
{
    report(m_lastReading, connectionState());
}

void EnergymeterRS485Base::completePoll(const Measurement& reading)
{
    m_lastReading = reading;
    handleSuccess();
    notifyStatus();
}

// ----- Carlo Gavazzi EM340 ---------------------------------------------------------------------

CarloGavazziEM340_RS485::CarloGavazziEM340_RS485(stl::driver::board::RS485& bus, unsigned char slave,
                                                 const stl::time::Millis& period, UsageE usage)
    : EnergymeterRS485Base(bus, slave, period, ManufacturerE::CarloGavazzi, ModelE::EM340, usage, PhaseE::Three)
{
}

stl::ErrorE CarloGavazziEM340_RS485::readInt32(unsigned short reg, int& value)
{
    unsigned short regs[2];
    const stl::ErrorE result = readRegisters(ModbusFunctionE::ReadHoldingRegisters, reg, 2, regs);
    if (result == stl::ErrorE::Ok) {
        value = static_cast<int>((static_cast<uint32_t>(regs[0]) << 16) | regs[1]);
    }
    return result;
}

stl::ErrorE CarloGavazziEM340_RS485::readInt16(unsigned short reg, short& value)
{
    unsigned short regs[1];
    const stl::ErrorE result = readRegisters(ModbusFunctionE::ReadHoldingRegisters, reg, 1, regs);
    if (result == stl::ErrorE::Ok) {
        value = static_cast<short>(regs[0]);
    }
    return result;
}

stl::ErrorE CarloGavazziEM340_RS485::configureHardware()
{
    int raw = 0;
    const stl::ErrorE result = readInt32(0x0000, raw);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Carlo Gavazzi EM340 communication established (V1={:.1f}V)", static_cast<float>(raw) / 10.0F);
        setOnline(true);
    } else {
        LOG_WARN("Carlo Gavazzi EM340 communication check failed");
    }
    return result;
}

stl::ErrorE CarloGavazziEM340_RS485::poll()
{
    static constexpr unsigned short kVoltage[3] = {0x0000, 0x0002, 0x0004};
    static constexpr unsigned short kCurrent[3] = {0x000C, 0x000E, 0x0010};
    static constexpr unsigned short kPowerFactor[3] = {0x003A, 0x003B, 0x003C};
    Measurement m;
    stl::ErrorE result = stl::ErrorE::Ok;
    for (size_t line = 0; line < 3; ++line) {
        int voltage = 0;
        int current = 0;
        short pf = 0;
        if ((result = readInt32(kVoltage[line], voltage)) != stl::ErrorE::Ok ||
            (result = readInt32(kCurrent[line], current)) != stl::ErrorE::Ok ||
            (result = readInt16(kPowerFactor[line], pf)) != stl::ErrorE::Ok) {
            return result;
        }
        m.phases[line].voltage = static_cast<float>(voltage) / 10.0F;
        m.phases[line].current = static_cast<float>(current) / 1000.0F;
        m.phases[line].power_factor = static_cast<float>(pf) / 1000.0F;
    }
    unsigned short frequency[1];
    if ((result = readRegisters(ModbusFunctionE::ReadHoldingRegisters, 0x0033, 1, frequency)) != stl::ErrorE::Ok) {
        return result;
    }
    for (LineMeasurement& line : m.phases) {
        line.frequency = static_cast<float>(frequency[0]) / 10.0F;
    }
    int power = 0;
    int energy = 0;
    if ((result = readInt32(0x0028, power)) != stl::ErrorE::Ok ||
        (result = readInt32(0x0040, energy)) != stl::ErrorE::Ok) {
        return result;
    }
    m.total_power = static_cast<float>(power);
    m.total_energy = static_cast<float>(energy) * 10.0F;
    completePoll(m);
    LOG_DEBUG("EM340: P={:.1f}W, V1={:.1f}V, I1={:.2f}A", m.total_power, m.phases[0].voltage, m.phases[0].current);
    return stl::ErrorE::Ok;
}

// ----- Eastron SDM320C -------------------------------------------------------------------------

EastronSDM320C_RS485::EastronSDM320C_RS485(stl::driver::board::RS485& bus, unsigned char slave,
                                           const stl::time::Millis& period, UsageE usage)
    : EnergymeterRS485Base(bus, slave, period, ManufacturerE::Eastron, ModelE::SDM320C, usage, PhaseE::Single)
{
}

stl::ErrorE EastronSDM320C_RS485::configureHardware()
{
    float voltage = 0.0F;
    const stl::ErrorE result = readFloat(0x0000, voltage);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Eastron SDM320C communication established (V={:.1f}V)", voltage);
        setOnline(true);
    } else {
        LOG_WARN("Eastron SDM320C communication check failed");
    }
    return result;
}

stl::ErrorE EastronSDM320C_RS485::poll()
{
    Measurement m;
    LineMeasurement& l1 = m.phases[0];
    float energy = 0.0F;
    stl::ErrorE result = stl::ErrorE::Ok;
    if ((result = readFloat(0x0000, l1.voltage)) != stl::ErrorE::Ok ||
        (result = readFloat(0x0006, l1.current)) != stl::ErrorE::Ok ||
        (result = readFloat(0x001E, l1.power_factor)) != stl::ErrorE::Ok ||
        (result = readFloat(0x0046, l1.frequency)) != stl::ErrorE::Ok ||
        (result = readFloat(0x000C, m.total_power)) != stl::ErrorE::Ok ||
        (result = readFloat(0x0048, energy)) != stl::ErrorE::Ok) {
        return result;
    }
    m.total_energy = energy * 1000.0F;
    completePoll(m);
    LOG_DEBUG("SDM320C: P={:.1f}W, V={:.1f}V, I={:.2f}A", m.total_power, l1.voltage, l1.current);
    return stl::ErrorE::Ok;
}

// ----- Eastron SDM630 --------------------------------------------------------------------------

EastronSDM630_RS485::EastronSDM630_RS485(stl::driver::board::RS485& bus, unsigned char slave,
                                         const stl::time::Millis& period, UsageE usage)
    : EnergymeterRS485Base(bus, slave, period, ManufacturerE::Eastron, ModelE::SDM630, usage, PhaseE::Three)
{
}

stl::ErrorE EastronSDM630_RS485::configureHardware()
{
    float voltage = 0.0F;
    const stl::ErrorE result = readFloat(0x0000, voltage);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Eastron SDM630 communication established (V1={:.1f}V)", voltage);
        setOnline(true);
    } else {
        LOG_WARN("Eastron SDM630 communication check failed");
    }
    return result;
}

stl::ErrorE EastronSDM630_RS485::poll()
{
    static constexpr unsigned short kVoltage[3] = {0x0000, 0x0002, 0x0004};
    static constexpr unsigned short kCurrent[3] = {0x0006, 0x0008, 0x000A};
    static constexpr unsigned short kPowerFactor[3] = {0x001E, 0x0020, 0x0022};
    Measurement m;
    stl::ErrorE result = stl::ErrorE::Ok;
    for (size_t line = 0; line < 3; ++line) {
        LineMeasurement& l = m.phases[line];
        if ((result = readFloat(kVoltage[line], l.voltage)) != stl::ErrorE::Ok ||
            (result = readFloat(kCurrent[line], l.current)) != stl::ErrorE::Ok ||
            (result = readFloat(kPowerFactor[line], l.power_factor)) != stl::ErrorE::Ok) {
            return result;
        }
    }
    float frequency = 0.0F;
    float energy = 0.0F;
    if ((result = readFloat(0x0046, frequency)) != stl::ErrorE::Ok ||
        (result = readFloat(0x0034, m.total_power)) != stl::ErrorE::Ok ||
        (result = readFloat(0x0048, energy)) != stl::ErrorE::Ok) {
        return result;
    }
    for (LineMeasurement& line : m.phases) {
        line.frequency = frequency;
    }
    m.total_energy = energy * 1000.0F;
    completePoll(m);
    LOG_DEBUG("SDM630: P={:.1f}W, V1={:.1f}V, I1={:.2f}A", m.total_power, m.phases[0].voltage, m.phases[0].current);
    return stl::ErrorE::Ok;
}

// ----- Noark Ex9EMS ----------------------------------------------------------------------------

NoarkEX9EMS_RS485::NoarkEX9EMS_RS485(stl::driver::board::RS485& bus, unsigned char slave,
                                     const stl::time::Millis& period, UsageE usage)
    : EnergymeterRS485Base(bus, slave, period, ManufacturerE::Noark, ModelE::EX9EMS, usage, PhaseE::Three)
{
}

stl::ErrorE NoarkEX9EMS_RS485::readHoldingFloat(unsigned short reg, float& value)
{
    unsigned short regs[2];
    const stl::ErrorE result = readRegisters(ModbusFunctionE::ReadHoldingRegisters, reg, 2, regs);
    if (result == stl::ErrorE::Ok) {
        value = floatOf(regs[0], regs[1]);
    }
    return result;
}

stl::ErrorE NoarkEX9EMS_RS485::configureHardware()
{
    float voltage = 0.0F;
    const stl::ErrorE result = readHoldingFloat(0x5002, voltage);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Noark Ex9EMS online (V_L1={:.1f}V)", voltage);
        handleSuccess();
    } else {
        LOG_WARN("Noark Ex9EMS communication check failed: err={}", static_cast<uint32_t>(result));
    }
    return result;
}

stl::ErrorE NoarkEX9EMS_RS485::poll()
{
    Measurement m;
    stl::ErrorE result = stl::ErrorE::Ok;
    static constexpr unsigned short kVoltage[3] = {0x5002, 0x5004, 0x5006};
    static constexpr unsigned short kCurrent[3] = {0x500C, 0x500E, 0x5010};
    static constexpr unsigned short kPowerFactor[3] = {0x502C, 0x502E, 0x5030};
    for (size_t line = 0; line < 3; ++line) {
        if ((result = readHoldingFloat(kVoltage[line], m.phases[line].voltage)) != stl::ErrorE::Ok) {
            return result;
        }
    }
    for (size_t line = 0; line < 3; ++line) {
        if ((result = readHoldingFloat(kCurrent[line], m.phases[line].current)) != stl::ErrorE::Ok) {
            return result;
        }
    }
    for (size_t line = 0; line < 3; ++line) {
        if ((result = readHoldingFloat(kPowerFactor[line], m.phases[line].power_factor)) != stl::ErrorE::Ok) {
            return result;
        }
    }
    float frequency = 0.0F;
    float power = 0.0F;
    float energy = 0.0F;
    if ((result = readHoldingFloat(0x5008, frequency)) != stl::ErrorE::Ok ||
        (result = readHoldingFloat(0x5012, power)) != stl::ErrorE::Ok ||
        (result = readHoldingFloat(0x600C, energy)) != stl::ErrorE::Ok) {
        return result;
    }
    for (LineMeasurement& line : m.phases) {
        line.frequency = frequency;
    }
    m.total_power = power * 1000.0F;
    m.total_energy = energy * 1000.0F;
    completePoll(m);
    LOG_DEBUG("Noark Ex9EMS: P={:.1f}W E={:.3f}kWh V_L1={:.1f}V I_L1={:.2f}A", m.total_power, energy,
              m.phases[0].voltage, m.phases[0].current);
    return stl::ErrorE::Ok;
}

}  // namespace stl::driver::energymeter
