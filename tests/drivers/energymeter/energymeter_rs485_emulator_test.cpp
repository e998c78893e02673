// Modbus RTU against independent peers: mbpoll reads the standalone meter emulator, and the
// driver reads a libmodbus RTU server across a socat pseudo-terminal pair.
#include <modbus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "drivers/energymeter/energymeter_rs485.h"
#include "fakes/fake_direction_line.h"
#include "support/emulator_process.h"
#include "support/reader_recorder.h"
#include "support/test_support.h"

namespace {

using namespace stl::driver::energymeter;
using stl::driver::board::RS485;
using stl::driver::board::UARTConfig;

TEST(RtuPeers, MbpollReadsTheEmulatorsFloats)
{
    zarn::test::EmulatorProcess emulator("modbus_rtu_meter_emulator");
    ASSERT_TRUE(emulator.valid());
    ASSERT_TRUE(emulator.send("meter 1 sdm630"));
    ASSERT_TRUE(emulator.send("float 1 0x0034 7200.5"));
    const std::string out = zarn::test::commandOutput(
        "timeout 10 mbpoll -m rtu -b 9600 -P none -a 1 -t 3:float -B -r 1 -c 3 -1 " + emulator.ptyPath());
    EXPECT_NE(out.find("[1]: \t230.1"), std::string::npos) << out;
    EXPECT_NE(out.find("[3]: \t231.2"), std::string::npos) << out;
    EXPECT_NE(out.find("[5]: \t229.8"), std::string::npos) << out;
    const std::string power = zarn::test::commandOutput(
        "timeout 10 mbpoll -m rtu -b 9600 -P none -a 1 -t 3:float -B -r 53 -c 1 -1 " + emulator.ptyPath());
    EXPECT_NE(power.find("[53]: \t7200.5"), std::string::npos) << power;
    bool ok = false;
    const std::vector<std::string> log = emulator.command("log", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0], "RX 01 04 00 00 00 06 70 08");
}

// socat joining two pseudo-terminals whose paths are links in a temporary folder.
class SocatPair {
public:
    explicit SocatPair(const std::string& dir) : m_a(dir + "/a"), m_b(dir + "/b")
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string a = "pty,raw,echo=0,link=" + m_a;
            const std::string b = "pty,raw,echo=0,link=" + m_b;
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        zarn::test::eventually([&] { return std::filesystem::exists(m_a) && std::filesystem::exists(m_b); });
    }
    ~SocatPair()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool valid() const { return std::filesystem::exists(m_a) && std::filesystem::exists(m_b); }
    const std::string& a() const { return m_a; }
    const std::string& b() const { return m_b; }

private:
    std::string m_a;
    std::string m_b;
    pid_t m_pid = -1;
};

// A libmodbus RTU server for slave 1 whose input registers start with 0x4366 0x0000 (230.0).
class LibmodbusServer {
public:
    explicit LibmodbusServer(const std::string& path)
    {
        m_ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
        m_map = modbus_mapping_new(0, 0, 0x100, 0x100);
        if (m_ctx == nullptr || m_map == nullptr) {
            return;
        }
        m_map->tab_input_registers[0] = 0x4366;
        m_map->tab_input_registers[0x34] = 0x45E1;  // 7200.0 as total power
        m_map->tab_input_registers[0x35] = 0x0000;
        modbus_set_slave(m_ctx, 1);
        if (modbus_connect(m_ctx) != 0) {
            return;
        }
        modbus_set_indication_timeout(m_ctx, 0, 100000);
        m_thread = std::thread([this] { serve(); });
    }
    ~LibmodbusServer()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_map != nullptr) {
            modbus_mapping_free(m_map);
        }
        if (m_ctx != nullptr) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
    }
    bool valid() const { return m_thread.joinable(); }
    int replies() const { return m_replies.load(); }

private:
    void serve()
    {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!m_stop.load()) {
            const int n = modbus_receive(m_ctx, query);
            if (n > 0) {
                modbus_reply(m_ctx, query, n, m_map);
                ++m_replies;
            }
        }
    }

    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_replies{0};
};

TEST(RtuPeers, DriverReadsALibmodbusServer)
{
    zarn::test::TempDir dir;
    SocatPair pair(dir.path());
    ASSERT_TRUE(pair.valid()) << "socat did not make its pseudo-terminals";
    LibmodbusServer server(pair.a());
    ASSERT_TRUE(server.valid());
    zarn::test::FakeDirectionLine line;
    RS485 bus;
    ASSERT_TRUE(bus.start(pair.b(), UARTConfig{}));
    {
        EastronSDM630_RS485 meter(bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
        RS485::ExchangeGuard guard(bus);
        float voltage = 0.0F;
        ASSERT_EQ(meter.readFloat(0x0000, voltage), stl::ErrorE::Ok);
        EXPECT_FLOAT_EQ(voltage, 230.0F);
        float power = 0.0F;
        ASSERT_EQ(meter.readFloat(0x0034, power), stl::ErrorE::Ok);
        EXPECT_FLOAT_EQ(power, 7200.0F);
        // Slave 2 does not exist: libmodbus stays silent and the exchange times out.
        EastronSDM630_RS485 absent(bus, 2, stl::time::Millis(1000), UsageE::ENetMonitor);
        EXPECT_EQ(absent.readFloat(0x0000, voltage), stl::ErrorE::Timeout);
    }
    EXPECT_EQ(server.replies(), 2);
    bus.stop();
}

}  // namespace
