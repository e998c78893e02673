#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulators/common/dorvane_board.h"
#include "support/log_capture.h"

namespace {

using namespace zarn::dorvane;
using dorvane_emu::Board;
using dorvane_emu::DorvaneBoardEmulator;
using hardware::evse::EVSEVStrReqE;
using stl::ErrorE;
using zarn::test::LogCapture;

// A request of the given id as the firmware would send it (payload zero).
Frame request(uint16_t id, size_t length, uint32_t evseId)
{
    Frame f;
    beginFrame(f, id, length, evseId);
    f.resize(length - kCrcLength, 0);
    finishFrame(f);
    return f;
}

// The emulator board's reply to a request: built by code independent of the firmware's.
Frame boardReply(Board board, uint16_t requestId, size_t requestLength)
{
    return DorvaneBoardEmulator::reply(board, request(requestId, requestLength, board.evseId));
}

void reseal(Frame& f)
{
    dorvane_emu::seal(f);
}

TEST(DorvaneCrc, KnownVectors)
{
    const std::string digits = "123456789";
    // Nine bytes are no multiple of 4: no swap, the plain CRC-32/MPEG-2 check value.
    EXPECT_EQ(calcCRC(reinterpret_cast<const uint8_t*>(digits.data()), digits.size(), true), 0x0376E6E7U);

    const uint8_t vendorHead[12] = {0x44, 0xCC, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(calcCRC(vendorHead, sizeof(vendorHead), true), 0x9ADF3305U);
}

TEST(DorvaneCrc, SwappedGroupsEqualTheWordFedCrcOfEveryFrameLength)
{
    // Every frame of the protocol covers 12, 20, 32, 60 or 124 bytes before its CRC.
    for (size_t length : {12U, 20U, 32U, 60U, 124U, 256U}) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < length; ++i) {
            data[i] = static_cast<uint8_t>(i * 37 + length);
        }
        EXPECT_EQ(calcCRC(data.data(), length, true), dorvane_emu::crcWords(data.data(), length)) << length;
    }
}

TEST(DorvaneCrc, GroupsAreSwappedOnlyForWholeGroupsUpTo256Bytes)
{
    std::vector<uint8_t> data(260);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(calcCRC(data.data(), 260, true), calcCRC(data.data(), 260, false));
    EXPECT_EQ(calcCRC(data.data(), 10, true), calcCRC(data.data(), 10, false));
    EXPECT_NE(calcCRC(data.data(), 256, true), calcCRC(data.data(), 256, false));
}

TEST(DorvaneFrames, VendorStringRequestForItem0ToEvse1)
{
    const Frame frame = createVendorStringPacket(1, EVSEVStrReqE::FirmwareVersion);
    const Frame expected = {0x44, 0xCC, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x05, 0x33, 0xDF, 0x9A};
    EXPECT_EQ(frame, expected);
}

TEST(DorvaneFrames, FieldsAreLittleEndianButTheIdIsHighByteFirst)
{
    Frame frame;
    beginFrame(frame, 0x53DD, 24, 0x01020304);
    EXPECT_EQ(frame, (Frame{0x53, 0xDD, 24, 0, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(zarn::pktU16(frame, 0), 0xDD53);
    EXPECT_EQ(zarn::pktU32(frame, 4), 0x01020304U);
}

// One way of spoiling a V3 reply of board 1, and how the head check must answer it.
struct CorruptReply {
    const char* what;
    std::function<void(Frame&)> spoil;
    ErrorE code;
    const char* level;  // empty: nothing logged
    const char* message;
};

TEST(DorvaneReplyHead, CorruptedRepliesGiveTheirCodeAndMessage)
{
    const CorruptReply cases[] = {
        {"an intact reply", [](Frame&) {}, ErrorE::Ok, "", ""},
        {"a reply one byte short", [](Frame& f) { f.pop_back(); }, ErrorE::FormatError, "", ""},
        {"a reply with its id bytes swapped",
         [](Frame& f) {
             std::swap(f[0], f[1]);
             reseal(f);
         },
         ErrorE::FormatError, "warning", "[EVSE] Unexpected response packet id [220 x 84]"},
        {"a reply with the request's id",
         [](Frame& f) {
             f[1] = 0xDD;
             reseal(f);
         },
         ErrorE::FormatError, "warning", "[EVSE] Unexpected response packet id [84 x 221]"},
        {"a length field that is not the size",
         [](Frame& f) {
             dorvane_emu::put16(f, 2, 60);
             reseal(f);
         },
         ErrorE::FormatError, "warning", "[EVSE] Unexpected response packet size [60 x 64]"},
        {"another board's reply",
         [](Frame& f) {
             dorvane_emu::put32(f, 4, 2);
             reseal(f);
         },
         ErrorE::UnknownDeviceID, "warning", "[EVSE] Unexpected response device id [2 x 1]"},
        {"a flipped payload bit", [](Frame& f) { f[20] ^= 0x01; }, ErrorE::FormatError, "error", "[EVSE] CRC mismatch"},
        {"a flipped CRC bit", [](Frame& f) { f[63] ^= 0x80; }, ErrorE::FormatError, "error", "[EVSE] CRC mismatch"},
        // The first failing step decides: the id is compared before the CRC.
        {"a wrong id and a bad CRC", [](Frame& f) { f[0] = 0x55; }, ErrorE::FormatError, "warning",
         "[EVSE] Unexpected response packet id [85 x 220]"},
    };
    Board board;
    for (const CorruptReply& c : cases) {
        Frame reply = boardReply(board, kControlV3RequestId, kControlRequestLength);
        c.spoil(reply);
        LogCapture log;
        EXPECT_EQ(checkPacketResponseHead(reply, kControlV3ReplyId, kControlV3ReplyLength, true, 1), c.code) << c.what;
        if (*c.level == '\0') {
            EXPECT_EQ(log.count("warning", "[EVSE]") + log.count("error", "[EVSE]"), 0U) << c.what;
        } else {
            EXPECT_TRUE(log.contains(c.level, c.message)) << c.what;
        }
    }
}

TEST(DorvaneReplyHead, EvseIdIsComparedOnlyWhenAsked)
{
    Board board;
    board.evseId = 7;
    const Frame reply = boardReply(board, kControlV3RequestId, kControlRequestLength);
    EXPECT_EQ(checkPacketResponseHead(reply, kControlV3ReplyId, kControlV3ReplyLength, false, 1), ErrorE::Ok);
    EXPECT_EQ(checkPacketResponseHead(reply, kControlV3ReplyId, kControlV3ReplyLength, true, 1),
              ErrorE::UnknownDeviceID);
}

TEST(DorvaneControlReply, FirmwareAndReplyFormDecideTheVersion)
{
    Board board;
    const Frame v2 = boardReply(board, kControlV2Id, kControlRequestLength);
    const Frame v3 = boardReply(board, kControlV3RequestId, kControlRequestLength);
    const Frame v4 = boardReply(board, kControlV4RequestId, kControlV4RequestLength);
    Frame shortV4 = v4;
    shortV4.resize(64);

    struct Row {
        const char* what;
        const Frame& reply;
        bool below5;
        ErrorE code;
        ControlVersionE version;
    };
    const Row rows[] = {
        {"V2 reply to an old board", v2, true, ErrorE::Ok, ControlVersionE::V2},
        {"V3 reply to an old board", v3, true, ErrorE::FormatError, ControlVersionE::V2},
        {"V3 reply to a new board", v3, false, ErrorE::Ok, ControlVersionE::V3},
        {"V4 reply to a new board", v4, false, ErrorE::Ok, ControlVersionE::V4},
        {"V2 reply to a new board", v2, false, ErrorE::FormatError, ControlVersionE::V3},
        {"V4 head on a 64-byte reply", shortV4, false, ErrorE::FormatError, ControlVersionE::V3},
    };
    for (const Row& row : rows) {
        ControlVersionE version = ControlVersionE::V2;
        EXPECT_EQ(checkControlReply(row.reply, row.below5, 1, version), row.code) << row.what;
        EXPECT_EQ(version, row.version) << row.what;
    }
}

TEST(DorvaneControlReply, FieldsAreReadAtTheirOffsetsInEachVersion)
{
    Board board;
    board.vehicle = 2;
    board.charging = 2;
    board.warnings = 0x21;
    board.warnings2 = 0x09;
    board.errors = 0x10;
    board.errors2 = 0x80;
    board.voltage[0] = 230.25;
    board.voltage[1] = 231.0;
    board.voltage[2] = 229.5;
    board.current[0] = 16.1;
    board.current[1] = 15.9;
    board.current[2] = 0.2;
    board.powerFactor[0] = 0.98;
    board.frequency[2] = 49.9;
    board.totalWh = 123456;
    board.sessionWh = 789.5;
    board.socket = 3;
    board.temperature = -12;

    for (ControlVersionE version : {ControlVersionE::V2, ControlVersionE::V3, ControlVersionE::V4}) {
        const uint16_t id = version == ControlVersionE::V2   ? kControlV2Id
                            : version == ControlVersionE::V3 ? kControlV3RequestId
                                                             : kControlV4RequestId;
        const Frame reply =
            boardReply(board, id, version == ControlVersionE::V4 ? kControlV4RequestLength : kControlRequestLength);
        const ControlReply r = decodeControlReply(reply, version);
        SCOPED_TRACE(static_cast<int>(version));
        EXPECT_EQ(r.vehicle, 2);
        EXPECT_EQ(r.charging, 2);
        EXPECT_EQ(r.warnings, 0x21);
        EXPECT_EQ(r.errors, 0x10);
        EXPECT_EQ(r.voltage[0], 921);
        EXPECT_EQ(r.voltage[1], 924);
        EXPECT_EQ(r.voltage[2], 918);
        EXPECT_EQ(r.current[0], 161);
        EXPECT_EQ(r.current[1], 159);
        EXPECT_EQ(r.current[2], 2);
        EXPECT_EQ(r.totalEnergyWh, 123456U);
        if (version == ControlVersionE::V4) {
            EXPECT_EQ(r.warnings2, 0x09);
            EXPECT_EQ(r.errors2, 0x80);
            EXPECT_EQ(r.sessionEnergy, 7895U);  // 0.1 Wh
        } else {
            EXPECT_EQ(r.sessionEnergy, 789U);
        }
        if (version != ControlVersionE::V2) {
            EXPECT_EQ(r.socket, 3);
            EXPECT_EQ(r.temperature, -12);
            EXPECT_EQ(r.powerFactor[0], 98);
            EXPECT_EQ(r.frequency[2], 499);
            EXPECT_EQ(r.extCurrent[1], 159);
        }
    }
}

TEST(DorvaneVendorString, TextIsTheNonZeroBytesInOrder)
{
    Board board;
    Frame reply = boardReply(board, kVendorStringId, kVendorRequestLength);
    std::fill(reply.begin() + 9, reply.begin() + 32, 0);
    reply[9] = 0x32;
    reply[10] = 0x00;
    reply[11] = 0x2E;
    reply[12] = 0x31;
    reseal(reply);
    stl::String text("stale");
    ASSERT_EQ(processVendorStringString(reply, 1, text), ErrorE::Ok);
    EXPECT_EQ(text, stl::String("2.1"));
}

TEST(DorvaneVendorString, StatusByteDecidesTheResult)
{
    struct Row {
        uint8_t status;
        ErrorE code;
        const char* message;
    };
    const Row rows[] = {
        {1, ErrorE::Ok, nullptr},
        {0, ErrorE::BusError, "[EVSE] Device rejected command (status=0)"},
        {2, ErrorE::FormatError, "[EVSE] Device returned unexpected status (2)"},
    };
    for (const Row& row : rows) {
        Board board;
        board.vendorStatus[0] = row.status;
        const Frame reply = boardReply(board, kVendorStringId, kVendorRequestLength);
        LogCapture log;
        stl::String text("kept");
        EXPECT_EQ(processVendorStringString(reply, 1, text), row.code) << int(row.status);
        if (row.message != nullptr) {
            EXPECT_TRUE(log.contains("warning", row.message));
            EXPECT_EQ(text, stl::String("kept"));  // a refused reply leaves the text alone
        }
    }
}

TEST(DorvaneConfigReply, FailedHeadIsLoggedWithItsCode)
{
    Board board;
    Frame reply = boardReply(board, kConfigRequestId, kConfigRequestLength);
    EXPECT_EQ(processConfigurationPacketResponse(reply, 1), ErrorE::Ok);
    reply[30] ^= 0xFF;
    LogCapture log;
    EXPECT_EQ(processConfigurationPacketResponse(reply, 1), ErrorE::FormatError);
    EXPECT_TRUE(log.contains("error", "[EVSE] Config packet HEAD check failed: 5"));
}

}  // namespace
