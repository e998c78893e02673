// The Modbus TCP server at the wire: a libmodbus client on loopback against a server of its own
// on a claimed port, over a registry of fake-vendor charge points.
#include "zarn/modbus/modbus_tcp_service.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/cp_registry_fixture.h"
#include "support/firmware_process.h"
#include "support/mbpoll_client.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/modbus/modbus_register_map.h"
#include "zarn/protocol/modbus_tcp_protocol_adapter.h"
#include "zarn/zarn_device.h"

namespace zarn::modbus {
namespace {

using Clock = std::chrono::steady_clock;

struct ClientDeleter {
    void operator()(modbus_t* ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Client = std::unique_ptr<modbus_t, ClientDeleter>;

class ModbusServerTest : public test::CPRegistryTest {
protected:
    void SetUp() override
    {
        CPRegistryTest::SetUp();
        CurrentLimitManager& limits = CurrentLimitManager::instance();
        limits.setNominalVoltage(230.0F);
        limits.setPhaseCount(3);
        limits.setMainCBIMax(32.0F);
        limits.setChrgCBIMax(32.0F);
        limits.setUserILimit(32.0F);
        limits.setExternILimit(32.0F);
        m_port = test::freeTcpPort();
        m_server = std::make_unique<ModbusTCPService>(stl::String("127.0.0.1"), m_port);
        ASSERT_TRUE(m_server->start());
        ASSERT_TRUE(test::waitForListener(m_port, 5000)) << "the server listens";
    }
    void TearDown() override
    {
        m_server.reset();
        CPRegistryTest::TearDown();
    }

    Client connect() const
    {
        Client client(modbus_new_tcp("127.0.0.1", m_port));
        EXPECT_TRUE(client);
        modbus_set_response_timeout(client.get(), 3, 0);
        EXPECT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
        return client;
    }

    static std::vector<uint16_t> input(modbus_t* client, int address, int count)
    {
        std::vector<uint16_t> regs(static_cast<size_t>(count));
        EXPECT_EQ(modbus_read_input_registers(client, address, count, regs.data()), count) << modbus_strerror(errno);
        return regs;
    }
    static uint16_t holding(modbus_t* client, int address)
    {
        uint16_t value = 0xDEAD;
        EXPECT_EQ(modbus_read_registers(client, address, 1, &value), 1) << modbus_strerror(errno);
        return value;
    }
    static int32_t i32(const std::vector<uint16_t>& regs, size_t at)
    {
        return static_cast<int32_t>((static_cast<uint32_t>(regs[at]) << 16) | regs[at + 1]);
    }

    // Reads until `done` holds (a refresh runs before each wait, so a change shows a pass later).
    static bool eventually(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // One run of mbpoll against the server.
    test::MbpollRun mbpoll(const std::string& args, const std::string& values = std::string()) const
    {
        return test::mbpoll(m_port, args, values);
    }

    uint16_t m_port = 0;
    std::unique_ptr<ModbusTCPService> m_server;
};

TEST_F(ModbusServerTest, BlocksFollowTheRegistryOrderAndGoneChargePointsReadZero)
{
    addCP(2309737967U);
    withCP(2309737967U, [](cp::RegisteredCP& record) {
        record.status.voltage_l1.set(230.0F);
        record.status.battery_soc.set(24.5F);
    });
    Client client = connect();
    ASSERT_TRUE(
        eventually([&] { return i32(input(client.get(), 0x2000, 2), 0) == static_cast<int32_t>(2309737967U); }));
    const std::vector<uint16_t> block = input(client.get(), 0x2000, 0x27);
    EXPECT_EQ(block[0x0E], 0x4366);
    EXPECT_EQ(block[0x0F], 0x0000);
    EXPECT_EQ(block[0x26], 245);
    EXPECT_EQ(i32(input(client.get(), 0x100A, 2), 0), 1) << "connector count";
    EXPECT_EQ(input(client.get(), 0x1005, 1)[0], 22080) << "32 A x 230 V x 3 phases";

    // A lower id takes block 0 and moves the other one up.
    addCP(5);
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x2000, 2), 0) == 5; }));
    EXPECT_EQ(i32(input(client.get(), 0x2080, 2), 0), static_cast<int32_t>(2309737967U));
    EXPECT_EQ(input(client.get(), 0x2080 + 0x0E, 1)[0], 0x4366);

    // The removed charge point's data is never served again.
    registry().unregisterCP(cp::InternalId(5));
    ASSERT_TRUE(
        eventually([&] { return i32(input(client.get(), 0x2000, 2), 0) == static_cast<int32_t>(2309737967U); }));
    EXPECT_EQ(input(client.get(), 0x2080, 0x27), std::vector<uint16_t>(0x27, 0));
}

TEST_F(ModbusServerTest, AnExternalPowerLimitIsSetInAmperesAndReadBackInWatts)
{
    Client client = connect();
    ASSERT_EQ(modbus_write_register(client.get(), 0x1002, 11000), 1) << modbus_strerror(errno);
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x1100, 2), 0) == 1; }));
    EXPECT_NEAR(CurrentLimitManager::instance().getExternILimit(), 15.94F, 0.01F);
    EXPECT_TRUE(eventually([&] { return holding(client.get(), 0x1002) >= 10999; }));

    // Without a nominal voltage nothing can be divided: the limit stays, the result says why.
    CurrentLimitManager::instance().setNominalVoltage(0.0F);
    ASSERT_EQ(modbus_write_register(client.get(), 0x1002, 5000), 1);
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x1100, 2), 0) == 40; }));
    EXPECT_NEAR(CurrentLimitManager::instance().getExternILimit(), 15.94F, 0.01F);
}

TEST_F(ModbusServerTest, FlagsAuthorizeAndDeauthorizeWithTheirOwnSource)
{
    addCP(7);
    addCP(9);
    withCP(9, [](cp::RegisteredCP& record) {
        record.status.authorized.set(true);
        record.status.authorized_by.set(cp::common::AuthorizedByE::RFID);
        record.authorizedBy = cp::common::AuthorizedByE::RFID;
    });
    Client client = connect();
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x100A, 2), 0) == 2; }));
    ASSERT_EQ(modbus_write_register(client.get(), 0x2001, 1), 1);
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x1100, 2), 0) == 1; }));
    EXPECT_EQ(holding(client.get(), 0x2001), 0) << "the flag is reset after handling";
    const cp::RegisteredCP record = snapshot(7);
    EXPECT_EQ(record.status.authorized_by.get(), cp::common::AuthorizedByE::Modbus);
    const std::string token = record.status.token.get().c_str();
    EXPECT_TRUE(token.size() == 23 && token.rfind("modbus-", 0) == 0 &&
                token.find_first_not_of("0123456789abcdef", 7) == std::string::npos)
        << token;

    // A card's authorization is not Modbus's to end.
    ASSERT_EQ(modbus_write_register(client.get(), 0x2080 + 2, 1), 1);
    ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x1100, 2), 0) == 45; }));
    EXPECT_TRUE(snapshot(9).status.authorized.get());

    EXPECT_NE(ModbusTCPService::generateModbusToken(), ModbusTCPService::generateModbusToken());
}

TEST_F(ModbusServerTest, OutOfRangeReadsAreRefusedAndSeveralMastersAreServedAtOnce)
{
    Client first = connect();
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_input_registers(first.get(), 0x7000, 1, &value), -1);
    EXPECT_EQ(errno, EMBXILADD);

    // Every place taken: each master is answered while the others stay connected.
    std::vector<Client> others;
    while (others.size() + 1 < ModbusTCPService::kMaxMasters) {
        others.push_back(connect());
    }
    for (Client& other : others) {
        EXPECT_EQ(modbus_read_input_registers(other.get(), 0x1000, 1, &value), 1) << modbus_strerror(errno);
    }
    EXPECT_EQ(modbus_read_input_registers(first.get(), 0x1000, 1, &value), 1) << modbus_strerror(errno);

    // One more master takes the place of the one idle the longest (the first of `others`, since
    // `first` was answered last).
    Client extra = connect();
    EXPECT_EQ(modbus_read_input_registers(extra.get(), 0x1000, 1, &value), 1) << modbus_strerror(errno);
    modbus_set_response_timeout(others.front().get(), 0, 500000);
    EXPECT_EQ(modbus_read_input_registers(others.front().get(), 0x1000, 1, &value), -1) << "closed for the new one";
    EXPECT_EQ(modbus_read_input_registers(first.get(), 0x1000, 1, &value), 1) << modbus_strerror(errno);
}

// A master that connects and says nothing, or sends part of a request and stops, holds no other
// master up and is closed after about a second; a stop meanwhile is prompt.
TEST_F(ModbusServerTest, ASilentOrHalfSentMasterHoldsNoOneAndIsClosedAfterASecond)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> sent;
    };
    const Case cases[] = {
        {"silent", {}},
        {"4 bytes of a header", {0, 1, 0, 0}},
        {"header without its PDU", {0, 1, 0, 0, 0, 6, 1}},
        {"a PDU cut short", {0, 1, 0, 0, 0, 6, 1, 4, 0x10}},
    };
    for (const Case& c : cases) {
        test::RawMaster stalled(m_port);
        ASSERT_TRUE(stalled.connected()) << c.what;
        ASSERT_TRUE(c.sent.empty() || stalled.send(c.sent)) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server has read it
        const auto asked = Clock::now();
        Client other = connect();
        input(other.get(), 0x1000, 1);
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500)) << c.what;
        const long closedMs = stalled.closedWithinMs(3000);
        EXPECT_GE(closedMs, 500) << c.what;
        EXPECT_LT(closedMs, 1500) << c.what;
        input(other.get(), 0x1000, 1);  // the other master kept its connection
    }
    // A stop while both kinds of master hold a connection.
    test::RawMaster silent(m_port);
    test::RawMaster halfSent(m_port);
    ASSERT_TRUE(halfSent.send({0, 1, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto stopping = Clock::now();
    m_server->stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(1500));
    EXPECT_FALSE(m_server->running());
    EXPECT_GE(silent.closedWithinMs(1000), 0) << "a stop ends every connection";
    EXPECT_GE(halfSent.closedWithinMs(1000), 0);
}

TEST_F(ModbusServerTest, ARefusedRequestDoesNotStallTheServer)
{
    Client client = connect();
    struct Case {
        const char* what;
        std::vector<uint8_t> pdu;  // function and data
        uint8_t exception;
    };
    const Case cases[] = {
        {"unknown function", {0x0A}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        {"read count above 125", {0x04, 0x10, 0x00, 0x00, 0x7E}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw = {1};  // unit id, then the PDU
        raw.insert(raw.end(), c.pdu.begin(), c.pdu.end());
        ASSERT_GT(modbus_send_raw_request(client.get(), raw.data(), static_cast<int>(raw.size())), 0) << c.what;
        uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
        EXPECT_EQ(modbus_receive_confirmation(client.get(), reply), 9) << c.what;
        EXPECT_EQ(reply[7], c.pdu[0] | 0x80) << c.what;
        EXPECT_EQ(reply[8], c.exception) << c.what;
        // The next request is answered within the server's own pass.
        const auto sent = Clock::now();
        input(client.get(), 0x1000, 1);
        EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(400)) << c.what;
    }
}

TEST_F(ModbusServerTest, StopIsPromptWithAClientAndARestartStartsFromZero)
{
    addCP(3);
    protocol::ModbusTcpProtocolAdapter adapter(*m_server);
    EXPECT_TRUE(adapter.running());
    EXPECT_EQ(adapter.statusJson(),
              (nlohmann::json{{"running", true}, {"connection_status", "Connected"}, {"connected", true}}));
    {
        Client client = connect();
        ASSERT_TRUE(eventually([&] { return i32(input(client.get(), 0x2000, 2), 0) == 3; }));
        ASSERT_EQ(modbus_write_register(client.get(), 0x3000, 77), 1);
        const auto started = Clock::now();
        adapter.stop();
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
        EXPECT_FALSE(adapter.running());
        EXPECT_EQ(adapter.connectionStatus(), protocol::ProtocolConnectionStatusE::Disconnected);
    }
    registry().unregisterCP(cp::InternalId(3));
    ASSERT_TRUE(adapter.start());
    ASSERT_TRUE(test::waitForListener(m_port, 5000));
    Client client = connect();
    EXPECT_EQ(holding(client.get(), 0x3000), 0) << "a new start has fresh tables";
    EXPECT_EQ(input(client.get(), 0x2000, 0x27), std::vector<uint16_t>(0x27, 0));
}

// The same registers through mbpoll, an independent Modbus master.
TEST_F(ModbusServerTest, AnIndependentMasterReadsWritesAndAuthorizes)
{
    addCP(7);
    withCP(7, [](cp::RegisteredCP& record) { record.status.voltage_l1.set(230.0F); });
    // One refresh has run once the connector count shows.
    const auto deviceBlock = [&] { return mbpoll("-t 3 -r 4096 -c 12").values(); };
    ASSERT_TRUE(eventually([&] { return deviceBlock()[0x100A + 1] == "1"; })) << mbpoll("-t 3 -r 4096 -c 12").output;
    const std::map<long, std::string> device = deviceBlock();
    const DeviceConfig config = DeviceManager::instance().deviceGet().config;
    EXPECT_EQ(device.at(0x1000), std::to_string(config.main_circuit_breaker_current_max.get())) << "main breaker";
    EXPECT_EQ(device.at(0x1001), std::to_string(config.charger_circuit_breaker_current_max.get())) << "charger breaker";
    EXPECT_EQ(device.at(0x1002), std::to_string(config.input_phase_count.get())) << "phases";
    EXPECT_EQ(device.at(0x100A), "0") << "connector count, high word";

    const test::MbpollRun voltage = mbpoll("-t 3:float -B -r " + std::to_string(0x2000 + 0x0E) + " -c 1");
    ASSERT_EQ(voltage.values().count(0x2000 + 0x0E), 1U) << voltage.output;
    EXPECT_NEAR(std::stod(voltage.values().at(0x2000 + 0x0E)), 230.0, 0.001);

    const test::MbpollRun write = mbpoll("-t 4 -r 4098", "11000");
    EXPECT_EQ(write.status, 0) << write.output;
    ASSERT_TRUE(eventually([&] { return mbpoll("-t 3:int -B -r 4352 -c 1").values()[4352] == "1"; }))
        << mbpoll("-t 3:int -B -r 4352 -c 1").output << write.output;
    EXPECT_NEAR(CurrentLimitManager::instance().getExternILimit(), 15.94F, 0.01F);
    EXPECT_TRUE(eventually([&] { return mbpoll("-t 4 -r 4098 -c 1").values()[4098] == "11000"; }));

    EXPECT_EQ(mbpoll("-t 4 -r " + std::to_string(0x2001), "1").status, 0);
    ASSERT_TRUE(eventually([&] { return snapshot(7).status.authorized.get(); }));
    EXPECT_EQ(snapshot(7).status.authorized_by.get(), cp::common::AuthorizedByE::Modbus);
    EXPECT_TRUE(
        eventually([&] { return mbpoll("-t 4 -r " + std::to_string(0x2001) + " -c 1").values()[0x2001] == "0"; }));

    const test::MbpollRun refused = mbpoll("-t 3 -r " + std::to_string(0x7000) + " -c 1");
    EXPECT_NE(refused.output.find("Illegal data address"), std::string::npos) << refused.output;
}

// A connection is served one request per pass, as the worker serves it, until the master closes
// its side; the socket stays open for its owner.
TEST(ModbusServer, AConnectionIsServedRequestByRequestUntilTheMasterCloses)
{
    int sockets[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    // Read input 0x1000, 2 registers; then read input 0x7000, which is not mapped.
    const uint8_t requests[] = {0, 1, 0, 0, 0, 6, 1, 4, 0x10, 0x00, 0, 2, 0, 2, 0, 0, 0, 6, 1, 4, 0x70, 0x00, 0, 1};
    ASSERT_EQ(::write(sockets[0], requests, sizeof requests), static_cast<ssize_t>(sizeof requests));
    ::shutdown(sockets[0], SHUT_WR);
    EXPECT_EQ(ModbusTCPService::serveConnection(sockets[1], 10), 2U);
    uint8_t replies[64] = {};
    const ssize_t got = ::read(sockets[0], replies, sizeof replies);
    // 7-byte header, function 4, byte count 4, two registers; then the exception reply.
    const std::vector<uint8_t> first(replies, replies + 8);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 1, 0, 0, 0, 7, 1, 4}));
    ASSERT_EQ(got, 13 + 9);
    EXPECT_EQ(replies[8], 4);
    const std::vector<uint8_t> second(replies + 13, replies + 22);
    EXPECT_EQ(second, (std::vector<uint8_t>{0, 2, 0, 0, 0, 3, 1, 0x84, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS}));
    EXPECT_EQ(::write(sockets[1], "x", 1), 1) << "the server's socket is still open";
    ::close(sockets[0]);
    ::close(sockets[1]);
}

TEST(ModbusServer, AStartOnABusyPortFailsWithItsError)
{
    const uint16_t port = test::freeTcpPort();
    ModbusTCPService first(stl::String("127.0.0.1"), port);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(test::waitForListener(port, 5000));
    ModbusTCPService second(stl::String("127.0.0.1"), port);
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.running());
    EXPECT_EQ(std::string(second.lastError().c_str()), "Failed to bind Modbus TCP listener");
    protocol::ModbusTcpProtocolAdapter adapter(second);
    EXPECT_EQ(adapter.statusJson()["last_error"], "Failed to bind Modbus TCP listener");
    // Once the port is free the same server starts and its error is cleared.
    first.stop();
    EXPECT_TRUE(second.start());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(std::string(second.lastError().c_str()), "");
}

}  // namespace
}  // namespace zarn::modbus
