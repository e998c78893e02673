#include "drivers/rfid/twn4_protocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "log/logging.h"
#include "stl/time.h"

namespace stl::driver::rfid {

namespace {

// A command's data: its head bytes followed by `count` payload bytes.
std::vector<uint8_t> commandData(std::initializer_list<uint8_t> head, const uint8_t* payload, size_t count)
{
    std::vector<uint8_t> data(head.size() + count);
    std::copy(head.begin(), head.end(), data.begin());
    if (count != 0) {
        std::memcpy(data.data() + head.size(), payload, count);
    }
    return data;
}

long nowMs()
{
    return stl::time::getUpTime().value();
}

}  // namespace

TWN4Protocol::TWN4Protocol(stl::driver::board::UART& port) : m_port(port), m_lock(m_ownLock)
{
}

TWN4Protocol::TWN4Protocol(stl::driver::board::UART& port, stl::Mutex& portLock) : m_port(port), m_lock(portLock)
{
}

bool TWN4Protocol::sendCommand(const std::vector<uint8_t>& data)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return sendCommandLocked(data);
}

bool TWN4Protocol::readResponse(std::vector<uint8_t>& data, uint32_t timeoutMs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return readResponseLocked(data, timeoutMs);
}

bool TWN4Protocol::sendCommandLocked(const std::vector<uint8_t>& data)
{
    if (!m_port.isOpen()) {
        LOG_TRACE("TWN4: UART not open");
        return false;
    }
    const uint16_t length = static_cast<uint16_t>(data.size());
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 4);
    frame.push_back(TWN4_STX);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    uint8_t check = frame[1] ^ frame[2];
    for (const uint8_t byte : data) {
        frame.push_back(byte);
        check ^= byte;
    }
    frame.push_back(check);
    const unsigned long written = m_port.write(frame.data(), frame.size());
    if (written != frame.size()) {
        LOG_TRACE("TWN4: write failed, sent {}/{}", written, frame.size());
        return false;
    }
    return true;
}

bool TWN4Protocol::readBytesLocked(uint8_t* out, uint32_t count, long deadlineMs)
{
    uint32_t received = 0;
    while (received < count) {
        const unsigned long available = m_port.available();
        if (available > 0) {
            const unsigned long wanted = std::min<unsigned long>(available, count - received);
            received += static_cast<uint32_t>(m_port.read(out + received, wanted));
            continue;
        }
        if (!waitLocked(deadlineMs)) {
            return false;
        }
    }
    return true;
}

bool TWN4Protocol::waitLocked(long deadlineMs)
{
    const long leftMs = deadlineMs - nowMs();
    if (leftMs <= 0 || !m_port.isOpen()) {
        return false;
    }
    // Sleeps until bytes come or the deadline, instead of looking at the port every millisecond.
    m_port.waitForInput(leftMs);
    return true;
}

bool TWN4Protocol::readResponseLocked(std::vector<uint8_t>& data, uint32_t timeoutMs)
{
    data.clear();
    const long deadline = nowMs() + static_cast<long>(timeoutMs);

    // Bytes left over from an earlier, failed reply are dropped up to the next STX.
    for (;;) {
        uint8_t byte = 0;
        if (!readBytesLocked(&byte, 1, deadline)) {
            LOG_TRACE("TWN4: timeout waiting for STX");
            return false;
        }
        if (byte == TWN4_STX) {
            break;
        }
        LOG_TRACE("TWN4: discarding unexpected byte 0x{:02X} before STX", byte);
    }

    uint8_t lengthBytes[2] = {0, 0};
    if (!readBytesLocked(&lengthBytes[0], 1, deadline) || !readBytesLocked(&lengthBytes[1], 1, deadline)) {
        LOG_TRACE("TWN4: timeout reading LEN bytes");
        return false;
    }
    const uint32_t length = (static_cast<uint32_t>(lengthBytes[0]) << 8) | lengthBytes[1];
    if (length > kMaxDataLength) {
        LOG_WARN("TWN4: response DATA length {} exceeds maximum", length);
        return false;
    }

    std::vector<uint8_t> body(length + 1);
    uint32_t received = 0;
    while (received < length + 1) {
        const unsigned long available = m_port.available();
        if (available > 0) {
            const unsigned long wanted = std::min<unsigned long>(available, length + 1 - received);
            received += static_cast<uint32_t>(m_port.read(body.data() + received, wanted));
            continue;
        }
        if (!waitLocked(deadline)) {
            LOG_TRACE("TWN4: timeout reading DATA+BCC, got {}/{}", received, length + 1);
            return false;
        }
    }

    uint8_t check = lengthBytes[0] ^ lengthBytes[1];
    for (uint32_t i = 0; i < length; ++i) {
        check ^= body[i];
    }
    if (check != body[length]) {
        LOG_WARN("TWN4: BCC mismatch, expected 0x{:02X} got 0x{:02X}", check, body[length]);
        return false;
    }
    body.resize(length);
    data = std::move(body);
    return true;
}

bool TWN4Protocol::getVersionString(stl::String& version)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!sendCommandLocked({0x00, 0x04})) {
        LOG_ERROR("TWN4: getVersionString send failed");
        return false;
    }
    std::vector<uint8_t> reply;
    if (!readResponseLocked(reply, kReplyTimeoutMs)) {
        LOG_ERROR("TWN4: getVersionString read failed");
        return false;
    }
    version = stl::String(reinterpret_cast<const char*>(reply.data()), reply.size());
    return true;
}

bool TWN4Protocol::searchTagLocked(uint8_t& type, std::vector<uint8_t>& uid, bool* noTag)
{
    if (noTag != nullptr) {
        *noTag = false;
    }
    if (!sendCommandLocked({0x01, 0x00})) {
        LOG_TRACE("TWN4: searchTag send failed");
        return false;
    }
    std::vector<uint8_t> reply;
    if (!readResponseLocked(reply, kReplyTimeoutMs)) {
        return false;
    }
    if (reply.size() < 2) {
        if (noTag != nullptr) {
            *noTag = true;
        }
        return false;
    }
    type = reply[0];
    uid.assign(reply.begin() + 1, reply.end());
    return true;
}

bool TWN4Protocol::searchTag(uint8_t& type, std::vector<uint8_t>& uid, bool* noTag)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return searchTagLocked(type, uid, noTag);
}

bool TWN4Protocol::searchTagUnlessPaused(uint8_t& type, std::vector<uint8_t>& uid, bool& paused, bool* noTag)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // Checked under the lock: a pause taken before its holder's first exchange is always seen.
    paused = readCyclePaused();
    if (paused) {
        if (noTag != nullptr) {
            *noTag = false;
        }
        return false;
    }
    return searchTagLocked(type, uid, noTag);
}

bool TWN4Protocol::exchangeAPDU(const std::vector<uint8_t>& apdu, std::vector<uint8_t>& response)
{
    ReadCyclePause pause(*this);
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const std::vector<uint8_t> command = commandData({0x01, 0x12}, apdu.data(), apdu.size());
    if (!sendCommandLocked(command)) {
        LOG_ERROR("TWN4: exchangeAPDU send failed");
        return false;
    }
    if (!readResponseLocked(response, kReplyTimeoutMs)) {
        LOG_ERROR("TWN4: exchangeAPDU read failed");
        return false;
    }
    return true;
}

void TWN4Protocol::setBeeperVolume(uint32_t volume)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint8_t capped = static_cast<uint8_t>(std::min<uint32_t>(volume, 100));
    if (!sendCommandLocked({0x04, 0x07, capped})) {
        LOG_ERROR("TWN4: setBeeperVolume send failed");
        return;
    }
    std::vector<uint8_t> reply;
    if (!readResponseLocked(reply, kReplyTimeoutMs)) {
        LOG_ERROR("TWN4: setBeeperVolume read failed");
    }
}

bool TWN4Protocol::enterBootloader()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!sendCommandLocked({0x00, 0x01})) {
        LOG_ERROR("TWN4: enterBootloader send failed");
        return false;
    }
    std::vector<uint8_t> reply;
    if (!readResponseLocked(reply, kBootloaderTimeoutMs)) {
        LOG_ERROR("TWN4: enterBootloader read failed");
        return false;
    }
    LOG_INFO("TWN4: entered bootloader mode");
    return true;
}

bool TWN4Protocol::writeBootloaderBlock(uint32_t address, const uint8_t* data, uint32_t length)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const std::vector<uint8_t> command =
        commandData({0x00, 0x03, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
                     static_cast<uint8_t>((address >> 16) & 0xFF), static_cast<uint8_t>((address >> 24) & 0xFF)},
                    data, data != nullptr ? length : 0);
    if (!sendCommandLocked(command)) {
        LOG_ERROR("TWN4: writeBootloaderBlock send failed");
        return false;
    }
    std::vector<uint8_t> reply;
    if (!readResponseLocked(reply, kBootloaderTimeoutMs)) {
        LOG_ERROR("TWN4: writeBootloaderBlock read failed");
        return false;
    }
    return true;
}

bool TWN4Protocol::systemReset()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!sendCommandLocked({0x00, 0x00})) {
        LOG_ERROR("TWN4: systemReset send failed");
        return false;
    }
    LOG_INFO("TWN4: system reset sent");
    return true;
}

unsigned long TWN4Protocol::readText(unsigned char* buffer, unsigned long size, long timeoutMs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (readCyclePaused() || !m_port.isOpen() || size == 0) {
        return 0;
    }
    // Reads only what has arrived within the short time-out, instead of the port's own 10 s read
    // wait: a quiet reader never holds the worker (or the lock) for long, so a stop always finds
    // the worker between two cycles.
    const long deadline = nowMs() + timeoutMs;
    unsigned long available = m_port.available();
    while (available == 0) {
        if (!waitLocked(deadline)) {
            return 0;
        }
        available = m_port.available();
    }
    return m_port.read(buffer, std::min(available, size));
}

}  // namespace stl::driver::rfid
