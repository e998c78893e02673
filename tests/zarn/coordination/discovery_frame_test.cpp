// The discovery frame against an independent writer and checker of the format (a bitwise
// CRC-32C written here, not the firmware's table): the length and CRC checks of received
// datagrams, and what the payload reader takes from a payload and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/coordination/discovery_frame.h"

namespace zarn::coordination::discovery {
namespace {

uint32_t bitwiseCrc32c(const std::vector<uint8_t>& bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
    }
    return ~crc;
}

void putBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// A frame written by hand: L (which may lie), 252 zeros, the payload, `extra` bytes, the CRC of
// everything before it (spoiled on request).
std::vector<uint8_t> handFrame(const std::string& payload, uint32_t declaredLength, size_t extra = 0,
                               bool spoilCrc = false)
{
    std::vector<uint8_t> bytes(256 + payload.size() + extra + 4, 0);
    putBigEndian(bytes, 0, declaredLength);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 256);
    for (size_t i = 0; i < extra; ++i) {
        bytes[256 + payload.size() + i] = 0xA5;
    }
    const size_t covered = bytes.size() - 4;
    putBigEndian(bytes, covered, bitwiseCrc32c(bytes, covered) ^ (spoilCrc ? 1u : 0u));
    return bytes;
}

TEST(DiscoveryFrameTest, EncodedFrameMatchesTheIndependentWriter)
{
    for (const std::string& payload :
         {std::string(), std::string("{\"serial_number\": \"A\"}"), std::string(3000, 'x')}) {
        EXPECT_EQ(encodeFrame(payload), handFrame(payload, static_cast<uint32_t>(payload.size()))) << payload.size();
    }
}

TEST(DiscoveryFrameTest, LengthAndCrcChecks)
{
    const std::string body = "{\"serial_number\":\"A\"}";
    const uint32_t n = static_cast<uint32_t>(body.size());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FrameCheckE expected;
    };
    std::vector<uint8_t> short259(259, 0);
    const Case cases[] = {
        {"259 bytes", short259, FrameCheckE::TooShort},
        {"L one above what arrived", handFrame(body, n + 1), FrameCheckE::LengthTooLarge},
        {"L far too large", handFrame(body, 0xFFFFFFFFu), FrameCheckE::LengthTooLarge},
        {"bad CRC", handFrame(body, n, 0, true), FrameCheckE::CrcMismatch},
        {"L = 0, 260 bytes", handFrame("", 0), FrameCheckE::Ok},
        {"extra bytes before the trailer", handFrame(body, n, 17), FrameCheckE::Ok},
        {"written frame", encodeFrame(body), FrameCheckE::Ok},
    };
    for (const Case& c : cases) {
        const FrameCheck check = checkFrame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(check.result, c.expected) << c.what;
        if (c.expected == FrameCheckE::CrcMismatch) {
            EXPECT_EQ(check.trailerCrc ^ 1u, check.computedCrc) << c.what;
        }
    }
    EXPECT_EQ(checkFrame(nullptr, 300).result, FrameCheckE::TooShort);
}

TEST(DiscoveryFrameTest, PayloadReading)
{
    struct Case {
        const char* what;
        nlohmann::json payload;
        bool hasSerial;
        DiscoveryPayload expected;
    };
    const Case cases[] = {
        {"the client's shape",
         {{"device", {{"serial_number", "S1"}}},
          {"status", {{"status", "charging"}}},
          {"config", {{"custom_name", "Bay 1"}, {"name", "other"}}},
          {"group", {{"topological_group_id", 3}, {"energy_group_id", 7}}}},
         true,
         {"S1", "Bay 1", "charging", 3, 7}},
        {"name when custom_name is empty",
         {{"device", {{"serial_number", "S2"}}}, {"config", {{"custom_name", ""}, {"name", "N"}}}},
         true,
         {"S2", "N", "", 0, 0}},
        {"top-level serial",
         {{"serial_number", "S3"}, {"group", {{"energy_group_id", 18446744073709551615ULL}}}},
         true,
         {"S3", "", "", 0, 18446744073709551615ULL}},
        {"device without serial falls back",
         {{"device", {{"model", "x"}}}, {"serial_number", "S4"}},
         true,
         {"S4", "", "", 0, 0}},
        {"empty serial, read as it is", {{"device", {{"serial_number", ""}}}}, true, {"", "", "", 0, 0}},
        {"no serial", {{"device", {{"model", "x"}}}}, false, {}},
        {"not an object", nlohmann::json::array({1, 2}), false, {}},
    };
    for (const Case& c : cases) {
        const std::string text = payloadText(c.payload);
        DiscoveryPayload out;
        EXPECT_EQ(readPayload(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out), c.hasSerial) << c.what;
        if (c.hasSerial) {
            EXPECT_EQ(out.serial_number, c.expected.serial_number) << c.what;
            EXPECT_EQ(out.name, c.expected.name) << c.what;
            EXPECT_EQ(out.state, c.expected.state) << c.what;
            EXPECT_EQ(out.topological_group_id, c.expected.topological_group_id) << c.what;
            EXPECT_EQ(out.energy_group_id, c.expected.energy_group_id) << c.what;
        }
    }
}

TEST(DiscoveryFrameTest, RefusedPayloadsThrowTheJsonError)
{
    const char* const texts[] = {
        "",                                                              // L = 0
        "{\"device\":{\"serial_number\":5}}",                            // numeric serial
        "{\"serial_number\":\"A\",\"group\":{\"energy_group_id\":-1}}",  // negative group id
        "{\"serial_number\":\"A\",\"group\":{\"topological_group_id\":\"3\"}}",
        "{\"serial_number\":\"A\"} trailing",
        "{\"serial_number\":\"A\" /* comment */}",
    };
    for (const char* text : texts) {
        DiscoveryPayload out;
        const std::string s(text);
        EXPECT_THROW(readPayload(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out), nlohmann::json::exception)
            << text;
    }
}

TEST(DiscoveryFrameTest, PayloadTextHasOneMemberPerLineWithoutIndent)
{
    EXPECT_EQ(payloadText({{"a", 1}, {"b", {{"c", "d"}}}}), "{\n\"a\": 1,\n\"b\": {\n\"c\": \"d\"\n}\n}");
}

}  // namespace
}  // namespace zarn::coordination::discovery
