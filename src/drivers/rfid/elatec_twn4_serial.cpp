#include "drivers/rfid/elatec_twn4_serial.h"

#include <algorithm>

#include "log/logging.h"
#include "stl/string_utils.h"

namespace stl::driver::rfid {

namespace {

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

}  // namespace

ElatecTWN4_Serial::ElatecTWN4_Serial(const std::filesystem::path& path)
    : ElatecTWN4Base(ManufacturerE::Elatec, ModelE::TWN4, ConnectionTypeE::Serial),
      RFIDSerialBase(path, stl::time::Millis(kReadPeriodMs)),
      m_protocol(port(), portLock())
{
}

ElatecTWN4_Serial::~ElatecTWN4_Serial()
{
    stopWorker();
    closePort();
}

stl::ErrorE ElatecTWN4_Serial::configureHardwareCustom()
{
    setOnline(false);
    LOG_INFO("ELATEC TWN4: initializing serial reader");
    // The worker must not search (nor read text) before the mode is chosen.
    TWN4Protocol::ReadCyclePause pause(m_protocol);
    if (!RFIDSerialBase::start()) {
        LOG_ERROR("ELATEC TWN4: serial worker thread failed to start");
        return stl::ErrorE::Ok;
    }
    LOG_INFO("ELATEC TWN4: serial worker thread started");
    // Announced below; the worker must not announce it a second time.
    setOnline(true);

    stl::String version;
    if (m_protocol.getVersionString(version)) {
        m_version = version;
        LOG_INFO("ELATEC TWN4 firmware (Simple Protocol): {}", m_version);
        m_protocol.setBeeperVolume(std::min<uint32_t>(m_speakerVolume.load(), 100));
    } else {
        LOG_WARN("ELATEC TWN4: no Simple Protocol response — using Standard/ASCII mode");
        m_asciiMode.store(true);
    }
    onStatusChanged(RFIDConnectionStateE::Online);
    return stl::ErrorE::Ok;
}

void ElatecTWN4_Serial::deinitHardwareCustom()
{
    if (running()) {
        RFIDSerialBase::stop();
    }
}

void ElatecTWN4_Serial::setSpeakerVolume(uint32_t volume)
{
    const uint32_t capped = std::min<uint32_t>(volume, 100);
    m_speakerVolume.store(capped);
    if (online()) {
        m_protocol.setBeeperVolume(capped);
    }
}

stl::String ElatecTWN4_Serial::version() const
{
    return m_version;
}

void ElatecTWN4_Serial::onStatusChanged(RFIDConnectionStateE state)
{
    storeConnectionState(state);
    notifyStatus(state);
}

stl::ErrorE ElatecTWN4_Serial::update()
{
    return m_asciiMode.load() ? updateTextMode() : updateCommandMode();
}

stl::ErrorE ElatecTWN4_Serial::updateCommandMode()
{
    uint8_t type = 0;
    std::vector<uint8_t> uid;
    bool paused = false;
    bool noTag = false;
    if (!m_protocol.searchTagUnlessPaused(type, uid, paused, &noTag) || uid.empty()) {
        if (noTag) {
            m_presence.left();
        }
        return stl::ErrorE::Ok;
    }
    stl::String text;
    if (type == static_cast<uint8_t>(TWN4TagTypeE::DESFire)) {
        text = "DF:";
    } else if (type == static_cast<uint8_t>(TWN4TagTypeE::ISO15693)) {
        text = "V:";
    }
    text += stl::string::toHex(uid.data(), uid.size(), true);
    // A card lying on the reader is found at every cycle: it counts once until it leaves.
    if (!m_presence.arrived(text)) {
        return stl::ErrorE::Ok;
    }
    if (hasCardReadCallback() && !text.empty()) {
        LOG_INFO("ELATEC READ CARD UID: {}", text);
        notifyCardRead(text);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ElatecTWN4_Serial::updateTextMode()
{
    if (m_asciiLine.reserved() < kTextLineMax) {
        m_asciiLine.reserve(kTextChunk);
    }
    unsigned char buffer[kTextChunk];
    const unsigned long count = m_protocol.readText(buffer, sizeof(buffer), kTextPollMs);
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char c = buffer[i];
        if (isHexDigit(c)) {
            if (m_asciiLine.length() < kTextLineMax) {
                m_asciiLine.append(upper(c));
            }
        } else if (c == '\r' || c == '\n') {
            if (!m_asciiLine.empty()) {
                emitAsciiLineAsUid();
            }
            m_asciiLine.clear();
        } else {
            m_asciiLine.clear();
        }
    }
    return stl::ErrorE::Ok;
}

void ElatecTWN4_Serial::emitAsciiLineAsUid()
{
    const unsigned long length = m_asciiLine.length();
    if (length < 8 || length > 20 || length % 2 != 0 || !hasCardReadCallback()) {
        return;
    }
    LOG_INFO("ELATEC READ CARD UID (ASCII): {}", m_asciiLine);
    notifyCardRead(m_asciiLine);
}

}  // namespace stl::driver::rfid
