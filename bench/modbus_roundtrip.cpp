// Round trips of a Modbus TCP master reading 20 input registers of the first charge-point block,
// against a bare libmodbus server with the station's mapping and against the station's server with
// 16 simulated charge points: back to back and at 5 Hz (p50, p99, requests per second). Then the
// time of one server pass (refresh of the tables, answer, apply) with 16 and 160 charge points.
//
// The station's server answers one request per pass and pauses 100 ms between passes, so back to
// back it answers about ten requests per second; at 5 Hz a request finds it waiting and is
// answered at once. Usage: bench_modbus_roundtrip [back-to-back count, default 2000]
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/modbus/modbus_register_map.h"
#include "zarn/modbus/modbus_tcp_service.h"
#include "zarn/zarn_database.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::cp::InternalId;
using zarn::cp::simulator::SimulatorFactory;
using zarn::cp::simulator::SimulatorManager;

constexpr int kReadAddress = zarn::modbus::kEvseBaseAddr;
constexpr int kReadCount = 20;
constexpr int kPacedCount = 200;
constexpr auto kPacedPeriod = std::chrono::milliseconds(200);  // 5 Hz

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A libmodbus server with the station's table sizes, answering every request at once.
class BareServer {
public:
    explicit BareServer(uint16_t port) : m_ctx(modbus_new_tcp("127.0.0.1", port))
    {
        m_mapping = modbus_mapping_new(0, 0, zarn::modbus::kRegisterSpace, zarn::modbus::kRegisterSpace);
        m_listen = modbus_tcp_listen(m_ctx, 1);
        m_thread = std::thread([this] { serve(); });
    }
    ~BareServer()
    {
        m_thread.join();
        ::close(m_listen);
        modbus_mapping_free(m_mapping);
        modbus_free(m_ctx);
    }

private:
    // Serves one master until it disconnects.
    void serve()
    {
        if (modbus_tcp_accept(m_ctx, &m_listen) < 0) {
            return;
        }
        uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int length = modbus_receive(m_ctx, request);
            if (length < 0) {
                break;
            }
            if (length > 0 && modbus_reply(m_ctx, request, length, m_mapping) < 0) {
                break;
            }
        }
        modbus_close(m_ctx);
    }

    modbus_t* m_ctx;
    modbus_mapping_t* m_mapping = nullptr;
    int m_listen = -1;
    std::thread m_thread;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double perSecond = 0;
};

Figures figuresOf(std::vector<double> ms, double totalMs)
{
    Figures figures;
    if (ms.empty()) {
        return figures;
    }
    std::sort(ms.begin(), ms.end());
    figures.p50 = ms[ms.size() / 2];
    figures.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    figures.perSecond = totalMs > 0 ? 1000.0 * static_cast<double>(ms.size()) / totalMs : 0;
    return figures;
}

// Reads `count` times back to back, then kPacedCount times at 5 Hz.
void measure(const char* name, uint16_t port, int count)
{
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(client, 5, 0);
    for (int attempt = 0; attempt < 50 && modbus_connect(client) != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    uint16_t registers[kReadCount];
    std::vector<double> ms;
    int failures = 0;
    const auto run = [&](int n, bool paced) {
        ms.clear();
        const auto start = Clock::now();
        auto next = start;
        for (int i = 0; i < n; ++i) {
            if (paced) {
                std::this_thread::sleep_until(next);
                next += kPacedPeriod;
            }
            const auto sent = Clock::now();
            if (modbus_read_input_registers(client, kReadAddress, kReadCount, registers) != kReadCount) {
                ++failures;
                continue;
            }
            ms.push_back(msSince(sent));
        }
        return figuresOf(ms, msSince(start));
    };
    const Figures burst = run(count, false);
    const Figures paced = run(kPacedCount, true);
    std::printf("%-16s back-to-back x%-5d p50 %8.3f ms  p99 %8.3f ms  %8.1f req/s\n", name, count, burst.p50, burst.p99,
                burst.perSecond);
    std::printf("%-16s 5 Hz x%-13d p50 %8.3f ms  p99 %8.3f ms  failures %d\n", name, kPacedCount, paced.p50, paced.p99,
                failures);
    modbus_close(client);
    modbus_free(client);
}

void addSimulators(size_t count, std::vector<InternalId>& ids)
{
    while (ids.size() < count) {
        zarn::cp::CPCreationContext context;
        context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"charging_mode", "3f"}};
        ids.push_back(SimulatorFactory::instance().create(context).internalId);
    }
}

// The mean time of one server pass over a connection that sends `requests` reads at once.
double passMs(int requests)
{
    int sockets[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
    const uint8_t read[] = {0, 1, 0, 0, 0, 6, 1, 4, static_cast<uint8_t>(kReadAddress >> 8), 0, 0, kReadCount};
    for (int i = 0; i < requests; ++i) {
        if (::write(sockets[0], read, sizeof read) != static_cast<ssize_t>(sizeof read)) {
            break;
        }
    }
    ::shutdown(sockets[0], SHUT_WR);
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buffer[4096];
        while (::read(sockets[0], buffer, sizeof buffer) > 0) {
        }
        done.store(true);
    });
    const auto start = Clock::now();
    const size_t passes = zarn::modbus::ModbusTCPService::serveConnection(sockets[1], static_cast<size_t>(requests));
    const double total = msSince(start);
    ::close(sockets[1]);
    drain.join();
    ::close(sockets[0]);
    return passes > 0 ? total / static_cast<double>(passes) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    char folder[] = "/tmp/zarn-modbus-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    logging::getLogger();
    logging::setLevel(spdlog::level::off);  // only the figures
    if (zarn::ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
        zarn::ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        std::fprintf(stderr, "cannot open the station files\n");
        return 1;
    }
    SimulatorManager::instance().setTickPeriodMs(1000);
    std::vector<InternalId> ids;
    addSimulators(16, ids);

    {
        const uint16_t port = freePort();
        BareServer bare(port);
        measure("bare libmodbus", port, count);
    }
    {
        const uint16_t port = freePort();
        zarn::modbus::ModbusTCPService server(stl::String("127.0.0.1"), port);
        server.start();
        measure("station server", port, count);
        server.stop();
    }
    std::printf("server pass (refresh, answer, apply), 16 charge points:  %8.3f ms\n", passMs(200));
    addSimulators(160, ids);
    std::printf("server pass (refresh, answer, apply), 160 charge points: %8.3f ms\n", passMs(200));

    for (const InternalId& id : ids) {
        SimulatorManager::instance().removeCP(id);
    }
    SimulatorManager::instance().stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
