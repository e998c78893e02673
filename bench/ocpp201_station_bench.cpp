// The OCPP 2.0.1 service on loopback against the strict CSMS (tests/system/csms.js), with 16
// charge points charging on cards: (a) for 10 s, 4 threads asking the CSMS about cards
// (Authorize) while the service's worker sends the sessions' TransactionEvents: the CALLs of
// both kinds answered per second beside the one-in-flight ceiling of 1 / bare round trip, and
// the slowest Authorize beside the call time-out; (b) at a clock-aligned instant, the time until
// the 16th clock-aligned Updated reaches the CSMS beside 16 bare round trips.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csms_child.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/ocpp/ocpp201_service.h"
#include "zarn/zarn_database.h"

namespace {

using bench::Clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr uint32_t kEvses = 16;
constexpr int kCallers = 4;
constexpr auto kWindow = 10s;
constexpr int64_t kAlignedIntervalSec = 100;  // the stack's fixed ClockAlignedDataInterval
constexpr double kCallTimeoutMs = 2000.0;     // the stack's fixed CallRequestTimeout

int64_t unixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A station folder of its own: settings, database and the schemas the layer checks against.
bool prepareStation()
{
    char folder[] = "/tmp/ocpp201_bench_XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directory_symlink(std::string(ZARN_SOURCE_DIR) + "/tests/data/schemas", "schemas", error);
    return !error && zarn::ConfigManager::instance().init("./config.json") == stl::ErrorE::Ok &&
           zarn::ZARNDatabase::instance().open() == stl::ErrorE::Ok;
}

bool registerChargePoints()
{
    auto& registry = zarn::cp::GeneralCPManager::instance();
    for (uint32_t id = 1; id <= kEvses; ++id) {
        if (registry.registerCP(zarn::cp::InternalId(id), zarn::cp::common::CurrentFlowE::AC, nullptr) !=
            stl::ErrorE::Ok) {
            return false;
        }
        stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
        zarn::cp::RegisteredCP* record = registry.findCPNoLock(zarn::cp::InternalId(id));
        record->status.connection_state = zarn::cp::common::ConnectionStateE::Online;
        record->status.active_power = 11000.0F;
        record->status.overall_energy = 1000.0F * static_cast<float>(id);
    }
    return true;
}

void startSessions()
{
    auto& registry = zarn::cp::GeneralCPManager::instance();
    for (uint32_t id = 1; id <= kEvses; ++id) {
        for (const zarn::cp::CPEventE code : {zarn::cp::CPEventE::VehicleConnected, zarn::cp::CPEventE::Authorized,
                                              zarn::cp::CPEventE::ChargingStarted}) {
            zarn::cp::CPEventData event;
            event.event = code;
            event.internalId = zarn::cp::InternalId(id);
            event.session.token = stl::String(("CARD" + std::to_string(id)).c_str());
            event.session.authorizedBy = zarn::cp::common::AuthorizedByE::RFID;
            registry.handleCPEvent(event);
        }
    }
}

// The station's CALL of a frame the CSMS reported, null when the event is no such frame.
json stationCall(const json& event)
{
    if (event.value("ev", "") != "frame" || event.value("dir", "") != "in") {
        return nullptr;
    }
    const json frame = json::parse(event.value("text", ""), nullptr, false);
    return frame.is_array() && frame.size() == 4 && frame[0] == 2 ? frame : json();
}

}  // namespace

int main()
{
    logging::setLevel(spdlog::level::warn);
    bench::Csms csms;
    if (!csms.start()) {
        std::printf("the CSMS did not start (tests/system/node_modules: scripts/setup.sh)\n");
        return 1;
    }
    // Every card asked about is refused: no answer arms an authorization beside the sessions.
    csms.send({{"cmd", "answer"},
               {"action", "Authorize"},
               {"replies", {{{"payload", {{"idTokenInfo", {{"status", "Invalid"}}}}}}}}});
    ocpp::rpc::RpcConnectSettings bareSettings;
    bareSettings.url = "ws://127.0.0.1:" + std::to_string(csms.port) + "/ocpp";
    bareSettings.identifier = "BARE";
    const std::vector<double> bare = bench::bareHeartbeats(csms, bareSettings, 500);
    if (bare.empty()) {
        std::printf("the bare client could not connect\n");
        return 1;
    }
    if (!prepareStation() || !registerChargePoints()) {
        std::printf("the station could not be set up\n");
        return 1;
    }
    logging::setLevel(spdlog::level::warn);  // the settings' own level is set by now
    const double bareMs = bench::percentile(bare, 0.5);

    zarn::Ocpp201Service service;
    service.init({{"server_url", "ws://127.0.0.1:" + std::to_string(csms.port)}, {"station_id", "BENCH201"}});
    service.start();
    // The worker numbers the EVSEs and listens before it reports them: sessions after that.
    size_t started = 0;
    size_t statuses = 0;
    const auto ready = Clock::now() + 30s;
    const auto count = [&](const json& event) {
        const json call = stationCall(event);
        if (call.is_null()) {
            return;
        }
        statuses += call[2] == "StatusNotification" ? 1 : 0;
        started += call[2] == "TransactionEvent" && call[3].value("eventType", "") == "Started" ? 1 : 0;
    };
    while (statuses < kEvses && Clock::now() < ready) {
        csms.readEvents(50, count);
    }
    startSessions();
    while (started < kEvses && Clock::now() < ready) {
        csms.readEvents(50, count);
    }
    if (started < kEvses) {
        std::printf("only %zu of %u transactions started\n", started, kEvses);
        return 1;
    }

    // (a) Authorize from 4 threads beside the worker's TransactionEvents.
    std::atomic<bool> calling{true};
    std::mutex timesLock;
    std::vector<double> authorizeMs;
    std::atomic<int> unanswered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            const stl::String card(("UNKNOWN" + std::to_string(i)).c_str());
            while (calling.load()) {
                const auto start = Clock::now();
                const uint32_t result =
                    service.authorizeIdTag(card, zarn::protocol::IProtocolService::IdTokenTypeE::Iso14443);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (result != zarn::protocol::IProtocolService::kAuthorizeRejected) {
                    ++unanswered;
                }
                std::lock_guard<std::mutex> lock(timesLock);
                authorizeMs.push_back(ms);
            }
        });
    }
    size_t answered = 0;
    size_t events = 0;
    const auto windowEnd = Clock::now() + kWindow;
    while (Clock::now() < windowEnd) {
        csms.readEvents(20, [&](const json& event) {
            const json call = stationCall(event);
            if (!call.is_null() && (call[2] == "Authorize" || call[2] == "TransactionEvent")) {
                ++answered;
                events += call[2] == "TransactionEvent" ? 1 : 0;
            }
        });
    }
    calling.store(false);
    for (std::thread& caller : callers) {
        caller.join();
    }
    const double perSecond = static_cast<double>(answered) / std::chrono::duration<double>(kWindow).count();
    const double ceiling = 1000.0 / bareMs;
    const double slowest = bench::percentile(authorizeMs, 1.0);
    std::printf("bare round trip p50 %.3f ms: one-in-flight ceiling %.0f CALLs per s\n", bareMs, ceiling);
    std::printf(
        "(a) %zu CALLs in %lld s (%zu TransactionEvent, %zu Authorize from %d threads): %.0f per s, %.2f of the "
        "ceiling (bound >= 0.80); slowest Authorize %.1f ms (time-out %.0f ms), %d unanswered\n",
        answered, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()), events,
        answered - events, kCallers, perSecond, perSecond / ceiling, slowest, kCallTimeoutMs, unanswered.load());

    // (b) The next clock-aligned instant: its 16 Updated, one after the other.
    const int64_t boundaryMs = (unixMs() / 1000 / kAlignedIntervalSec + 1) * kAlignedIntervalSec * 1000;
    std::printf("(b) waiting %.0f s for the next clock-aligned instant\n",
                static_cast<double>(boundaryMs - unixMs()) / 1000.0);
    size_t aligned = 0;
    double firstMs = 0;
    double lastMs = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundaryMs - unixMs()) + 30s;
    while (aligned < kEvses && Clock::now() < deadline) {
        csms.readEvents(50, [&](const json& event) {
            const json call = stationCall(event);
            // One of an earlier instant, still unread after (a), is not this instant's.
            if (!call.is_null() && call[2] == "TransactionEvent" &&
                call[3].value("triggerReason", "") == "MeterValueClock" && event.value("t", 0.0) >= boundaryMs) {
                ++aligned;
                lastMs = event.value("t", 0.0);
                firstMs = firstMs == 0 ? lastMs : firstMs;
            }
        });
    }
    service.stop();
    if (aligned < kEvses) {
        std::printf("(b) only %zu clock-aligned Updated arrived\n", aligned);
        return 1;
    }
    const double spreadMs = lastMs - static_cast<double>(boundaryMs);
    std::printf(
        "(b) 1st clock-aligned Updated %.1f ms, 16th %.1f ms after the instant; 16 bare round trips %.1f ms: "
        "%.2f (bound <= 1.50)\n",
        firstMs - static_cast<double>(boundaryMs), spreadMs, 16.0 * bareMs, spreadMs / (16.0 * bareMs));
    return 0;
}
