// Poll timing of Dorvane boards on one RS-485 channel, against the in-process board emulator:
// the poll period each board achieves with 1, 4 and 8 boards on the bus (median and p99), the
// time from an authorization in the charge-point registry to the first control request that
// carries it, the period of the other boards while one of 8 is silent, and the wake-ups of the
// whole process (firmware and emulator threads) meanwhile.
//
// Prints its figures; it is not a timed test. Targets: an authorization reaches its board within
// one poll period (1000 ms); while one board is silent the others keep a median period of about
// 1 s (the silent one is tried every 10 s).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "../tests/emulators/common/dorvane_board.h"
#include "../tests/fakes/fake_direction_line.h"
#include "log/logging.h"
#include "stl/random.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_rs485_service.h"

namespace {

using dorvane_emu::Request;
using zarn::cp::CPEventE;
using zarn::cp::InternalId;

constexpr long kWindowMs = 12000;       // measuring window of the poll periods
constexpr long kOfflineAfterMs = 8000;  // a silent board is offline by then (5 s debounce, 3 s time-outs)

// Counts the registry's events by code.
class EventCounter : public zarn::cp::CPEventListener {
public:
    void onCPEvent(const zarn::cp::CPEventData& event) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_counts[event.event];
        m_changed.notify_all();
    }
    bool waitFor(CPEventE code, size_t count, long timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_counts[code] >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<CPEventE, size_t> m_counts;
};

bool isControl(const Request& r)
{
    return r.id() == 0x55DD || r.id() == 0x54DD || r.id() == 0x53DD;
}

double percentile(std::vector<long> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[std::min(index, values.size() - 1)]);
}

// Intervals between consecutive control requests of each board in [from, to), boards `skip` left out.
std::vector<long> periods(const std::vector<Request>& log, int64_t from, int64_t to, uint32_t skip)
{
    std::map<uint32_t, int64_t> last;
    std::vector<long> out;
    for (const Request& r : log) {
        if (!isControl(r) || r.timeMs < from || r.timeMs >= to || r.evseId() == skip) {
            continue;
        }
        auto it = last.find(r.evseId());
        if (it != last.end()) {
            out.push_back(static_cast<long>(r.timeMs - it->second));
        }
        last[r.evseId()] = r.timeMs;
    }
    return out;
}

// Voluntary context switches of every thread of this process so far (each one is a wake-up).
long processWakeups()
{
    long total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        FILE* status = std::fopen((std::string("/proc/self/task/") + entry->d_name + "/status").c_str(), "r");
        if (status == nullptr) {
            continue;
        }
        char line[256];
        while (std::fgets(line, sizeof(line), status) != nullptr) {
            long value = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1) {
                total += value;
            }
        }
        std::fclose(status);
    }
    ::closedir(tasks);
    return total;
}

class Station {
public:
    explicit Station(size_t boards) : m_boards(boards)
    {
        m_emulator.start();
        for (uint32_t b = 1; b <= boards; ++b) {
            m_emulator.addBoard(b);
        }
        nlohmann::json channel = {{"channel_id", 1}, {"serial_port", m_emulator.slavePath()}, {"baud_rate", 115200}};
        zarn::ConfigManager::instance().setSection("rs485", {{"channels", nlohmann::json::array({channel})}});
        zarn::RS485Service::instance().start();
        zarn::cp::GeneralCPManager::instance().addEventListener(&m_events);
        for (uint32_t b = 1; b <= boards; ++b) {
            zarn::cp::CPCreationContext context;
            context.config = {{"evse_id", b}};
            m_ids.push_back(zarn::cp::DorvaneEVSEFactory::instance().create(context).internalId);
        }
    }

    ~Station()
    {
        for (InternalId id : m_ids) {
            zarn::EVSEManager::instance().removeEvse(id);
        }
        zarn::cp::GeneralCPManager::instance().removeEventListener(&m_events);
        zarn::RS485Service::instance().stop();
        m_emulator.stop();
    }

    bool waitOnline(long timeoutMs) { return m_events.waitFor(CPEventE::ConnectionStateChanged, m_boards, timeoutMs); }

    // Milliseconds from the registry's authorization to the first control request that carries it.
    long authorizationLatency(uint32_t board)
    {
        const InternalId id = m_ids[board - 1];
        m_emulator.command("set " + std::to_string(board) + " vehicle 1");
        m_events.waitFor(CPEventE::VehicleConnected, ++m_connected, 10000);
        // At a random point of the poll cycle, as a card tap or a remote command would come.
        stl::thread::sleepFor(stl::random::random<long>(0, 999));
        const int64_t start = dorvane_emu::monotonicMs();
        zarn::cp::GeneralCPManager::instance().authorizeSession("bench", zarn::cp::common::AuthorizedByE::Remote,
                                                                stl::Optional<InternalId>(id));
        int64_t seen = 0;
        m_emulator.waitFor(
            [&](const std::vector<Request>& log) {
                for (const Request& r : log) {
                    if (isControl(r) && r.evseId() == board && r.timeMs >= start && r.bytes[8] == 3) {
                        seen = r.timeMs;
                        return true;
                    }
                }
                return false;
            },
            10000);
        zarn::cp::GeneralCPManager::instance().deauthorize(id, zarn::cp::common::AuthorizedByE::Remote);
        m_emulator.command("set " + std::to_string(board) + " vehicle 0");
        return seen == 0 ? -1 : static_cast<long>(seen - start);
    }

    dorvane_emu::DorvaneBoardEmulator& emulator() { return m_emulator; }

private:
    size_t m_boards;
    size_t m_connected = 0;
    dorvane_emu::DorvaneBoardEmulator m_emulator;
    EventCounter m_events;
    std::vector<InternalId> m_ids;
};

void printPeriods(const char* what, size_t boards, const std::vector<long>& values)
{
    std::printf("%-34s %2zu boards: period median %6.0f ms  p99 %6.0f ms  max %6.0f ms  (%zu intervals)\n", what,
                boards, percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0), values.size());
}

void run(size_t boards, bool oneSilent)
{
    Station station(boards);
    if (!station.waitOnline(20000)) {
        std::printf("%zu boards: not every board came online\n", boards);
        return;
    }
    const uint32_t silent = oneSilent ? static_cast<uint32_t>(boards) : 0;
    if (oneSilent) {
        station.emulator().command("fault " + std::to_string(silent) + " silence forever");
        // Measured once the silent board has counted as offline (5 s without a reply).
        stl::thread::sleepFor(kOfflineAfterMs);
    }
    const int64_t from = dorvane_emu::monotonicMs() + 1000;
    stl::thread::sleepFor(1000);
    const long wakeupsBefore = processWakeups();
    stl::thread::sleepFor(kWindowMs);
    const long wakeups = processWakeups() - wakeupsBefore;
    const std::vector<long> values = periods(station.emulator().requests(), from, from + kWindowMs, silent);
    printPeriods(oneSilent ? "others while one board is silent" : "poll period", boards, values);
    std::printf("%-34s %2zu boards: %6.1f wake-ups/s (firmware and emulator threads)\n", "process", boards,
                static_cast<double>(wakeups) * 1000.0 / static_cast<double>(kWindowMs));
    if (oneSilent) {
        return;
    }
    std::vector<long> latencies;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t b = 1; b <= boards; ++b) {
            latencies.push_back(station.authorizationLatency(b));
        }
    }
    std::printf("%-34s %2zu boards: median %6.0f ms  max %6.0f ms\n", "authorization to first request", boards,
                percentile(latencies, 0.5), percentile(latencies, 1.0));
}

}  // namespace

int main()
{
    logging::getLogger()->set_level(spdlog::level::off);
    // The station's files go into a folder of its own, removed at the end.
    char folder[] = "/tmp/evse-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("temporary folder");
        return 1;
    }
    zarn::ConfigManager::instance().init("./config.json");
    zarn::ZARNDatabase::instance().open();  // removed boards leave their tombstones there
    zarn::test::FakeDirectionLine line;     // no transceiver line on a development machine
    zarn::CurrentLimitManager& limiter = zarn::CurrentLimitManager::instance();
    limiter.setPhaseCount(3);
    limiter.setNominalVoltage(230.0F);
    for (auto set : {&zarn::CurrentLimitManager::setMainCBIMax, &zarn::CurrentLimitManager::setChrgCBIMax,
                     &zarn::CurrentLimitManager::setUserILimit, &zarn::CurrentLimitManager::setExternILimit}) {
        (limiter.*set)(200.0F);
    }
    zarn::cp::GeneralCPManager::instance().registerVendorManager(&zarn::cp::DorvaneVendorManager::instance());
    for (size_t boards : {1U, 4U, 8U}) {
        run(boards, false);
    }
    run(8, true);
    if (::chdir("/tmp") == 0) {
        std::system((std::string("rm -rf ") + folder).c_str());
    }
    return 0;
}
