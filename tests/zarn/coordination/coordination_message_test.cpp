// The coordination message type names (exact, case-sensitive, nothing but the whole name) and
// the envelope and handshake messages.
#include "zarn/coordination/coordination_message.h"

#include <gtest/gtest.h>

#include "zarn/coordination/auth_messages.h"

namespace zarn::coordination {
namespace {

TEST(CoordinationMessageTest, TypeNamesMatchExactly)
{
    const std::pair<stl::String, MessageTypeE> cases[] = {
        {stl::String("AUTH_CHALLENGE"), MessageTypeE::AUTH_CHALLENGE},
        {stl::String("STATION_ANNOUNCE"), MessageTypeE::STATION_ANNOUNCE},
        {stl::String("HEARTBEAT"), MessageTypeE::HEARTBEAT},
        {stl::String("SYNC_RESULT"), MessageTypeE::SYNC_RESULT},
        {stl::String("ELECTION_BROADCAST"), MessageTypeE::ELECTION_BROADCAST},
        {stl::String("GROUP_CONFIG_SYNC"), MessageTypeE::GROUP_CONFIG_SYNC},
        {stl::String("heartbeat"), MessageTypeE::UNKNOWN},
        {stl::String("HEARTBEAT "), MessageTypeE::UNKNOWN},
        {stl::String("HEARTBEAT\0X", 11), MessageTypeE::UNKNOWN},
        {stl::String(""), MessageTypeE::UNKNOWN},
        {stl::String("UNKNOWN"), MessageTypeE::UNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringToMessageType(c.first), c.second) << c.first.c_str();
    }
    for (uint32_t value = 1; value <= 24; ++value) {
        const MessageTypeE type = static_cast<MessageTypeE>(value);
        const char* name = messageTypeToString(type);
        if (std::string(name) != "UNKNOWN") {
            EXPECT_EQ(stringToMessageType(stl::String(name)), type) << name;
        }
    }
    EXPECT_STREQ(messageTypeToString(static_cast<MessageTypeE>(17)), "UNKNOWN");
}

}  // namespace
}  // namespace zarn::coordination

namespace zarn::coordination {
namespace {

TEST(CoordinationMessageEnvelope, ReadsLenientlyAndRefusesMistypedMembers)
{
    const struct {
        const char* json;
        bool accepted;
    } rows[] = {
        {R"({"type":"HEARTBEAT"})", true},
        {R"({"type":"HEARTBEAT","timestamp":"5"})", false},
        {R"({"type":"HEARTBEAT","timestamp":-5})", false},
        {R"({"type":"HEARTBEAT","timestamp":1.5})", false},
        {R"({"type":"HEARTBEAT","station_id":7})", false},
        {R"({"type":5})", false},
        {R"({"type":"heartbeat"})", true},
        {R"([1,2])", true},
        {R"(12)", true},
    };
    for (const auto& row : rows) {
        CoordinationMessageBase message;
        EXPECT_EQ(message.deserialize(nlohmann::json::parse(row.json)), row.accepted) << row.json;
    }
    CoordinationMessageBase unknown;
    unknown.deserialize(nlohmann::json::parse(R"({"type":"heartbeat","energy_group_id":3})"));
    EXPECT_EQ(unknown.type, MessageTypeE::UNKNOWN);
    EXPECT_EQ(unknown.energy_group_id, 3u);
}

TEST(CoordinationMessageEnvelope, NonceOnlyWhenSetAndSignatureNeverSerialized)
{
    AuthResponseMessage response;
    response.station_id = "S";
    response.signature = "envelope";
    response.challenge = "c";
    response.challenge_signature = "answer";
    nlohmann::json json = response.serialize();
    EXPECT_FALSE(json.contains("nonce"));
    EXPECT_FALSE(json.contains("signature"));
    EXPECT_EQ(json["challenge_signature"], "answer");
    response.nonce = "n";
    json = response.serialize();
    EXPECT_EQ(json["nonce"], "n");
    EXPECT_EQ(json["type"], "AUTH_RESPONSE");

    // The two signatures travel side by side and are read into their own members.
    json["signature"] = "envelope";
    AuthResponseMessage read;
    ASSERT_TRUE(read.deserialize(json));
    EXPECT_EQ(std::string(read.signature.c_str()), "envelope");
    EXPECT_EQ(std::string(read.challenge_signature.c_str()), "answer");
    EXPECT_EQ(std::string(read.challenge.c_str()), "c");
    json["challenge"] = 1;
    EXPECT_FALSE(read.deserialize(json));

    AuthChallengeMessage challenge;
    EXPECT_EQ(challenge.type, MessageTypeE::AUTH_CHALLENGE);
    EXPECT_TRUE(challenge.deserialize(nlohmann::json::parse(R"({"type":"AUTH_CHALLENGE","challenge":"x"})")));
    EXPECT_EQ(std::string(challenge.challenge.c_str()), "x");
}

}  // namespace
}  // namespace zarn::coordination
