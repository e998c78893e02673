// Signed envelopes and the challenge handshake between two stations of one group key, over a
// fake link: every check of an incoming message is one table row with the line it logs.
#include "zarn/coordination/coordination_auth.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "support/log_capture.h"
#include "zarn/coordination/auth_messages.h"

namespace zarn::coordination {
namespace {

using zarn::test::LogCapture;

constexpr uint64_t kKeyLoadedAt = 1767225600000;  // 2026-01-01 00:00:00 UTC
const uint8_t kSeed[32] = {0x8a, 0xb6, 0x44, 0x8b, 0xf5, 0x8f, 0x89, 0x7d, 0x52, 0x8a, 0x8d,
                           0xe9, 0xf8, 0xe5, 0x93, 0x29, 0xac, 0x92, 0x9a, 0x9c, 0xde, 0x7e,
                           0xdf, 0x3e, 0x27, 0xe0, 0x1b, 0xc9, 0xef, 0x12, 0x8a, 0x67};

// One station: its authentication component on a clock the test moves.
struct Station {
    explicit Station(const char* id, bool master, const uint8_t* seed = kSeed)
    {
        auth.setClock([this] { return now; });
        auth.setIdentity(id, 3, 7, master);
        now = kKeyLoadedAt;
        EXPECT_TRUE(auth.loadSeed(seed, 32));
    }
    uint64_t now = 0;
    CoordinationAuth auth;
};

nlohmann::json heartbeatFrom(Station& sender, const char* stationId, uint64_t sentAt)
{
    CoordinationMessageBase message(MessageTypeE::HEARTBEAT);
    message.station_id = stationId;
    message.timestamp = sentAt;
    message.topological_group_id = 3;
    message.energy_group_id = 7;
    sender.now = sentAt;
    return sender.auth.signAndSerialize(message);
}

TEST(CoordinationAuth, CanonicalTextIsSortedCompactAndUtf8Unescaped)
{
    AuthChallengeMessage message;
    message.station_id = "Zürich-1";
    message.timestamp = 1767225600000;
    message.topological_group_id = 3;
    message.energy_group_id = 7;
    message.nonce = "00112233445566778899aabbccddeeff";
    message.challenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    std::string canonical;
    ASSERT_TRUE(CoordinationAuth::canonicalText(message.serialize(), canonical));
    EXPECT_EQ(canonical,
              "{\"challenge\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",\"energy_group_id\":7,"
              "\"nonce\":\"00112233445566778899aabbccddeeff\",\"station_id\":\"Zürich-1\","
              "\"timestamp\":1767225600000,\"topological_group_id\":3,\"type\":\"AUTH_CHALLENGE\"}");
    // Text that is not UTF-8 has no canonical form.
    EXPECT_FALSE(CoordinationAuth::canonicalText(nlohmann::json{{"station_id", std::string("\xff\xfe")}}, canonical));
}

TEST(CoordinationAuth, CanonicalTextIsTheLibrarysCompactDumpOfEveryKindOfValue)
{
    const nlohmann::json cases[] = {
        nlohmann::json::object(),
        nlohmann::json::array(),
        {{"data", std::string(87384, 'A') + "+/=="}, {"seq", 3}},
        {{"quote", "a\"b"}, {"backslash", "c\\d"}, {"controls", std::string("\x01\n\t\x1f", 4)}, {"del", "\x7f"}},
        {{"utf8", "Zürich €"}, {"key ü", true}},
        {{"numbers", {0, -1, 18446744073709551615ULL, -9223372036854775807LL - 1, 0.5, 1e300, -2.25}}},
        {{"nested", {{"b", {1, {{"z", nullptr}, {"a", false}}}}, {"a", nlohmann::json::array()}}}},
    };
    for (const nlohmann::json& value : cases) {
        std::string canonical;
        ASSERT_TRUE(CoordinationAuth::canonicalText(value, canonical)) << value.dump();
        EXPECT_EQ(canonical, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    }
    // Each character that needs escaping or checking, at every place of a word and of the tail.
    for (const std::string special : {"\"", "\\", "\x01", "\x1f", " ", "~", "\x7f", "\xc3\xa9"}) {
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'q');
            text.replace(at, 1, special);
            const nlohmann::json value = {{"t", text}};
            std::string canonical;
            ASSERT_TRUE(CoordinationAuth::canonicalText(value, canonical)) << at;
            EXPECT_EQ(canonical, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)) << at;
        }
    }
    std::string canonical = "left over";
    EXPECT_FALSE(CoordinationAuth::canonicalText(nlohmann::json{{"k", {"fine", std::string("\xc3")}}}, canonical));
    EXPECT_TRUE(canonical.empty());
}

TEST(CoordinationAuth, EveryCheckOfAnIncomingMessageRefusesWithItsOwnLine)
{
    Station sender("A", false);
    Station stranger("C", false, [] {
        static uint8_t other[32];
        other[0] = 1;
        return other;
    }());

    struct Row {
        const char* name;
        int64_t sentAt;      // ms after the receiver loaded its key
        int64_t receivedAt;  // ms after the receiver loaded its key
        const char* stationId;
        std::function<void(nlohmann::json&)> change;
        bool accepted;
        const char* logged;         // the warning, or "" when accepted
        Station* signer = nullptr;  // another signer than `sender`
    };
    const auto none = [](nlohmann::json&) {};
    const std::vector<Row> rows = {
        {"a good message", 1000, 2000, "A", none, true, ""},
        {"no signature", 1000, 2000, "A", [](nlohmann::json& m) { m.erase("signature"); }, false,
         "Received unsigned message, rejecting"},
        {"no nonce", 1000, 2000, "A", [](nlohmann::json& m) { m.erase("nonce"); }, false,
         "Received unsigned message, rejecting"},
        {"an upper-case nonce", 1000, 2000, "A",
         [](nlohmann::json& m) { m["nonce"] = "00112233445566778899AABBCCDDEEFF"; }, false, "Malformed nonce"},
        {"a nonce of 31 digits", 1000, 2000, "A",
         [](nlohmann::json& m) { m["nonce"] = m["nonce"].get<std::string>().substr(1); }, false, "Malformed nonce"},
        {"a numeric nonce", 1000, 2000, "A", [](nlohmann::json& m) { m["nonce"] = 5; }, false, "Malformed nonce"},
        {"an empty signature", 1000, 2000, "A", [](nlohmann::json& m) { m["signature"] = ""; }, false,
         "Malformed signature"},
        {"a signature one character short", 1000, 2000, "A",
         [](nlohmann::json& m) { m["signature"] = m["signature"].get<std::string>().substr(1); }, false,
         "Malformed signature"},
        {"a bad Base64 character in the signature", 1000, 2000, "A",
         [](nlohmann::json& m) {
             std::string s = m["signature"].get<std::string>();
             s[100] = '*';
             m["signature"] = s;
         },
         false, "Signature verification failed, rejecting message"},
        {"a line break in the signature", 1000, 2000, "A",
         [](nlohmann::json& m) {
             std::string s = m["signature"].get<std::string>();
             s[76] = '\n';
             m["signature"] = s;
         },
         false, "Signature verification failed, rejecting message"},
        {"30000 ms old", 40000, 70000, "A", none, true, ""},
        {"30001 ms old", 40000, 70001, "A", none, false, "too old"},
        {"30001 ms ahead", 40001, 10000, "A", none, false, "in the future"},
        {"30000 ms ahead", 40000, 10000, "A", none, true, ""},
        {"signed before the key was loaded", -1000, 2000, "A", none, false, "from before the key was loaded"},
        {"a timestamp given as text", 1000, 2000, "A",
         [](nlohmann::json& m) { m["timestamp"] = std::to_string(m["timestamp"].get<uint64_t>()); }, false,
         "without a valid timestamp"},
        {"an empty station id", 1000, 2000, "", none, false, "without a station id"},
        {"the receiver's own station id", 1000, 2000, "B", none, false, "this station's own id"},
        {"a member changed", 1000, 2000, "A", [](nlohmann::json& m) { m["energy_group_id"] = 8; }, false,
         "Signature verification failed, rejecting message"},
        {"a member added", 1000, 2000, "A", [](nlohmann::json& m) { m["extra"] = true; }, false,
         "Signature verification failed, rejecting message"},
        {"a member added after the signature", 1000, 2000, "A", [](nlohmann::json& m) { m["zone"] = 1; }, false,
         "Signature verification failed, rejecting message"},
        {"a member removed", 1000, 2000, "A", [](nlohmann::json& m) { m.erase("topological_group_id"); }, false,
         "Signature verification failed, rejecting message"},
        {"another valid nonce", 1000, 2000, "A", [](nlohmann::json& m) { m["nonce"] = std::string(32, 'a'); }, false,
         "Signature verification failed, rejecting message"},
        {"signed with another key", 1000, 2000, "A", none, false, "Signature verification failed, rejecting message",
         &stranger},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Station& signer = row.signer != nullptr ? *row.signer : sender;
        nlohmann::json message = heartbeatFrom(signer, row.stationId,
                                               static_cast<uint64_t>(static_cast<int64_t>(kKeyLoadedAt) + row.sentAt));
        row.change(message);
        // A receiver of its own per row: age warnings are rate-limited per receiver.
        Station receiver("B", true);
        receiver.now = static_cast<uint64_t>(static_cast<int64_t>(kKeyLoadedAt) + row.receivedAt);
        LogCapture log;
        EXPECT_EQ(receiver.auth.verifyIncomingMessage(message), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(log.count("warning", "[Coordination]"), 0u) << log.text();
        } else {
            EXPECT_TRUE(log.contains("warning", row.logged)) << log.text();
        }
    }
}

TEST(CoordinationAuth, SecondDeliveryIsAReplayAndTheNonceAgesOutAfterAMinute)
{
    Station sender("A", false);
    Station receiver("B", true);
    const nlohmann::json message = heartbeatFrom(sender, "A", kKeyLoadedAt + 1000);
    receiver.now = kKeyLoadedAt + 1000;
    EXPECT_TRUE(receiver.auth.verifyIncomingMessage(message));
    LogCapture log;
    EXPECT_FALSE(receiver.auth.verifyIncomingMessage(message));
    EXPECT_TRUE(log.contains("warning", "Duplicate nonce detected, rejecting replay"));

    // A refused message caches nothing: its nonce still passes once the message is good.
    nlohmann::json damaged = heartbeatFrom(sender, "A", kKeyLoadedAt + 1000);
    const nlohmann::json intact = damaged;
    damaged["energy_group_id"] = 9;
    EXPECT_FALSE(receiver.auth.verifyIncomingMessage(damaged));
    EXPECT_TRUE(receiver.auth.verifyIncomingMessage(intact));

    // Past the nonce's lifetime the same message is too old anyway.
    receiver.now = kKeyLoadedAt + 1000 + CoordinationAuth::kNonceLifetimeMs + 1;
    receiver.auth.evictExpiredNonces();
    log.clear();
    EXPECT_FALSE(receiver.auth.verifyIncomingMessage(message));
    EXPECT_TRUE(log.contains("warning", "too old")) << log.text();
}

TEST(CoordinationAuth, AgeWarningsAreLimitedToOnePerInterval)
{
    Station sender("A", false);
    Station receiver("B", true);
    receiver.now = kKeyLoadedAt + 200000;
    LogCapture log;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(receiver.auth.verifyIncomingMessage(heartbeatFrom(sender, "A", kKeyLoadedAt + 1000)));
    }
    EXPECT_EQ(log.count("warning", "too old"), 1u);
    receiver.now += CoordinationAuth::kWarningIntervalMs;
    EXPECT_FALSE(receiver.auth.verifyIncomingMessage(heartbeatFrom(sender, "A", kKeyLoadedAt + 1000)));
    EXPECT_EQ(log.count("warning", "4 similar suppressed"), 1u) << log.text();
}

TEST(CoordinationAuth, WithoutAKeyNothingIsSignedAndNothingVerifies)
{
    Station sender("A", false);
    sender.auth.removeKey();
    EXPECT_FALSE(sender.auth.hasKey());
    EXPECT_TRUE(sender.auth.keyId().empty());
    const nlohmann::json message = heartbeatFrom(sender, "A", kKeyLoadedAt + 1000);
    EXPECT_EQ(message["signature"], "");
    EXPECT_EQ(message["nonce"].get<std::string>().size(), 32u);
}

TEST(CoordinationAuth, KeyIdIsTheStartOfTheSha256OfThePublicKey)
{
    Station station("A", false);
    // SHA-256 of the public key of this seed (NIST ACVP keyGen case 26) begins with these digits.
    EXPECT_EQ(std::string(station.auth.keyId().c_str()), "b0cc1d6464e1528a");
}

TEST(CoordinationAuth, Base64DecodingRefusesEverythingButStandardPaddedText)
{
    const struct {
        const char* text;
        size_t decoded;  // 0: refused
    } rows[] = {
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 32},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", 0},     // no padding
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8*", 0},    // bad character
        {"AAECAwQFBgcICQoLDA0O\nDxAREhMUFRYXGBkaGxwdHh8=", 0},  // line break
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=", 0},    // URL-safe alphabet
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", 0},    // non-zero unused bits
        {"AA==AAAA", 0},                                        // padding inside
        {"", 0},
        {"AAEC", 3},
        {"AAE=", 2},
        {"AA==", 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PQAuthenticator::base64Decode(row.text).size(), row.decoded) << row.text;
    }
    const uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(std::string(PQAuthenticator::base64Encode(bytes, 3).c_str()), "+/+/");
}

TEST(CoordinationAuth, ChallengeAndEnvelopeSignaturesNeverPassForEachOther)
{
    PQAuthenticator signer;
    ASSERT_TRUE(signer.loadSeed(kSeed, 32));
    const stl::String challenge = PQAuthenticator::generateChallenge();
    const std::vector<uint8_t> challengeBytes = PQAuthenticator::base64Decode(challenge);
    ASSERT_EQ(challengeBytes.size(), 32u);

    // An envelope signature over the challenge's bytes is no answer to the challenge ...
    std::vector<uint8_t> envelope;
    ASSERT_TRUE(
        signer.signData(challengeBytes.data(), challengeBytes.size(), PQAuthenticator::kMessageContext, envelope));
    EXPECT_FALSE(signer.verifyResponse(challenge, PQAuthenticator::base64Encode(envelope.data(), envelope.size())));
    // ... and an answer is no envelope signature of the same bytes.
    const std::vector<uint8_t> answer = PQAuthenticator::base64Decode(signer.signChallenge(challenge));
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(signer.verifyResponse(challenge, PQAuthenticator::base64Encode(answer.data(), answer.size())));
    EXPECT_FALSE(
        signer.verifyData(challengeBytes.data(), challengeBytes.size(), PQAuthenticator::kMessageContext, answer));
}

// Two stations joined by a fake link: each send lands in the other's inbox.
class Handshake : public ::testing::Test {
protected:
    Handshake()
    {
        master.auth.setSend([this](const stl::String& address, const nlohmann::json& m) {
            toSlave.push_back({std::string(address.c_str()), m});
            return true;
        });
        slave.auth.setSend([this](const stl::String& address, const nlohmann::json& m) {
            toMaster.push_back({std::string(address.c_str()), m});
            return true;
        });
        master.auth.setMarkAuthenticated([this](const stl::String& id) {
            authenticated.insert(id.c_str());
            return true;
        });
        master.now = slave.now = kKeyLoadedAt + 5000;
    }

    struct Sent {
        std::string address;
        nlohmann::json message;
    };

    // Delivers the oldest message of an inbox as the coordination service would: verified first.
    static void deliver(std::deque<Sent>& inbox, Station& to, const char* from)
    {
        ASSERT_FALSE(inbox.empty());
        const nlohmann::json message = inbox.front().message;
        inbox.pop_front();
        ASSERT_TRUE(to.auth.verifyIncomingMessage(message)) << message.dump();
        if (message["type"] == "AUTH_CHALLENGE") {
            to.auth.handleAuthChallenge(message, from);
        } else {
            to.auth.handleAuthResponse(message, from);
        }
    }

    Station master{"M", true};
    Station slave{"S", false};
    std::deque<Sent> toSlave;
    std::deque<Sent> toMaster;
    std::set<std::string> authenticated;
};

TEST_F(Handshake, VerifiedAnswerMarksTheStationAuthenticated)
{
    master.auth.initiateAuthentication("S", "addr-S");
    ASSERT_EQ(toSlave.size(), 1u);
    EXPECT_EQ(toSlave.front().address, "addr-S");
    EXPECT_TRUE(master.auth.hasPendingChallenge("S"));
    deliver(toSlave, slave, "addr-M");
    ASSERT_EQ(toMaster.size(), 1u);
    const nlohmann::json& response = toMaster.front().message;
    EXPECT_EQ(response["type"], "AUTH_RESPONSE");
    EXPECT_EQ(response["challenge_signature"].get<std::string>().size(), PQAuthenticator::kSignatureBase64Length);
    EXPECT_NE(response["challenge_signature"], response["signature"]);
    LogCapture log;
    deliver(toMaster, master, "addr-S");
    EXPECT_EQ(authenticated, std::set<std::string>{"S"});
    EXPECT_TRUE(log.contains("info", "StationCoordinationService: Station S authenticated successfully"));
    EXPECT_FALSE(master.auth.hasPendingChallenge("S"));
}

TEST_F(Handshake, EachFailedAnswerEndsWithItsLineAndMarksNothing)
{
    Station otherMaster("M2", true);
    otherMaster.now = master.now;
    std::deque<Sent> fromOtherMaster;
    otherMaster.auth.setSend([&](const stl::String& address, const nlohmann::json& m) {
        fromOtherMaster.push_back({std::string(address.c_str()), m});
        return true;
    });

    const struct {
        const char* name;
        std::function<void()> run;
        const char* level;
        const char* logged;
    } rows[] = {
        {"an answer without a pending challenge",
         [&] {
             // The slave answers a challenge of another master; this master never sent one.
             otherMaster.auth.initiateAuthentication("S", "addr-S");
             deliver(fromOtherMaster, slave, "addr-M2");
             deliver(toMaster, master, "addr-S");
         },
         "warning", "StationCoordinationService: No pending auth for station S"},
        {"an answer to another challenge",
         [&] {
             master.auth.initiateAuthentication("S", "addr-S");
             toSlave.clear();
             otherMaster.auth.initiateAuthentication("S", "addr-S");
             deliver(fromOtherMaster, slave, "addr-M2");
             deliver(toMaster, master, "addr-S");
         },
         "warning", "StationCoordinationService: Challenge mismatch for station S"},
        {"a bad challenge signature",
         [&] {
             master.auth.initiateAuthentication("S", "addr-S");
             const nlohmann::json challenge = toSlave.front().message;
             toSlave.clear();
             AuthResponseMessage forged;
             forged.station_id = "S";
             forged.timestamp = master.now;
             forged.challenge = challenge["challenge"].get<std::string>().c_str();
             // A signature of the group, but over other bytes.
             PQAuthenticator signer;
             signer.loadSeed(kSeed, 32);
             forged.challenge_signature = signer.signChallenge(PQAuthenticator::generateChallenge());
             master.auth.handleAuthResponse(forged.serialize(), "addr-S");
         },
         "warning", "StationCoordinationService: Auth failed for station S"},
        {"a challenge of 31 bytes",
         [&] {
             AuthChallengeMessage shortChallenge;
             shortChallenge.station_id = "M2";
             shortChallenge.timestamp = master.now;
             std::vector<uint8_t> bytes(31, 7);
             shortChallenge.challenge = PQAuthenticator::base64Encode(bytes.data(), bytes.size());
             slave.auth.handleAuthChallenge(otherMaster.auth.signAndSerialize(shortChallenge), "addr-M2");
             EXPECT_TRUE(toMaster.empty()) << "nothing is sent";
         },
         "error", "StationCoordinationService: Failed to sign challenge"},
        {"a challenge that reaches a master",
         [&] {
             otherMaster.auth.initiateAuthentication("M", "addr-M");
             master.auth.handleAuthChallenge(fromOtherMaster.front().message, "addr-M2");
             fromOtherMaster.clear();
             EXPECT_TRUE(toSlave.empty());
         },
         "warning", "StationCoordinationService: Master received auth challenge, ignoring"},
        {"an answer that reaches a slave",
         [&] {
             AuthResponseMessage response;
             response.station_id = "M";
             slave.auth.handleAuthResponse(response.serialize(), "addr-M");
             EXPECT_TRUE(toMaster.empty());
         },
         "warning", "StationCoordinationService: Slave received auth response, ignoring"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        row.run();
        EXPECT_TRUE(log.contains(row.level, row.logged)) << log.text();
        EXPECT_TRUE(authenticated.empty());
        EXPECT_FALSE(master.auth.hasPendingChallenge("S")) << "a failed answer drops the challenge";
        toSlave.clear();
        toMaster.clear();
        fromOtherMaster.clear();
    }
}

TEST_F(Handshake, SlaveWithoutALinkSendsNoAnswer)
{
    slave.auth.setSend({});
    master.auth.initiateAuthentication("S", "addr-S");
    LogCapture log;
    deliver(toSlave, slave, "addr-M");
    EXPECT_TRUE(log.contains("warning", "StationCoordinationService: No WebSocket service, cannot send auth response"));
}

TEST_F(Handshake, KeyReloadDropsPendingChallenges)
{
    master.auth.initiateAuthentication("S", "addr-S");
    ASSERT_TRUE(master.auth.hasPendingChallenge("S"));
    ASSERT_TRUE(master.auth.loadSeed(kSeed, 32));
    EXPECT_FALSE(master.auth.hasPendingChallenge("S"));
}

}  // namespace
}  // namespace zarn::coordination
