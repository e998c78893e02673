#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol.h"

#include "log/logging.h"
#include "stl/assert.h"

namespace zarn {

uint16_t pktU16(const std::vector<uint8_t>& frame, size_t offset)
{
    return static_cast<uint16_t>(frame[offset] | (frame[offset + 1] << 8));
}

uint32_t pktU32(const std::vector<uint8_t>& frame, size_t offset)
{
    return static_cast<uint32_t>(frame[offset]) | (static_cast<uint32_t>(frame[offset + 1]) << 8) |
           (static_cast<uint32_t>(frame[offset + 2]) << 16) | (static_cast<uint32_t>(frame[offset + 3]) << 24);
}

}  // namespace zarn

namespace zarn::dorvane {

namespace {

constexpr uint32_t kCrcPolynomial = 0x04C11DB7U;
constexpr uint32_t kCrcStart = 0xFFFFFFFFU;

uint32_t crcByte(uint32_t crc, uint8_t byte)
{
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    }
    return crc;
}

void appendU16(Frame& frame, uint16_t value)
{
    frame.push_back(static_cast<uint8_t>(value & 0xFF));
    frame.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Frame& frame, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    }
}

uint32_t code(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

}  // namespace

uint32_t calcCRC(const uint8_t* data, size_t length, bool swapWords)
{
    stl::_Assert(data != nullptr, __FILE__, __LINE__, "calcCRC: null data");
    uint32_t crc = kCrcStart;
    if (swapWords && length % 4 == 0 && length <= kCrcSwapLimit) {
        for (size_t group = 0; group < length; group += 4) {
            for (size_t i = 4; i > 0; --i) {
                crc = crcByte(crc, data[group + i - 1]);
            }
        }
        return crc;
    }
    for (size_t i = 0; i < length; ++i) {
        crc = crcByte(crc, data[i]);
    }
    return crc;
}

void beginFrame(Frame& frame, uint16_t id, size_t length, uint32_t evseId)
{
    frame.clear();
    frame.reserve(length);
    frame.push_back(static_cast<uint8_t>(id >> 8));
    frame.push_back(static_cast<uint8_t>(id & 0xFF));
    appendU16(frame, static_cast<uint16_t>(length));
    appendU32(frame, evseId);
}

void finishFrame(Frame& frame)
{
    appendU32(frame, calcCRC(frame.data(), frame.size(), true));
}

stl::ErrorE checkPacketResponseHead(const Frame& reply, uint16_t expectedId, size_t expectedLength, bool checkEvseId,
                                    uint32_t ownEvseId)
{
    if (reply.size() != expectedLength) {
        return stl::ErrorE::FormatError;
    }
    // From here on the reply holds at least the shortest expected frame (16 bytes).
    if (reply[0] != static_cast<uint8_t>(expectedId >> 8) || reply[1] != static_cast<uint8_t>(expectedId & 0xFF)) {
        LOG_WARN("[EVSE] Unexpected response packet id [{} x {}]", reply[0], reply[1]);
        return stl::ErrorE::FormatError;
    }
    const uint16_t lengthField = pktU16(reply, 2);
    if (lengthField != expectedLength) {
        LOG_WARN("[EVSE] Unexpected response packet size [{} x {}]", lengthField, expectedLength);
        return stl::ErrorE::FormatError;
    }
    if (checkEvseId) {
        const uint32_t received = pktU32(reply, 4);
        if (received != ownEvseId) {
            LOG_WARN("[EVSE] Unexpected response device id [{} x {}]", received, ownEvseId);
            return stl::ErrorE::UnknownDeviceID;
        }
    }
    if (reply.size() >= kHeadLength) {
        const size_t crcOffset = reply.size() - kCrcLength;
        const uint32_t received = pktU32(reply, crcOffset);
        const uint32_t computed = calcCRC(reply.data(), crcOffset, true);
        if (received != computed) {
            LOG_ERROR("[EVSE] CRC mismatch [received={} expected={}]", received, computed);
            return stl::ErrorE::FormatError;
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE checkControlReply(const Frame& reply, bool firmwareBelow5, uint32_t evseId, ControlVersionE& version)
{
    if (firmwareBelow5) {
        version = ControlVersionE::V2;
        return checkPacketResponseHead(reply, kControlV2Id, kControlV2ReplyLength, true, evseId);
    }
    if (reply.size() >= kControlV4ReplyLength && reply[0] == static_cast<uint8_t>(kControlV4ReplyId >> 8) &&
        reply[1] == static_cast<uint8_t>(kControlV4ReplyId & 0xFF)) {
        version = ControlVersionE::V4;
        return checkPacketResponseHead(reply, kControlV4ReplyId, kControlV4ReplyLength, true, evseId);
    }
    version = ControlVersionE::V3;
    return checkPacketResponseHead(reply, kControlV3ReplyId, kControlV3ReplyLength, true, evseId);
}

Frame createVendorStringPacket(uint32_t evseId, hardware::evse::EVSEVStrReqE item)
{
    Frame frame;
    beginFrame(frame, kVendorStringId, kVendorRequestLength, evseId);
    appendU16(frame, static_cast<uint16_t>(item));
    appendU16(frame, 0);
    finishFrame(frame);
    return frame;
}

stl::ErrorE processVendorStringCommon(const Frame& reply, uint32_t evseId)
{
    const stl::ErrorE head = checkPacketResponseHead(reply, kVendorStringId, kVendorReplyLength, true, evseId);
    if (head != stl::ErrorE::Ok) {
        return head;
    }
    const uint8_t status = reply[kHeadLength];
    if (status == 1) {
        return stl::ErrorE::Ok;
    }
    if (status == 0) {
        LOG_WARN("[EVSE] Device rejected command (status={})", status);
        return stl::ErrorE::BusError;
    }
    LOG_WARN("[EVSE] Device returned unexpected status ({})", status);
    return stl::ErrorE::FormatError;
}

stl::ErrorE processVendorStringString(const Frame& reply, uint32_t evseId, stl::String& text)
{
    const stl::ErrorE common = processVendorStringCommon(reply, evseId);
    if (common != stl::ErrorE::Ok) {
        return common;
    }
    text.clear();
    for (size_t i = kHeadLength + 1; i < kVendorReplyLength - kCrcLength; ++i) {
        if (reply[i] != 0) {
            text.append(static_cast<char>(reply[i]));
        }
    }
    LOG_TRACE("[EVSE] Vendor string value: {}", text);
    return stl::ErrorE::Ok;
}

stl::ErrorE processConfigurationPacketResponse(const Frame& reply, uint32_t evseId)
{
    const stl::ErrorE head = checkPacketResponseHead(reply, kConfigReplyId, kConfigReplyLength, true, evseId);
    if (head != stl::ErrorE::Ok) {
        LOG_ERROR("[EVSE] Config packet HEAD check failed: {}", code(head));
    }
    return head;
}

ControlReply decodeControlReply(const Frame& reply, ControlVersionE version)
{
    ControlReply out;
    out.vehicle = reply[8];
    out.charging = reply[9];
    out.warnings = reply[10];
    if (version == ControlVersionE::V4) {
        out.warnings2 = reply[11];
        out.errors = reply[13];
        out.errors2 = reply[14];
        for (size_t phase = 0; phase < 3; ++phase) {
            out.voltage[phase] = pktU16(reply, 16 + 2 * phase);
            out.current[phase] = pktU16(reply, 24 + 2 * phase);
            out.frequency[phase] = pktU16(reply, 38 + 2 * phase);
            out.powerFactor[phase] = reply[44 + phase];
            out.extVoltage[phase] = pktU16(reply, 70 + 2 * phase);
            out.extCurrent[phase] = pktU16(reply, 76 + 2 * phase);
        }
        out.sessionEnergy = pktU32(reply, 30);
        out.totalEnergyWh = pktU32(reply, 34);
        out.socket = reply[47];
        out.temperature = static_cast<int8_t>(reply[48]);
        out.extTemperature = static_cast<int8_t>(reply[49]);
        return out;
    }
    out.errors = reply[11];
    for (size_t phase = 0; phase < 3; ++phase) {
        out.voltage[phase] = pktU16(reply, 12 + 2 * phase);
        out.current[phase] = pktU16(reply, 18 + 2 * phase);
    }
    out.sessionEnergy = pktU32(reply, 24);
    out.totalEnergyWh = pktU32(reply, 28);
    if (version == ControlVersionE::V3) {
        out.socket = reply[32];
        out.temperature = static_cast<int8_t>(reply[33]);
        out.extTemperature = static_cast<int8_t>(reply[34]);
        for (size_t phase = 0; phase < 3; ++phase) {
            out.powerFactor[phase] = reply[37 + phase];
            out.frequency[phase] = pktU16(reply, 40 + 2 * phase);
            out.extCurrent[phase] = pktU16(reply, 51 + 2 * phase);
        }
    }
    return out;
}

}  // namespace zarn::dorvane
