// Modbus RTU meters at the wire, against the meter emulator on a pseudo-terminal bus: the CRC,
// the exchange's error table, the online rule and each model's registers and conversions.
#include "drivers/energymeter/energymeter_rs485.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "emulators/common/device_runner.h"
#include "emulators/common/modbus_meter_device.h"
#include "fakes/fake_direction_line.h"
#include "support/log_capture_mt.h"
#include "support/reader_recorder.h"

namespace {

using namespace stl::driver::energymeter;
using stl::driver::board::RS485;
using stl::driver::board::UARTConfig;
using zarn::emu::ModbusMeterDevice;
using zarn::test::eventually;
using zarn::test::ThreadSafeLogCapture;

using Bytes = std::vector<uint8_t>;

// The reports of one meter, taken on the bus worker and read by the test.
class Reports {
public:
    static void cb(Measurement m, ConnectionStateE state, void* arg)
    {
        auto* self = static_cast<Reports*>(arg);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_reports.push_back({m, state});
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports.size();
    }
    std::pair<Measurement, ConnectionStateE> at(size_t i) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports.at(i);
    }
    void install(EnergymeterDeviceBase& meter)
    {
        meter.setArg(this);
        meter.setStatusUpdateCb(&Reports::cb);
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<Measurement, ConnectionStateE>> m_reports;
};

Bytes request(uint8_t slave, uint8_t function, uint16_t start, uint16_t count)
{
    Bytes r{
        slave, function, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 0, static_cast<uint8_t>(count)};
    ModbusMeterDevice::appendCrc(r);
    return r;
}

TEST(ModbusRtuCrc, KnownFrames)
{
    const uint8_t frame[] = {0x01, 0x04, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(modbusRtuCrc16(frame, 6), 0xCB71);  // 71 CB on the wire
    const uint8_t reply[] = {0x01, 0x04, 0x04, 0x43, 0x66, 0x00, 0x00};
    EXPECT_EQ(modbusRtuCrc16(reply, 7), 0x1F0E);
    const char* check = "123456789";
    EXPECT_EQ(modbusRtuCrc16(reinterpret_cast<const unsigned char*>(check), 9), 0x4B37);
}

// Meters on a bus whose port is the emulator's pseudo-terminal.
class RtuOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging::getLogger();  // the level is set on an existing logger
        logging::setLevel(spdlog::level::trace);
        ASSERT_TRUE(m_pty.valid());
        m_runner.start();
        ASSERT_TRUE(m_bus.start(m_pty.slavePath(), UARTConfig{}));
    }
    void TearDown() override
    {
        m_bus.stop();
        logging::setLevel(spdlog::level::debug);
    }

    template <typename Fn>
    auto device(Fn&& fn)
    {
        return m_runner.with(std::forward<Fn>(fn));
    }
    std::vector<Bytes> takeRequests()
    {
        return device([](ModbusMeterDevice& d) {
            std::vector<Bytes> out = d.requests();
            d.clearRequests();
            return out;
        });
    }
    // One exchange of an unattached meter, under the bus's lock as such meters must.
    stl::ErrorE exchange(EnergymeterRS485Base& meter, unsigned short start, unsigned short count, unsigned short* out,
                         ModbusFunctionE fn = ModbusFunctionE::ReadInputRegisters)
    {
        RS485::ExchangeGuard guard(m_bus);
        return meter.readRegisters(fn, start, count, out);
    }

    ThreadSafeLogCapture m_log;
    zarn::test::FakeDirectionLine m_line;
    zarn::emu::PtyMaster m_pty;
    zarn::emu::DeviceRunner<ModbusMeterDevice> m_runner{m_pty};
    RS485 m_bus;
};

TEST_F(RtuOnTheBus, ReadFloatSendsTheKnownRequestAndDecodesTheReply)
{
    device([](ModbusMeterDevice& d) { d.setFloat(1, 0x0000, 230.0F); });
    EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
    float value = 0.0F;
    {
        RS485::ExchangeGuard guard(m_bus);
        ASSERT_EQ(meter.readFloat(0x0000, value), stl::ErrorE::Ok);
    }
    EXPECT_FLOAT_EQ(value, 230.0F);
    const std::vector<Bytes> seen = takeRequests();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0], (Bytes{0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB}));
}

TEST_F(RtuOnTheBus, CountsOutsideOneTo125SendNothing)
{
    device([](ModbusMeterDevice& d) { d.addModel(1, "sdm630"); });
    EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
    unsigned short regs[126] = {};
    EXPECT_EQ(exchange(meter, 0, 0, regs), stl::ErrorE::InvalidArgument);
    EXPECT_EQ(exchange(meter, 0, 126, regs), stl::ErrorE::InvalidArgument);
    EXPECT_EQ(meter.consecutiveErrors(), 0U);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_EQ(exchange(meter, 0, 125, regs), stl::ErrorE::Ok);
}

TEST_F(RtuOnTheBus, ErrorTable)
{
    struct Case {
        const char* what;
        void (*fault)(ModbusMeterDevice&);
        stl::ErrorE result;
        const char* level;
        const char* line;
    };
    const Case cases[] = {
        {"silence", [](ModbusMeterDevice& d) { d.setSilent(true); }, stl::ErrorE::Timeout, "trace",
         "RS485 EM: Response timeout (got 0 bytes)"},
        {"four bytes", [](ModbusMeterDevice& d) { d.setCutAfter(4); }, stl::ErrorE::Timeout, "trace",
         "RS485 EM: Response timeout (got 4 bytes)"},
        {"exception", [](ModbusMeterDevice& d) { d.setException(2); }, stl::ErrorE::ProtocolError, "warning",
         "RS485 EM: Modbus exception: function=0x84 code=0x2"},
        {"foreign address", [](ModbusMeterDevice& d) { d.setReplyAddress(2); }, stl::ErrorE::ProtocolError, "warning",
         "RS485 EM: Wrong slave ID in response (2 vs 1)"},
        {"cut reply", [](ModbusMeterDevice& d) { d.setCutAfter(7); }, stl::ErrorE::ReadError, "warning",
         "RS485 EM: Incomplete response"},
        {"bad CRC", [](ModbusMeterDevice& d) { d.setBadCrc(true); }, stl::ErrorE::CRCError, "warning",
         "RS485 EM: CRC mismatch ("},
        {"late", [](ModbusMeterDevice& d) { d.setReplyDelayMs(700); }, stl::ErrorE::Timeout, "trace",
         "RS485 EM: Response timeout (got 0 bytes)"},
    };
    for (const Case& c : cases) {
        device([&](ModbusMeterDevice& d) {
            d = ModbusMeterDevice();
            d.addModel(1, "sdm630");
            c.fault(d);
        });
        EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
        unsigned short regs[2] = {0xAAAA, 0xAAAA};
        const size_t before = m_log.count(c.level, c.line);
        EXPECT_EQ(exchange(meter, 0, 2, regs), c.result) << c.what;
        EXPECT_EQ(regs[0], 0xAAAA) << c.what << ": output written on a failure";
        EXPECT_EQ(meter.consecutiveErrors(), 1U) << c.what;
        EXPECT_EQ(m_log.count(c.level, c.line), before + 1) << c.what;
        if (std::string(c.what) == "late") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the late reply land
        }
    }
}

TEST_F(RtuOnTheBus, StaleBytesAreDroppedBeforeTheRequest)
{
    device([](ModbusMeterDevice& d) {
        d.addModel(1, "sdm630");
        d.setStaleBytes(3);
    });
    EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
    unsigned short regs[2];
    EXPECT_EQ(exchange(meter, 0, 2, regs), stl::ErrorE::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stray bytes arrive
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exchange(meter, 0, 2, regs), stl::ErrorE::Ok) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(RtuOnTheBus, OneReportPerTransitionOfflineAtTheFifthFailure)
{
    device([](ModbusMeterDevice& d) {
        d.addModel(1, "sdm630");
        d.setSilent(true);
    });
    EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(1000), UsageE::ENetMonitor);
    Reports reports;
    reports.install(meter);
    unsigned short regs[2];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchange(meter, 0, 2, regs), stl::ErrorE::Timeout);
    }
    EXPECT_EQ(reports.size(), 0U) << "starting offline, failures report nothing";

    device([](ModbusMeterDevice& d) { d.setSilent(false); });
    ASSERT_EQ(exchange(meter, 0, 2, regs), stl::ErrorE::Ok);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports.at(0).second, ConnectionStateE::Online);
    EXPECT_EQ(meter.consecutiveErrors(), 0U);

    device([](ModbusMeterDevice& d) { d.setBadCrc(true); });
    for (int i = 0; i < 4; ++i) {
        exchange(meter, 0, 2, regs);
    }
    device([](ModbusMeterDevice& d) { d.setBadCrc(false); });
    ASSERT_EQ(exchange(meter, 0, 2, regs), stl::ErrorE::Ok);  // resets the count
    EXPECT_EQ(reports.size(), 1U);
    device([](ModbusMeterDevice& d) { d.setBadCrc(true); });
    for (int i = 0; i < 4; ++i) {
        exchange(meter, 0, 2, regs);
    }
    EXPECT_EQ(reports.size(), 1U);
    exchange(meter, 0, 2, regs);
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports.at(1).second, ConnectionStateE::Offline);
    EXPECT_TRUE(m_log.contains("warning", "RS485 EM [id=1]: device OFFLINE after 5 consecutive errors"));
    exchange(meter, 0, 2, regs);
    EXPECT_EQ(reports.size(), 2U);
    EXPECT_EQ(meter.consecutiveErrors(), 6U);
}

// Each model attached to the bus: the registers of one poll in order, and the reading.
struct ModelCase {
    const char* model;
    std::function<std::unique_ptr<EnergymeterRS485Base>(RS485&)> make;
    uint8_t function;
    std::vector<std::pair<uint16_t, uint16_t>> registers;  // start, count of one poll in order
    Measurement expected;
};

std::vector<ModelCase> modelCases()
{
    const stl::time::Millis period(100);
    std::vector<ModelCase> cases;
    Measurement three;
    const float volts[3] = {230.1F, 231.2F, 229.8F};
    const float amps[3] = {10.5F, 11.25F, 9.75F};
    const float pf[3] = {0.95F, -0.9F, 0.85F};
    for (int i = 0; i < 3; ++i) {
        three.phases[i] = {amps[i], volts[i], 50.0F, pf[i]};
    }
    Measurement em340 = three;
    em340.total_power = 7200.0F;
    em340.total_energy = 120.0F;  // register 12, times ten
    cases.push_back({"em340",
                     [period](RS485& bus) {
                         return std::make_unique<CarloGavazziEM340_RS485>(bus, 1, period, UsageE::EVSEMonitor);
                     },
                     3,
                     {{0x0000, 2},
                      {0x000C, 2},
                      {0x003A, 1},
                      {0x0002, 2},
                      {0x000E, 2},
                      {0x003B, 1},
                      {0x0004, 2},
                      {0x0010, 2},
                      {0x003C, 1},
                      {0x0033, 1},
                      {0x0028, 2},
                      {0x0040, 2}},
                     em340});
    Measurement sdm320;
    sdm320.phases[0] = {amps[0], volts[0], 50.0F, pf[0]};
    sdm320.total_power = 2300.0F;
    sdm320.total_energy = 1500.0F;
    cases.push_back(
        {"sdm320c",
         [period](RS485& bus) { return std::make_unique<EastronSDM320C_RS485>(bus, 1, period, UsageE::EVSEMonitor); },
         4,
         {{0x0000, 2}, {0x0006, 2}, {0x001E, 2}, {0x0046, 2}, {0x000C, 2}, {0x0048, 2}},
         sdm320});
    Measurement sdm630 = three;
    sdm630.total_power = 7200.0F;
    sdm630.total_energy = 1500.0F;
    cases.push_back(
        {"sdm630",
         [period](RS485& bus) { return std::make_unique<EastronSDM630_RS485>(bus, 1, period, UsageE::EVSEMonitor); },
         4,
         {{0x0000, 2},
          {0x0006, 2},
          {0x001E, 2},
          {0x0002, 2},
          {0x0008, 2},
          {0x0020, 2},
          {0x0004, 2},
          {0x000A, 2},
          {0x0022, 2},
          {0x0046, 2},
          {0x0034, 2},
          {0x0048, 2}},
         sdm630});
    Measurement noark = three;
    noark.total_power = 7200.0F;  // 7.2 kW
    noark.total_energy = 1500.0F;
    cases.push_back(
        {"ex9ems",
         [period](RS485& bus) { return std::make_unique<NoarkEX9EMS_RS485>(bus, 1, period, UsageE::EVSEMonitor); },
         3,
         {{0x5002, 2},
          {0x5004, 2},
          {0x5006, 2},
          {0x500C, 2},
          {0x500E, 2},
          {0x5010, 2},
          {0x502C, 2},
          {0x502E, 2},
          {0x5030, 2},
          {0x5008, 2},
          {0x5012, 2},
          {0x600C, 2}},
         noark});
    return cases;
}

TEST_F(RtuOnTheBus, EveryModelPollsItsRegistersInOrderAndConverts)
{
    for (const ModelCase& c : modelCases()) {
        device([&](ModbusMeterDevice& d) {
            d = ModbusMeterDevice();
            d.addModel(1, c.model);
        });
        Reports reports;
        std::unique_ptr<EnergymeterRS485Base> meter = c.make(m_bus);
        reports.install(*meter);
        takeRequests();
        m_bus.attachSlave(meter.get());
        // The communication check, then polls: the second report is the first poll's.
        ASSERT_TRUE(eventually([&] { return reports.size() >= 2; })) << c.model;
        ASSERT_TRUE(m_bus.detachSlaveAndWait(meter.get(), 5000));
        const std::vector<Bytes> seen = takeRequests();
        ASSERT_GE(seen.size(), 1 + c.registers.size()) << c.model;
        EXPECT_EQ(seen[0], request(1, c.function, c.registers[0].first, 2)) << c.model << ": check of L1 voltage";
        for (size_t i = 0; i < c.registers.size(); ++i) {
            EXPECT_EQ(seen[1 + i], request(1, c.function, c.registers[i].first, c.registers[i].second))
                << c.model << " read " << i;
        }
        const auto [first, state] = reports.at(1);
        EXPECT_EQ(state, ConnectionStateE::Online);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(first.phases[i].voltage, c.expected.phases[i].voltage, 1e-3) << c.model << " L" << i + 1;
            EXPECT_NEAR(first.phases[i].current, c.expected.phases[i].current, 1e-3) << c.model << " L" << i + 1;
            EXPECT_NEAR(first.phases[i].power_factor, c.expected.phases[i].power_factor, 1e-3) << c.model;
            EXPECT_NEAR(first.phases[i].frequency, c.expected.phases[i].frequency, 1e-3) << c.model;
        }
        EXPECT_NEAR(first.total_power, c.expected.total_power, 1e-2) << c.model;
        EXPECT_NEAR(first.total_energy, c.expected.total_energy, 1e-2) << c.model;
    }
}

TEST_F(RtuOnTheBus, Em340SignedAndScaledRegisters)
{
    device([](ModbusMeterDevice& d) {
        d.addModel(1, "em340");
        d.setRegister(1, 0x0000, 0x0000);
        d.setRegister(1, 0x0001, 0x08FD);
        d.setRegister(1, 0x003A, 0xFC18);
    });
    CarloGavazziEM340_RS485 meter(m_bus, 1, stl::time::Millis(100), UsageE::EVSEMonitor);
    Reports reports;
    reports.install(meter);
    m_bus.attachSlave(&meter);
    ASSERT_TRUE(eventually([&] { return reports.size() >= 2; }));
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&meter, 5000));
    const Measurement m = reports.at(1).first;
    EXPECT_NEAR(m.phases[0].voltage, 230.1F, 1e-4);
    EXPECT_FLOAT_EQ(m.phases[0].power_factor, -1.0F);
    EXPECT_FLOAT_EQ(m.total_energy, 120.0F);
    EXPECT_TRUE(m_log.contains("info", "Carlo Gavazzi EM340 communication established (V1=230.1V)"));
}

TEST_F(RtuOnTheBus, SilentMeterIsCheckedEachPeriodAndNeverPolled)
{
    device([](ModbusMeterDevice& d) {
        d.addModel(1, "sdm630");
        d.setSilent(true);
    });
    EastronSDM630_RS485 meter(m_bus, 1, stl::time::Millis(100), UsageE::EVSEMonitor);
    m_bus.attachSlave(&meter);
    ASSERT_TRUE(m_log.waitFor("warning", "Eastron SDM630 communication check failed", 3));
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&meter, 5000));
    for (const Bytes& r : takeRequests()) {
        EXPECT_EQ(r, request(1, 4, 0x0000, 2));
    }
}

}  // namespace
