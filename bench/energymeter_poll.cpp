// Poll timing of the energy-meter drivers, against the in-process Modbus RTU meter emulator
// (which paces each reply at the bus's baud rate) and a local HTTP server:
//   a. each RTU model at 9600 and 115200 baud: the poll's p50 and p99 beside the wire time (the
//      exchanges' bytes x 10 bits / baud, plus two 3.5-character gaps per exchange);
//   b. at 115200 baud, each meter's report period on one channel with 1, 2 and 4 live meters and
//      one silent meter, beside the schedule's own figure (1000 ms plus the poll times of every
//      slave on the bus in one round, measured in the same run);
//   c. a network meter's update beside a bare HTTP GET of the same document.
//
// Prints its figures; it is not a timed test. Bounds: a. p50 within the wire time plus 7 ms per
// exchange; b. every live meter's p99 within the schedule's figure plus 20 ms; c. within the bare
// time plus 2 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "../tests/emulators/common/device_runner.h"
#include "../tests/emulators/common/modbus_meter_device.h"
#include "../tests/emulators/common/pty_master.h"
#include "../tests/fakes/fake_direction_line.h"
#include "drivers/board/rs485.h"
#include "drivers/energymeter/energymeter_network.h"
#include "drivers/energymeter/energymeter_rs485.h"
#include "log/logging.h"

namespace {

namespace em = stl::driver::energymeter;
using Clock = std::chrono::steady_clock;
using Runner = zarn::emu::DeviceRunner<zarn::emu::ModbusMeterDevice>;
using MeterPtr = std::unique_ptr<em::EnergymeterRS485Base>;

constexpr long kPeriodMs = 1000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Model {
    const char* name;
    const char* emulatorModel;
    std::function<MeterPtr(stl::driver::board::RS485&, unsigned char)> make;
};

const std::vector<Model>& models()
{
    static const std::vector<Model> kModels = {
        {"SDM320C", "sdm320c",
         [](stl::driver::board::RS485& bus, unsigned char slave) {
             return MeterPtr(
                 new em::EastronSDM320C_RS485(bus, slave, stl::time::Millis(kPeriodMs), em::UsageE::EVSEMonitor));
         }},
        {"SDM630", "sdm630",
         [](stl::driver::board::RS485& bus, unsigned char slave) {
             return MeterPtr(
                 new em::EastronSDM630_RS485(bus, slave, stl::time::Millis(kPeriodMs), em::UsageE::EVSEMonitor));
         }},
        {"EM340", "em340",
         [](stl::driver::board::RS485& bus, unsigned char slave) {
             return MeterPtr(
                 new em::CarloGavazziEM340_RS485(bus, slave, stl::time::Millis(kPeriodMs), em::UsageE::EVSEMonitor));
         }},
        {"EX9EMS", "ex9ems",
         [](stl::driver::board::RS485& bus, unsigned char slave) {
             return MeterPtr(
                 new em::NoarkEX9EMS_RS485(bus, slave, stl::time::Millis(kPeriodMs), em::UsageE::EVSEMonitor));
         }},
    };
    return kModels;
}

// The wire time of the requests logged by the emulator: each read request is 8 bytes, its reply
// 5 bytes plus two per register; each exchange has two 3.5-character gaps.
double wireMs(const std::vector<std::vector<uint8_t>>& requests, long baud, size_t& exchanges)
{
    double bytes = 0.0;
    exchanges = requests.size();
    for (const std::vector<uint8_t>& request : requests) {
        const unsigned count = request.size() >= 6 ? (static_cast<unsigned>(request[4]) << 8U) | request[5] : 0U;
        bytes += static_cast<double>(request.size()) + 5.0 + 2.0 * count + 2.0 * 3.5;
    }
    return bytes * 10.0 * 1000.0 / static_cast<double>(baud);
}

// An emulator on a pseudo-terminal and a bus opened on it.
struct Bench {
    zarn::test::FakeDirectionLine line;
    zarn::emu::PtyMaster pty;
    Runner runner{pty};
    stl::driver::board::RS485 bus;

    bool start(long baud)
    {
        if (!pty.valid()) {
            return false;
        }
        runner.with([&](zarn::emu::ModbusMeterDevice& d) { d.setBaud(baud); });
        runner.start();
        return bus.start(pty.slavePath(), stl::driver::board::UARTConfig{static_cast<uint32_t>(baud), 0, 0, 0});
    }
    ~Bench()
    {
        bus.stop();
        runner.stop();
    }
};

void pollTimes()
{
    std::printf("a. one poll by hand (20 polls per row)\n");
    std::printf("   %-8s %7s %9s %9s %9s %10s %s\n", "model", "baud", "p50 ms", "p99 ms", "wire ms", "bound ms",
                "within");
    for (const long baud : {9600L, 115200L}) {
        for (const Model& model : models()) {
            Bench bench;
            if (!bench.start(baud)) {
                std::printf("   cannot open the emulator's terminal\n");
                return;
            }
            bench.runner.with([&](zarn::emu::ModbusMeterDevice& d) { return d.addModel(1, model.emulatorModel); });
            MeterPtr meter = model.make(bench.bus, 1);
            meter->configureHardware();
            meter->poll();  // the first poll settles the line
            bench.runner.with([](zarn::emu::ModbusMeterDevice& d) { d.clearRequests(); });
            std::vector<double> times;
            for (int i = 0; i < 20; ++i) {
                const auto start = Clock::now();
                meter->poll();
                times.push_back(msSince(start));
            }
            size_t exchanges = 0;
            const double wire = bench.runner.with(
                [&](zarn::emu::ModbusMeterDevice& d) { return wireMs(d.requests(), baud, exchanges); });
            const double perPoll = wire / 20.0;
            const double bound = perPoll + 7.0 * static_cast<double>(exchanges) / 20.0;
            const double p50 = percentile(times, 0.5);
            std::printf("   %-8s %7ld %9.1f %9.1f %9.1f %10.1f %s\n", model.name, baud, p50, percentile(times, 0.99),
                        perPoll, bound, p50 <= bound ? "yes" : "NO");
        }
    }
}

// Report times of the meters attached to one bus worker.
class ReportClock {
public:
    static void onReport(em::Measurement, em::ConnectionStateE, void* arg)
    {
        auto* slot = static_cast<std::pair<ReportClock*, int>*>(arg);
        std::lock_guard<std::mutex> guard(slot->first->m_mutex);
        slot->first->m_times[slot->second].push_back(Clock::now());
    }
    std::vector<double> periods(int meter)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<double> out;
        const std::vector<Clock::time_point>& t = m_times[meter];
        for (size_t i = 1; i < t.size(); ++i) {
            out.push_back(std::chrono::duration<double, std::milli>(t[i] - t[i - 1]).count());
        }
        return out;
    }

private:
    std::mutex m_mutex;
    std::map<int, std::vector<Clock::time_point>> m_times;
};

void schedulePeriods()
{
    std::printf("b. report period on one channel at 115200 baud (12 s per row)\n");
    std::printf("   %-14s %6s %9s %9s %12s %s\n", "meters", "meter", "p50 ms", "p99 ms", "schedule ms", "within");
    const Model& model = models()[1];  // SDM630
    for (const int live : {1, 2, 4}) {
        Bench bench;
        if (!bench.start(115200)) {
            return;
        }
        // Slaves 1..live answer; slave 9 is on the bus but never answers.
        for (int s = 1; s <= live; ++s) {
            bench.runner.with([&](zarn::emu::ModbusMeterDevice& d) {
                return d.addModel(static_cast<uint8_t>(s), model.emulatorModel);
            });
        }
        // The poll time of one live slave and of the silent one, measured by hand first.
        double livePollMs = 0.0;
        double silentPollMs = 0.0;
        {
            MeterPtr probe = model.make(bench.bus, 1);
            probe->poll();
            const auto start = Clock::now();
            probe->poll();
            livePollMs = msSince(start);
            MeterPtr silent = model.make(bench.bus, 9);
            const auto quiet = Clock::now();
            silent->poll();
            silentPollMs = msSince(quiet);
        }
        const double schedule = static_cast<double>(kPeriodMs) + live * livePollMs + silentPollMs;

        ReportClock clock;
        std::vector<std::pair<ReportClock*, int>> slots;
        slots.reserve(static_cast<size_t>(live) + 1);
        std::vector<MeterPtr> meters;
        for (int s = 1; s <= live + 1; ++s) {
            const unsigned char slave = static_cast<unsigned char>(s <= live ? s : 9);
            slots.emplace_back(&clock, s);
            meters.push_back(model.make(bench.bus, slave));
            meters.back()->setArg(&slots.back());
            meters.back()->setStatusUpdateCb(&ReportClock::onReport);
            bench.bus.attachSlave(meters.back().get());
        }
        std::this_thread::sleep_for(std::chrono::seconds(12));
        for (const MeterPtr& meter : meters) {
            bench.bus.detachSlaveAndWait(meter.get(), 5000);
        }
        for (int s = 1; s <= live; ++s) {
            const std::vector<double> periods = clock.periods(s);
            const double p99 = percentile(periods, 0.99);
            std::printf("   %d live+1 silent %6d %9.1f %9.1f %12.1f %s\n", live, s, percentile(periods, 0.5), p99,
                        schedule, p99 <= schedule + 20.0 ? "yes" : "NO");
        }
    }
}

void networkUpdate()
{
    std::printf("c. network meter update beside a bare GET (200 requests each)\n");
    const std::string document =
        R"({"emeters":[{"power":100.0,"pf":0.9,"current":0.5,"voltage":230.0,"total":1000.0},)"
        R"({"power":200.0,"pf":0.9,"current":1.0,"voltage":231.0,"total":2000.0},)"
        R"({"power":300.0,"pf":0.9,"current":1.5,"voltage":229.0,"total":3000.0}],"total_power":600.0})";
    httplib::Server server;
    server.Get("/status", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(document, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<double> bare;
    for (int i = 0; i < 200; ++i) {
        httplib::Client client("127.0.0.1", port);
        const auto start = Clock::now();
        const httplib::Result result = client.Get("/status");
        bare.push_back(msSince(start));
        if (!result) {
            std::printf("   the bare GET failed\n");
            break;
        }
    }
    em::Shelly3EM_Network meter(em::UsageE::EVSEMonitor,
                                ::network::NetworkAddress(stl::String("127.0.0.1"), static_cast<unsigned short>(port)),
                                stl::time::Millis(kPeriodMs));
    std::vector<double> updates;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const stl::ErrorE result = meter.update();
        updates.push_back(msSince(start));
        if (result != stl::ErrorE::Ok) {
            std::printf("   the update failed: %u\n", static_cast<unsigned>(result));
            break;
        }
    }
    server.stop();
    serving.join();
    const double bareP50 = percentile(bare, 0.5);
    const double updateP50 = percentile(updates, 0.5);
    std::printf("   bare GET  p50 %.3f ms  p99 %.3f ms\n", bareP50, percentile(bare, 0.99));
    std::printf("   update    p50 %.3f ms  p99 %.3f ms  within bare + 2 ms: %s\n", updateP50, percentile(updates, 0.99),
                updateP50 <= bareP50 + 2.0 ? "yes" : "NO");
}

}  // namespace

int main()
{
    logging::getLogger()->set_level(spdlog::level::off);
    pollTimes();
    schedulePeriods();
    networkUpdate();
    return 0;
}
