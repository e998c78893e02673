// The wire format of the Dorvane charge-controller board: frames with a CRC-32/MPEG-2 trailer
// computed over word-swapped 4-byte groups, the request builders, the reply head check and the
// field layout of every reply. Everything here works on byte vectors; sending and receiving them
// belongs to the board driver.
//
// Frame: id (high byte first), length (u16 LE, whole frame), EVSE id (u32 LE), payload, CRC (u32
// LE over every byte before it). Every other multi-byte field is little-endian.
//
// Lock: none; pure functions over the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stl/error.h"
#include "stl/string.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_enums.h"

namespace zarn {

// Little-endian fields of a frame; the caller makes sure the bytes exist.
uint16_t pktU16(const std::vector<uint8_t>& frame, size_t offset);
uint32_t pktU32(const std::vector<uint8_t>& frame, size_t offset);

}  // namespace zarn

namespace zarn::dorvane {

using Frame = std::vector<uint8_t>;

inline constexpr uint16_t kControlV2Id = 0x55DD;  // request and reply
inline constexpr uint16_t kControlV3RequestId = 0x54DD;
inline constexpr uint16_t kControlV3ReplyId = 0x54DC;
inline constexpr uint16_t kControlV4RequestId = 0x53DD;
inline constexpr uint16_t kControlV4ReplyId = 0x53DC;
inline constexpr uint16_t kConfigRequestId = 0x33BB;
inline constexpr uint16_t kConfigReplyId = 0x33BA;
inline constexpr uint16_t kVendorStringId = 0x44CC;  // request and reply

inline constexpr size_t kControlRequestLength = 16;  // V2 and V3
inline constexpr size_t kControlV4RequestLength = 24;
inline constexpr size_t kControlV2ReplyLength = 36;
inline constexpr size_t kControlV3ReplyLength = 64;
inline constexpr size_t kControlV4ReplyLength = 128;
inline constexpr size_t kConfigRequestLength = 16;
inline constexpr size_t kConfigReplyLength = 36;
inline constexpr size_t kVendorRequestLength = 16;
inline constexpr size_t kVendorReplyLength = 36;

inline constexpr size_t kHeadLength = 8;      // id, length, EVSE id
inline constexpr size_t kLengthFieldEnd = 4;  // id and length: what a receiver reads first
inline constexpr size_t kCrcLength = 4;
inline constexpr size_t kMinFrameLength = 4;  // accepted range of a length field
inline constexpr size_t kMaxFrameLength = 2048;
inline constexpr size_t kCrcSwapLimit = 256;  // longest range whose 4-byte groups are swapped

enum class ControlVersionE : uint8_t { V2 = 2, V3 = 3, V4 = 4 };

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, start 0xFFFFFFFF, no reflection, no final XOR). With
// `swapWords`, and when the length is a multiple of 4 and at most 256, each 4-byte group enters
// in reverse order, so that a frame's CRC equals that of a 32-bit CRC unit fed with its
// little-endian words. A null `data` is an invariant violation.
uint32_t calcCRC(const uint8_t* data, size_t length, bool swapWords);

// Starts a request: id (high byte first), length and EVSE id; `length` is the whole frame's.
void beginFrame(Frame& frame, uint16_t id, size_t length, uint32_t evseId);
// Appends the CRC of every byte so far (word-swapped) in little-endian order.
void finishFrame(Frame& frame);

// Compares a reply with the expected id, length and (with `checkEvseId`) EVSE id, then its CRC;
// the first failure decides: FormatError (size, id, length field, CRC) or UnknownDeviceID.
stl::ErrorE checkPacketResponseHead(const Frame& reply, uint16_t expectedId, size_t expectedLength, bool checkEvseId,
                                    uint32_t ownEvseId);

// The control-reply check: V2 for boards below firmware 5.0.0; otherwise V4 when the reply
// carries the V4 id and at least 128 bytes, else V3. `version` tells how it was taken.
stl::ErrorE checkControlReply(const Frame& reply, bool firmwareBelow5, uint32_t evseId, ControlVersionE& version);

// The vendor-string request for one item.
Frame createVendorStringPacket(uint32_t evseId, hardware::evse::EVSEVStrReqE item);
// Head check and status byte: 1 Ok, 0 BusError, anything else FormatError.
stl::ErrorE processVendorStringCommon(const Frame& reply, uint32_t evseId);
// processVendorStringCommon, then the text: the non-zero bytes of bytes 9 to 31 in order.
stl::ErrorE processVendorStringString(const Frame& reply, uint32_t evseId, stl::String& text);
// Head check of a configuration reply; the confirmations are not compared with the request.
stl::ErrorE processConfigurationPacketResponse(const Frame& reply, uint32_t evseId);

// The fields of a control reply that passed checkControlReply, in the board's own units.
struct ControlReply {
    uint8_t vehicle = 0;
    uint8_t charging = 0;
    uint8_t warnings = 0;
    uint8_t warnings2 = 0;       // V4
    uint8_t errors = 0;          // V2, V3 byte 11; V4 Errors1
    uint8_t errors2 = 0;         // V4
    uint16_t voltage[3] = {};    // 0.25 V
    uint16_t current[3] = {};    // 0.1 A
    uint32_t sessionEnergy = 0;  // V2, V3: Wh; V4: 0.1 Wh
    uint32_t totalEnergyWh = 0;
    // V3 and V4
    uint8_t socket = 0;
    int8_t temperature = 0;  // degrees Celsius
    int8_t extTemperature = 0;
    uint8_t powerFactor[3] = {};  // 0.01
    uint16_t frequency[3] = {};   // 0.1 Hz
    uint16_t extCurrent[3] = {};  // 0.1 A
    // V4
    uint16_t extVoltage[3] = {};  // 0.25 V
};

// Reads the fields of a checked control reply of the given version.
ControlReply decodeControlReply(const Frame& reply, ControlVersionE version);

}  // namespace zarn::dorvane
