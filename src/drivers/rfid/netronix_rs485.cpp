#include "drivers/rfid/netronix_rs485.h"

#include <algorithm>

#include "log/logging.h"
#include "stl/string_utils.h"
#include "stl/thread.h"
#include "stl/timer.h"

namespace stl::driver::rfid {

namespace netronix {

uint16_t calcCRC(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> buildFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + kMinFrameSize);
    frame.push_back(address);
    frame.push_back(static_cast<uint8_t>(data.size() + kMinFrameSize));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = calcCRC(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

stl::String uidText(const uint8_t* uidBytes)
{
    stl::String digits;
    for (int offset = 4; offset >= 0; --offset) {
        const uint8_t byte = uidBytes[offset];
        digits.append(stl::string::nibbleToHex(byte >> 4, true));
        digits.append(stl::string::nibbleToHex(byte & 0x0F, true));
    }
    for (unsigned long i = 2; i < digits.length(); ++i) {
        if (digits[i] != '0') {
            return digits.substr(i);
        }
    }
    return digits;
}

}  // namespace netronix

template <typename ModelBase>
NetronixRS485Reader<ModelBase>::NetronixRS485Reader(ModelE model, stl::driver::board::RS485& bus, uint8_t address)
    : ModelBase(ManufacturerE::Netronix, model, ConnectionTypeE::RS485),
      RS485SlaveBase(bus, stl::time::Millis(kPollPeriodMs)),
      m_address(address)
{
}

template <typename ModelBase>
NetronixRS485Reader<ModelBase>::~NetronixRS485Reader()
{
    // Owners call deinitHardwareCustom() first; this covers one that did not.
    leaveBus();
}

template <typename ModelBase>
void NetronixRS485Reader<ModelBase>::leaveBus()
{
    // The bus may be inside poll() right now: it lets go after that step.
    if (attached() && !bus().detachSlaveAndWait(this, kDetachWaitMs)) {
        LOG_WARN("[rfid] Reader {} still busy on the bus, waiting for it", m_address);
        while (attached()) {
            stl::thread::sleepFor(kReadStepMs);
        }
    }
}

template <typename ModelBase>
void NetronixRS485Reader<ModelBase>::deinitHardwareCustom()
{
    leaveBus();
}

template <typename ModelBase>
stl::ErrorE NetronixRS485Reader<ModelBase>::configureHardwareCustom()
{
    bus().attachSlave(this);
    return stl::ErrorE::Ok;
}

template <typename ModelBase>
void NetronixRS485Reader<ModelBase>::setState(RFIDConnectionStateE state)
{
    this->changeConnectionState(state);
}

template <typename ModelBase>
void NetronixRS485Reader<ModelBase>::drainInput()
{
    uint8_t scratch[netronix::kReplyBufferSize];
    for (unsigned long waiting = available(); waiting > 0; waiting = available()) {
        if (read(scratch, std::min<unsigned long>(waiting, sizeof(scratch))) == 0) {
            return;
        }
    }
}

template <typename ModelBase>
std::vector<uint8_t> NetronixRS485Reader<ModelBase>::createReadCardPacket() const
{
    return netronix::buildFrame(m_address, netronix::kReadCardCommand, {});
}

template <typename ModelBase>
std::vector<uint8_t> NetronixRS485Reader<ModelBase>::createConfigPacket() const
{
    return netronix::buildFrame(m_address, 0x58, {0x02, 0x14, 0x00, 0x20, 0x02, 0xFF});
}

template <typename ModelBase>
std::vector<uint8_t> NetronixRS485Reader<ModelBase>::createSetTransponderTypePacket() const
{
    return netronix::buildFrame(m_address, 0x02, {0x01, 0x02});
}

template <typename ModelBase>
std::vector<uint8_t> NetronixRS485Reader<ModelBase>::createBuzzerVolumeConfigPacket() const
{
    const uint32_t volume = std::min<uint32_t>(m_buzzerVolume, 100);
    // The reader takes no volume: the data byte is always 0.
    LOG_DEBUG("[rfid] Buzzer volume set to {} [{}]", volume, 0);
    return netronix::buildFrame(m_address, 0xD8, {0x00});
}

template <typename ModelBase>
bool NetronixRS485Reader<ModelBase>::push(const std::vector<uint8_t>& frame)
{
    LOG_DEBUG("RFID to push:");
    LOG_DEBUG("Packet: {} bytes", frame.size());
    const unsigned long written = write(frame.data(), frame.size());
    if (written == frame.size()) {
        LOG_DEBUG("RFID push: {}", frame.size());
        setState(RFIDConnectionStateE::Online);
        return true;
    }
    LOG_ERROR("Data write error [{}] expected [{}]", written, frame.size());
    setState(RFIDConnectionStateE::Offline);
    return false;
}

template <typename ModelBase>
bool NetronixRS485Reader<ModelBase>::pull(std::vector<uint8_t>& reply)
{
    reply.assign(netronix::kReplyBufferSize, 0);
    stl::timer::Countdown timeout{stl::time::Millis(kReplyTimeoutMs)};
    timeout.reset();
    size_t received = 0;

    // Head: address and length.
    while (received < 2) {
        const unsigned long waiting = available();
        if (waiting > 0) {
            received += read(reply.data() + received, std::min<unsigned long>(waiting, 2 - received));
            continue;
        }
        timeout.check();
        if (timeout.expired()) {
            setState(RFIDConnectionStateE::Offline);
            return false;
        }
        waitForInput(timeout);
    }

    // A length outside the frame sizes this buffer can hold is garbage: drop it and what follows.
    const size_t expected = reply[1];
    if (expected < netronix::kMinFrameSize || expected > netronix::kReplyBufferSize) {
        LOG_WARN("[rfid] Invalid packet length byte [{}]", expected);
        drainInput();
        setState(RFIDConnectionStateE::Offline);
        return false;
    }

    // Body.
    timeout.reset();
    while (received < expected) {
        const unsigned long wanted = std::min<unsigned long>(expected - received, available());
        if (wanted != 0) {
            const unsigned long got = read(reply.data() + received, wanted);
            if (got < wanted) {
                LOG_ERROR("Data read error [{}] expected [{}]", got, wanted);
                setState(RFIDConnectionStateE::Offline);
                return false;
            }
            received += got;
            continue;
        }
        waitForInput(timeout);
        timeout.check();
        if (timeout.expired()) {
            break;  // returned short: the parser rejects it by its size
        }
    }
    reply.resize(received);
    setState(RFIDConnectionStateE::Online);
    LOG_DEBUG("RFID pull:");
    LOG_DEBUG("Packet: {} bytes", reply.size());
    return !reply.empty();
}

template <typename ModelBase>
void NetronixRS485Reader<ModelBase>::processReadCardPacketResponse(const std::vector<uint8_t>& reply)
{
    if (reply.size() == netronix::kNoCardReplySize) {
        m_presence.left();
        this->notifyCardRemoved();
        return;
    }
    if (reply.size() != netronix::kCardReplySize) {
        return;
    }
    const size_t size = reply.size();
    const uint16_t computed = calcCRC(reply.data(), size - 2);
    const uint16_t received = static_cast<uint16_t>((reply[size - 2] << 8) | reply[size - 1]);
    if (computed != received) {
        LOG_WARN("[rfid] Invalid packet response CRC [{} x {}]", computed, received);
        return;
    }
    if (reply[0] != m_address) {
        LOG_WARN("[rfid] Unexpected packet response id [{} x {}]", reply[0], m_address);
        return;
    }
    if (reply[1] != size) {
        LOG_WARN("[rfid] Invalid packet response size [{} x {}]", reply[1], size);
        return;
    }
    if (reply[2] != netronix::kReadCardReplyCommand) {
        LOG_WARN("[rfid] Invalid packet response command [{} x {}]", reply[2], netronix::kReadCardReplyCommand);
        return;
    }
    const uint8_t status = reply[size - 3];
    if (status != netronix::kStatusSuccess) {
        LOG_WARN("[rfid] Command [{} x {}] not successful [{}]", reply[2], netronix::kReadCardReplyCommand, status);
        return;
    }
    const stl::String uid = netronix::uidText(&reply[5]);
    // The reader answers with the card at every poll while it lies there: it counts once.
    if (!m_presence.arrived(uid)) {
        return;
    }
    if (!this->hasCardReadCallback()) {
        LOG_WARN("NETRONIX READ CARD UID: <EMPTY> \"{}\"", uid);
        return;
    }
    LOG_INFO("NETRONIX READ CARD UID: {}", uid);
    this->notifyCardRead(uid);
}

template <typename ModelBase>
stl::ErrorE NetronixRS485Reader<ModelBase>::poll()
{
    drainInput();
    std::vector<uint8_t> reply;
    if (!push(createReadCardPacket()) || !pull(reply)) {
        return stl::ErrorE::BusError;
    }
    processReadCardPacketResponse(reply);
    return stl::ErrorE::Ok;
}

template <typename ModelBase>
stl::ErrorE NetronixRS485Reader<ModelBase>::configureHardware()
{
    using Builder = std::vector<uint8_t> (NetronixRS485Reader::*)() const;
    struct Step {
        const char* message;
        Builder build;
    };
    static const Step kSteps[] = {
        {"[rfid] Setting RFID hardware configuration .. ", &NetronixRS485Reader::createConfigPacket},
        {"[rfid] Setting RFID transponder type .. ", &NetronixRS485Reader::createSetTransponderTypePacket},
        {"[rfid] Setting RFID buzzer configuration .. ", &NetronixRS485Reader::createBuzzerVolumeConfigPacket},
    };
    std::vector<uint8_t> reply;
    for (const Step& step : kSteps) {
        LOG_INFO("{}", step.message);
        drainInput();
        // Each reply is awaited but its content is the reader's business.
        if (!push((this->*step.build)()) || !pull(reply)) {
            LOG_ERROR("FAIL");
            return stl::ErrorE::BusError;
        }
    }
    LOG_INFO("RFID hardware configured");
    setOnline(true);
    return stl::ErrorE::Ok;
}

template class NetronixRS485Reader<NetronixD4RBase>;
template class NetronixRS485Reader<NetronixNANOUSBase>;

}  // namespace stl::driver::rfid
