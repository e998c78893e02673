// The coordination message type names: exact, case-sensitive, nothing but the whole name.
#include "zarn/coordination/coordination_message.h"

#include <gtest/gtest.h>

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
