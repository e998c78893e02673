// ctest-timeout: 300
// The cloud server's check of DESFire cards at the wire: a card in the field of the TWN4 reader
// (the emulated reader on a pseudo-terminal) takes the RFID manager's card road into its
// verification queue; the cloud link client asks the Node cloud peer for the card's APDU
// ("auth_first"), passes it to the card through the reader and returns the card's answer
// ("auth_verify"). Each card ends in exactly one verdict, and whatever the peer sends that is
// wrong or missing, or a lost link, rejects the card without reaching the reader when
// the APDU is at fault. The client's timers run on the fake clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulators/common/device_runner.h"
#include "emulators/common/twn4_device.h"
#include "support/log_capture.h"
#include "support/rfid_station_fixture.h"
#include "support/test_certificates.h"
#include "system/cloud_peer.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using nlohmann::json;
using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;
using test::CloudPeer;
using PhaseE = CloudStreamClient::ConnectionPhaseE;
using Bytes = std::vector<uint8_t>;

const json kAccepted = {{"data", {{"accepted", true}}}};
constexpr uint8_t kDesfireCard = 4;  // the reader's card type of a DESFire card

class CloudStreamDesfireTest : public test::RFIDStationTest {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "station-AB12"));
        // The peer starts before any thread of the test does.
        peer = std::make_unique<CloudPeer>(certs.certFile("server"), certs.keyFile("server"), certs.caFile());
        ASSERT_GT(peer->port(), 0);
        paths::setDataRoot(m_dir.file("data"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        std::filesystem::copy_file(certs.certFile("station"), identity::deviceCertificatePath());
        test::RFIDStationTest::SetUp();
        m_stationUp = true;
        ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
        ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                              {"port", peer->port()},
                                                              {"reconnect_timeout_sec", 1},
                                                              {"cert_chain_path", certs.caFile()},
                                                              {"cert_path", certs.certFile("station")},
                                                              {"key_path", certs.keyFile("station")},
                                                              {"verify_cert", true},
                                                              {"skip_hostname_check", true}});
        replies(json::object(), json::object());  // empty replies until a test sets its own
        ASSERT_TRUE(m_pty.valid());
        m_reader.start();
        useReaders(true);
    }
    void TearDown() override
    {
        if (client) {
            client->stop();
        }
        if (m_stationUp) {
            test::RFIDStationTest::TearDown();
        }
        m_reader.stop();
        paths::resetDataRoot();
    }

    // The virtual reader, and the TWN4 reader on the emulator's terminal when `twn4`; DESFire
    // cards go to the server.
    void useReaders(bool twn4)
    {
        rfid::RFIDManagerConfig config = manager().config();
        config.desfire_enabled = true;
        config.readers_config.resize(1);
        if (twn4) {
            rfid::RFIDConfig elatec;
            elatec.manufacturer.set(ManufacturerE::Elatec);
            elatec.model.set(ModelE::TWN4);
            elatec.communication.set(ConnectionTypeE::Serial);
            elatec.serial.set(stl::String(m_pty.slavePath().c_str()));
            config.readers_config.push_back(elatec);
        }
        manager().configure(config);
        ASSERT_EQ(manager().status().rfid_status_list.size(), twn4 ? 2U : 1U);
    }

    // Starts the client and waits until the peer has accepted its identify.
    void connect()
    {
        client = std::make_unique<CloudStreamClient>();
        ASSERT_TRUE(client->start(DeviceManager::instance()));
        ASSERT_TRUE(peer->waitFor([&] { return client->phase() == PhaseE::KeepAliveOnly; }, 10000));
    }

    // The peer's replies to the two steps from now on; identify and keep-alives are accepted.
    void replies(const json& first, const json& verify)
    {
        const size_t before = peer->count("autoreply");
        peer->command(
            {{"cmd", "autoreply"},
             {"json", kAccepted},
             {"byCmd", {{"rfid_desfire_auth:auth_first", first}, {"rfid_desfire_auth:auth_verify", verify}}}});
        ASSERT_TRUE(peer->waitFor([&] { return peer->count("autoreply") > before; }, 5000));
    }

    // Puts a DESFire card into the TWN4 reader's field and waits until the RFID manager has
    // queued it for the server. The reader's read cycle runs on the fake clock, which moves in
    // steps well below the reader's reply time-out.
    void present(const std::string& uid)
    {
        Bytes bytes;
        for (size_t i = 0; i + 1 < uid.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(uid.substr(i, 2), nullptr, 16)));
        }
        m_reader.with([&](emu::TWN4Device& d) { d.presentCard(kDesfireCard, bytes); });
        ASSERT_TRUE(peer->waitFor(
            [&] {
                m_clock.advanceMs(100);
                return !events(rfid::RFIDEventTypeE::CardPending, uid).empty();
            },
            10000))
            << uid;
    }

    // The RFID events of that type for that card, oldest first.
    std::vector<json> events(rfid::RFIDEventTypeE type, const std::string& uid)
    {
        std::vector<json> out;
        for (const Seen& s : seen()) {
            if (s.type == static_cast<uint32_t>(type) && s.json.value("uid", "") == uid) {
                out.push_back(s.json);
            }
        }
        return out;
    }
    // "accepted" or "rejected" for each verdict on the card.
    std::vector<std::string> verdicts(const std::string& uid)
    {
        std::vector<std::string> out;
        for (const Seen& s : seen()) {
            if (s.json.value("uid", "") != uid) {
                continue;
            }
            if (s.type == static_cast<uint32_t>(rfid::RFIDEventTypeE::CardAccepted)) {
                out.emplace_back("accepted");
            } else if (s.type == static_cast<uint32_t>(rfid::RFIDEventTypeE::CardRejected)) {
                out.emplace_back("rejected");
            }
        }
        return out;
    }
    bool waitVerdict(const std::string& uid, long ms = 10000)
    {
        return peer->waitFor([&] { return !verdicts(uid).empty(); }, ms);
    }

    // The station's "rfid_desfire_auth" requests of that step for that card.
    std::vector<json> steps(const std::string& step, const std::string& uid) const
    {
        std::vector<json> out;
        for (const json& request : peer->requests("rfid_desfire_auth")) {
            const json& args = request.value("args", json::object());
            if (args.value("step", "") == step && args.value("uid", "") == uid) {
                out.push_back(args);
            }
        }
        return out;
    }

    // The same once at least `count` have been reported: the peer reports its requests over its
    // own pipe, so the station's verdict can be seen before the request that led to it.
    std::vector<json> stepsOnce(const std::string& step, const std::string& uid, size_t count = 1) const
    {
        peer->waitFor([&] { return steps(step, uid).size() >= count; }, 5000);
        return steps(step, uid);
    }

    // The APDUs the emulated reader has been given so far (the exchange command, 01 12, taken off).
    std::vector<Bytes> apdus()
    {
        std::vector<Bytes> out;
        for (const Bytes& frame : m_reader.with([](emu::TWN4Device& d) { return d.frames(); })) {
            if (frame.size() >= 2 && frame[0] == 0x01 && frame[1] == 0x12) {
                out.emplace_back(frame.begin() + 2, frame.end());
            }
        }
        return out;
    }

    test::TestCertificates certs;
    test::LogCapture log;
    std::unique_ptr<CloudPeer> peer;
    std::unique_ptr<CloudStreamClient> client;
    bool m_stationUp = false;
    emu::PtyMaster m_pty;
    emu::DeviceRunner<emu::TWN4Device> m_reader{m_pty};
};

TEST_F(CloudStreamDesfireTest, TheServerSeesTheCardsAnswerToItsApduAndItsVerdictIsTheOnlyOne)
{
    // Queued while the link is down: checked at the first Idle pass after the connect.
    m_reader.with([](emu::TWN4Device& d) { d.setApduAnswer({0xAF, 0x0b, 0x5c, 0x91, 0x00}); });
    replies({{"json", {{"data", {{"apdu", "90aa0000010000"}}}}}}, {{"json", {{"data", {{"status", "accepted"}}}}}});
    present("04A1B2C3D4E580");
    EXPECT_TRUE(steps("auth_first", "04A1B2C3D4E580").empty());
    connect();
    ASSERT_TRUE(waitVerdict("04A1B2C3D4E580"));

    const auto first = stepsOnce("auth_first", "04A1B2C3D4E580");
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0], (json{{"step", "auth_first"}, {"uid", "04A1B2C3D4E580"}}));
    EXPECT_EQ(apdus(), std::vector<Bytes>{Bytes({0x90, 0xAA, 0x00, 0x00, 0x01, 0x00, 0x00})});
    // The card's own answer, so it went to the card between the two requests.
    const auto verify = stepsOnce("auth_verify", "04A1B2C3D4E580");
    ASSERT_EQ(verify.size(), 1U);
    EXPECT_EQ(verify[0], (json{{"step", "auth_verify"}, {"uid", "04A1B2C3D4E580"}, {"card_response", "AF0B5C9100"}}));
    EXPECT_TRUE(log.contains("info", "DESFire auth: card [04A1B2C3D4E580] accepted by DCS"));

    // Nothing more for the card, and the link goes on as before.
    const size_t keepAlives = peer->requests("device.keep_alive").size();
    m_clock.advanceMs(20000);
    ASSERT_TRUE(peer->waitFor([&] { return peer->requests("device.keep_alive").size() > keepAlives; }, 5000));
    EXPECT_EQ(verdicts("04A1B2C3D4E580"), std::vector<std::string>{"accepted"});
    EXPECT_EQ(steps("auth_first", "04A1B2C3D4E580").size(), 1U);
}

TEST_F(CloudStreamDesfireTest, EachReplyGivesTheCardOneVerdictAndABadApduNeverReachesTheReader)
{
    const json apdu = {{"json", {{"data", {{"apdu", "9060000000"}}}}}};
    const json accept = {{"json", {{"data", {{"status", "accepted"}}}}}};
    struct Case {
        const char* what;
        json first;
        json verify;
        const char* verdict;
        std::vector<Bytes> reachesCard;  // the APDUs the reader is given
        bool verifySent;
        const char* logLine;  // at error or warning level
    };
    const Bytes getVersion = {0x90, 0x60, 0x00, 0x00, 0x00};
    const Case cases[] = {
        {"accepted", apdu, accept, "accepted", {getVersion}, true, ""},
        {"a reply status is not looked at",
         {{"json", {{"data", {{"apdu", "9060000000"}}}}}, {"status", 45}},
         {{"json", {{"data", {{"status", "accepted"}}}}}, {"status", 7}},
         "accepted",
         {getVersion},
         true,
         ""},
        {"a final single digit is dropped",
         {{"json", {{"data", {{"apdu", "906"}}}}}},
         accept,
         "accepted",
         {{0x90}},
         true,
         ""},
        {"rejected at the first step",
         {{"json", {{"data", {{"status", "rejected"}, {"apdu", "00"}}}}}},
         accept,
         "rejected",
         {},
         false,
         "at auth_first"},
        {"an APDU that is not hexadecimal",
         {{"json", {{"data", {{"apdu", "zz"}}}}}},
         accept,
         "rejected",
         {},
         false,
         "DESFire auth: APDU in DCS auth_first response is not hexadecimal"},
        {"an APDU with a blank",
         {{"json", {{"data", {{"apdu", "90 60"}}}}}},
         accept,
         "rejected",
         {},
         false,
         "is not hexadecimal"},
        {"no data",
         {{"json", {{"status", "ok"}}}},
         accept,
         "rejected",
         {},
         false,
         "DESFire auth: no data object in auth_first response"},
        {"data that is not an object",
         {{"json", {{"data", "9060000000"}}}},
         accept,
         "rejected",
         {},
         false,
         "DESFire auth: no data object in auth_first response"},
        {"an APDU that is not text",
         {{"json", {{"data", {{"apdu", 9060}}}}}},
         accept,
         "rejected",
         {},
         false,
         "DESFire auth: no APDU in DCS auth_first response"},
        {"a verdict other than accepted",
         apdu,
         {{"json", {{"data", {{"status", "ok"}}}}}},
         "rejected",
         {getVersion},
         true,
         "rejected by DCS"},
        {"a verdict that is not text",
         apdu,
         {{"json", {{"data", {{"status", true}}}}}},
         "rejected",
         {getVersion},
         true,
         "rejected by DCS"},
        {"a session the server does not know",
         apdu,
         {{"json", {{"error", "Unknown session"}}}, {"status", 45}},
         "rejected",
         {getVersion},
         true,
         "rejected by DCS"},
    };
    connect();
    // A card of its own for each row.
    const auto uidOf = [&cases](const Case& c) {
        char uid[16];
        std::snprintf(uid, sizeof(uid), "04C0FFEE00%02X", static_cast<unsigned>(&c - cases));
        return std::string(uid);
    };
    for (const Case& c : cases) {
        const std::string uid = uidOf(c);
        const size_t apdusBefore = apdus().size();
        replies(c.first, c.verify);
        present(uid);
        ASSERT_TRUE(waitVerdict(uid)) << c.what;
        const std::vector<Bytes> given = apdus();
        EXPECT_EQ(std::vector<Bytes>(given.begin() + static_cast<long>(apdusBefore), given.end()), c.reachesCard)
            << c.what;
        EXPECT_EQ(stepsOnce("auth_first", uid).size(), 1U) << c.what;
        EXPECT_EQ((c.verifySent ? stepsOnce("auth_verify", uid) : steps("auth_verify", uid)).size(),
                  c.verifySent ? 1U : 0U)
            << c.what;
        if (*c.logLine != '\0') {
            EXPECT_TRUE(log.contains("error", c.logLine) || log.contains("warning", c.logLine)) << c.what;
        }
        m_reader.with([](emu::TWN4Device& d) { d.removeCard(); });
    }
    // One verdict each, none given twice in the meantime.
    for (const Case& c : cases) {
        EXPECT_EQ(verdicts(uidOf(c)), std::vector<std::string>{c.verdict}) << c.what;
    }
    EXPECT_EQ(client->state(), CloudStreamClient::StateE::Idle);
}

TEST_F(CloudStreamDesfireTest, WithoutATwn4ReaderTheCardIsRejectedAfterTheFirstReply)
{
    useReaders(false);
    replies({{"json", {{"data", {{"apdu", "9060000000"}}}}}}, {{"json", {{"data", {{"status", "accepted"}}}}}});
    connect();
    tap("DF:04BADC0DE5");
    ASSERT_TRUE(waitVerdict("04BADC0DE5"));
    EXPECT_EQ(verdicts("04BADC0DE5"), std::vector<std::string>{"rejected"});
    EXPECT_EQ(stepsOnce("auth_first", "04BADC0DE5").size(), 1U);
    EXPECT_TRUE(steps("auth_verify", "04BADC0DE5").empty());
    EXPECT_TRUE(log.contains("error", "No Elatec TWN4 reader available for APDU exchange"));
    EXPECT_TRUE(log.contains("error", "DESFire auth: APDU exchange with card failed"));
}

TEST_F(CloudStreamDesfireTest, ALinkLostInEitherStepRejectsTheCardOnceAndTheStationReconnects)
{
    const json apdu = {{"json", {{"data", {{"apdu", "9060000000"}}}}}};
    const json accept = {{"json", {{"data", {{"status", "accepted"}}}}}};
    const json drop = {{"drop", true}};
    struct Case {
        const char* uid;
        json first;
        json verify;
        const char* logLine;
    };
    const Case cases[] = {
        {"04D0D0D0D001", drop, accept, "DESFire auth: connection error receiving auth_first response"},
        {"04D0D0D0D002", apdu, drop, "DESFire auth: connection error receiving auth_verify response"},
    };
    connect();
    for (const Case& c : cases) {
        const size_t identifies = peer->requests("identify").size();
        replies(c.first, c.verify);
        present(c.uid);
        ASSERT_TRUE(waitVerdict(c.uid)) << c.uid;
        EXPECT_TRUE(log.contains("warning", c.logLine)) << c.uid;
        ASSERT_TRUE(peer->waitFor([&] { return peer->requests("identify").size() > identifies; }, 15000)) << c.uid;
        ASSERT_TRUE(peer->waitFor([&] { return client->phase() == PhaseE::KeepAliveOnly; }, 10000));
        m_reader.with([](emu::TWN4Device& d) { d.removeCard(); });
    }
    for (const Case& c : cases) {
        EXPECT_EQ(verdicts(c.uid), std::vector<std::string>{"rejected"}) << c.uid;
        EXPECT_EQ(steps("auth_first", c.uid).size(), 1U) << "not asked again after the reconnect";
    }
}

TEST_F(CloudStreamDesfireTest, ACardOfAnotherKindInTheQueueIsRejectedWithoutAMessage)
{
    replies({{"json", {{"data", {{"apdu", "9060000000"}}}}}}, {{"json", {{"data", {{"status", "accepted"}}}}}});
    connect();
    manager().requeuePendingVerification({stl::String("04AB12CD"), false});
    ASSERT_TRUE(waitVerdict("04AB12CD"));
    EXPECT_EQ(verdicts("04AB12CD"), std::vector<std::string>{"rejected"});
    EXPECT_TRUE(log.contains("warning", "Non-DESFire card [04AB12CD] in server verify queue — rejecting"));
    EXPECT_TRUE(peer->requests("rfid_desfire_auth").empty());
}

}  // namespace
}  // namespace zarn
