// The coordination service's group key (its file, loading, replacing, removing) and what it does
// with incoming messages with and without that key.
#include "zarn/coordination/station_coordination_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/log_capture.h"
#include "stl/time.h"
#include "support/test_support.h"
#include "zarn/coordination/auth_messages.h"

namespace zarn::coordination {
namespace {

using zarn::test::LogCapture;
using zarn::test::TempDir;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class CoordinationServiceKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = temp.path() + "/certs/coordination";
        service().setKeyFolder(folder);
        service().setStationId("B");
        service().initialize(3, 7, false, true);
        service().setAllowUnsigned(false);
        service().clearStations();
    }
    static StationCoordinationService& service() { return StationCoordinationService::instance(); }
    std::string seedFile() const { return folder + "/group.seed"; }

    TempDir temp;
    std::string folder;
};

TEST_F(CoordinationServiceKey, GoodSeedIsStoredPrivatelyAndAnswersItsKeyId)
{
    LogCapture log;
    std::string error;
    ASSERT_TRUE(service().setGroupKey(kSeedHex, error)) << error;
    EXPECT_EQ(std::string(service().authKeyId().c_str()), "b0cc1d6464e1528a");
    EXPECT_EQ(fileText(seedFile()), std::string(kSeedHex) + "\n");
    EXPECT_EQ(modeOf(seedFile()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(log.contains("info", "Group key b0cc1d6464e1528a loaded, signing backend: built-in")) << log.text();
    EXPECT_EQ(log.text().find(kSeedHex), std::string::npos) << "the seed is never logged";

    // The next start finds it.
    service().removeGroupKey(error);
    EXPECT_FALSE(service().hasKeyPair());
    ASSERT_TRUE(service().setGroupKey(kSeedHex, error));
    service().generateKeyPair();  // another key in memory ...
    EXPECT_NE(std::string(service().authKeyId().c_str()), "b0cc1d6464e1528a");
    EXPECT_TRUE(service().loadGroupKey());  // ... and the file's again
    EXPECT_EQ(std::string(service().authKeyId().c_str()), "b0cc1d6464e1528a");
}

TEST_F(CoordinationServiceKey, BadSeedsAreRefusedAndLeaveTheFile)
{
    std::string error;
    ASSERT_TRUE(service().setGroupKey(kSeedHex, error));
    const char* rows[] = {
        "xyz",
        "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a6",    // 63 digits
        "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a670",  // 65 digits
        "8AB6448BF58F897D528A8DE9F8E59329AC929A9CDE7EDF3E27E01BC9EF128A67",   // upper case
        "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a6 ",   // a space
        "",
    };
    for (const char* seed : rows) {
        error.clear();
        EXPECT_FALSE(service().setGroupKey(seed, error)) << seed;
        EXPECT_EQ(error, "seed must be 64 lowercase hexadecimal digits");
        EXPECT_EQ(fileText(seedFile()), std::string(kSeedHex) + "\n");
        EXPECT_EQ(std::string(service().authKeyId().c_str()), "b0cc1d6464e1528a");
    }
}

TEST_F(CoordinationServiceKey, MalformedKeyFileLeavesTheStationWithoutAKey)
{
    std::string error;
    ASSERT_TRUE(service().setGroupKey(kSeedHex, error));
    std::ofstream(seedFile()) << "not a seed\n";
    LogCapture log;
    EXPECT_FALSE(service().loadGroupKey());
    EXPECT_FALSE(service().hasKeyPair());
    EXPECT_TRUE(log.contains("error", "group key file is unreadable or malformed")) << log.text();
}

nlohmann::json announcement(const char* stationId)
{
    CoordinationMessageBase message(MessageTypeE::STATION_ANNOUNCE);
    message.station_id = stationId;
    message.timestamp = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
    message.energy_group_id = 7;  // the service's own energy group
    return message.serialize();
}

TEST_F(CoordinationServiceKey, WithoutAKeyNoAnnouncementMakesAStationAndNothingElseIsActedOn)
{
    LogCapture log;
    service().handleMessage(announcement("A"), "peer-A");
    EXPECT_FALSE(service().isStationKnown("A"));
    nlohmann::json election = announcement("A");
    election["type"] = "ELECTION_BROADCAST";
    service().handleMessage(election, "peer-A");
    EXPECT_TRUE(log.contains("warning", "Dropping ELECTION_BROADCAST message from peer-A: no group key loaded"))
        << log.text();

    // Unless unsigned traffic is allowed by setting.
    service().setAllowUnsigned(true);
    service().handleMessage(announcement("A"), "peer-A");
    EXPECT_TRUE(service().isStationKnown("A"));
}

TEST_F(CoordinationServiceKey, WithTheKeyOnlyAVerifiedAnnouncementMakesAStation)
{
    std::string error;
    ASSERT_TRUE(service().setGroupKey(kSeedHex, error));
    // The same group key signs the peer's announcement.
    CoordinationAuth peer;
    GroupKeyStore::Seed seed{};
    ASSERT_TRUE(GroupKeyStore::parseHex(kSeedHex, seed));
    ASSERT_TRUE(peer.loadSeed(seed.data(), seed.size()));
    CoordinationMessageBase message(MessageTypeE::STATION_ANNOUNCE);
    message.station_id = "A";
    message.timestamp = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
    message.energy_group_id = 7;

    LogCapture log;
    service().handleMessage(announcement("A"), "peer-A");  // unsigned
    EXPECT_FALSE(service().isStationKnown("A"));
    EXPECT_TRUE(log.contains("warning", "Received unsigned message, rejecting"));

    service().handleMessage(peer.signAndSerialize(message), "peer-A");
    EXPECT_TRUE(service().isStationKnown("A"));
    EXPECT_FALSE(service().isStationAuthenticated("A")) << "a slave runs no handshake";
}

}  // namespace
}  // namespace zarn::coordination
