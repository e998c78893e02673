// The OCPP layer's costs on loopback against the strict central system (tests/system/csms.js):
// (a) Heartbeat round trips through the RPC layer beside a bare WebSocket client sending the same
// frame, p50 and p99 over 2,000 calls; (b) transaction messages queued per second with the
// central system down beside bare SQLite inserts with the same pragmas, and resident memory per
// queued message over 10,000; (c) the central system listening again to an Accepted boot beside
// the reconnection back-off step in force at that moment (bound: within it + 200 ms).
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csms_child.h"
#include "log/logging.h"
#include "ocpp/chargepoint/session.h"
#include "ocpp/chargepoint/transaction_queue.h"
#include "ocpp/rpc/rpc_client.h"

namespace {

using bench::Clock;
using bench::Csms;
using bench::percentile;
constexpr int kCalls = 2000;
constexpr int kQueued = 10000;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

void roundTrips(Csms& csms)
{
    ocpp::rpc::RpcConnectSettings settings;
    settings.url = "ws://127.0.0.1:" + std::to_string(csms.port) + "/ocpp";
    settings.identifier = "BENCH";
    ocpp::rpc::RpcClient client;
    if (client.connect(settings) != stl::ErrorE::Ok) {
        std::printf("(a) no connection to the central system\n");
        return;
    }
    client.call("BootNotification", {{"chargePointVendor", "V"}, {"chargePointModel", "M"}},
                std::chrono::milliseconds(2000));
    std::vector<double> layer;
    for (int i = 0; i < kCalls; ++i) {
        const auto start = Clock::now();
        client.call("Heartbeat", nlohmann::json::object(), std::chrono::milliseconds(2000));
        layer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (i % 200 == 0) {
            csms.drain();
        }
    }
    client.close();
    csms.drain();

    const std::vector<double> plain = bench::bareHeartbeats(csms, settings, kCalls);
    if (plain.empty()) {
        std::printf("(a) the bare client could not connect\n");
        return;
    }
    std::printf("(a) Heartbeat round trip over %d calls: layer p50 %.3f ms p99 %.3f ms; bare p50 %.3f ms p99 %.3f ms\n",
                kCalls, percentile(layer, 0.5), percentile(layer, 0.99), percentile(plain, 0.5),
                percentile(plain, 0.99));
}

void queueing()
{
    char folder[] = "/tmp/ocpp_bench_XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return;
    }
    const std::string base = folder;
    const nlohmann::json meter = {
        {"connectorId", 1},
        {"transactionId", 42},
        {"meterValue",
         {{{"timestamp", "2026-12-26T10:00:00Z"},
           {"sampledValue", {{{"value", "1234.5"}, {"measurand", "Energy.Active.Import.Register"}}}}}}}};
    ocpp::chargepoint::TransactionQueue queue;
    queue.open(base + "/ocpp/ocpp16.db", kQueued + 1);
    queue.push("MeterValues", meter);  // the connection's own first allocations are not the queue's
    const long before = residentKiB();
    auto start = Clock::now();
    for (int i = 0; i < kQueued; ++i) {
        queue.push("MeterValues", meter);
    }
    const double queueSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = residentKiB();
    queue.close();

    sqlite3* db = nullptr;
    sqlite3_open((base + "/bare.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (seq INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT, payload TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (action, payload) VALUES (?1, ?2)", -1, &insert, nullptr);
    const std::string text = meter.dump();
    start = Clock::now();
    for (int i = 0; i < kQueued; ++i) {
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, "MeterValues", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
    }
    const double bareSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::system(("rm -rf '" + base + "'").c_str());
    std::printf(
        "(b) queued %d messages: %.0f per s (bare SQLite inserts %.0f per s, ratio %.2f); resident memory "
        "%+.1f bytes per queued message\n",
        kQueued, kQueued / queueSeconds, kQueued / bareSeconds, bareSeconds / queueSeconds,
        static_cast<double>(after - before) * 1024.0 / kQueued);
}

// The station's session with a seeded back-off; the central system goes away and comes back
// after a few downtimes, each reaching a later back-off step.
void backOffToAccepted(Csms& csms)
{
    using ocpp::chargepoint::RegistrationStatus;
    using ocpp::chargepoint::Session;
    constexpr std::chrono::milliseconds kRetryInterval{500};
    std::mutex mutex;
    std::condition_variable cv;
    bool accepted = false;
    unsigned failures = 0;  // waits since the last Accepted boot: the session's failure count
    std::chrono::milliseconds step{0};
    std::mt19937 random(20261227);

    ocpp::chargepoint::SessionHooks hooks;
    hooks.settings = [&] {
        ocpp::rpc::RpcConnectSettings settings;
        settings.url = "ws://127.0.0.1:" + std::to_string(csms.port) + "/ocpp";
        settings.identifier = "BENCH-C";
        return settings;
    };
    hooks.bootPayload = [] { return nlohmann::json{{"chargePointVendor", "V"}, {"chargePointModel", "M"}}; };
    hooks.registered = [&](RegistrationStatus status) {
        std::lock_guard<std::mutex> lock(mutex);
        accepted = status == RegistrationStatus::Accepted;
        if (accepted) {
            failures = 0;
        }
        cv.notify_all();
    };
    hooks.connectionStateChanged = [&](bool connected) {
        if (!connected) {
            std::lock_guard<std::mutex> lock(mutex);
            accepted = false;
        }
    };
    // Called once before each wait between attempts: the step it gives is the one in force.
    hooks.jitter = [&] {
        const double jitter = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        std::lock_guard<std::mutex> lock(mutex);
        ++failures;
        step = ocpp::chargepoint::retryWait(kRetryInterval, failures, jitter);
        return jitter;
    };
    ocpp::chargepoint::SessionTimings timings;
    timings.retryInterval = kRetryInterval;
    Session session(hooks, timings);
    session.start();
    auto waitAccepted = [&](std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, limit, [&] { return accepted; });
    };
    if (!waitAccepted(std::chrono::seconds(5))) {
        std::printf("(c) no first Accepted boot\n");
        session.stop();
        return;
    }
    int within = 0;
    const int downtimes[] = {700, 1800, 3900, 8200};
    for (int downMs : downtimes) {
        csms.drain();
        if (!csms.command("{\"cmd\":\"kill\"}", "killed")) {
            std::printf("(c) the central system did not stop\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
        if (!csms.command("{\"cmd\":\"restart\"}", "listening")) {
            std::printf("(c) the central system did not listen again\n");
            break;
        }
        const auto listening = Clock::now();
        std::chrono::milliseconds inForce;
        unsigned attempts;
        {
            std::lock_guard<std::mutex> lock(mutex);
            inForce = step;
            attempts = failures;
        }
        const bool ok = waitAccepted(inForce + std::chrono::seconds(5));
        const double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - listening).count();
        const double boundMs = static_cast<double>(inForce.count()) + 200.0;
        within += ok && tookMs <= boundMs ? 1 : 0;
        std::printf(
            "(c) down %d ms, %u waits: listening to Accepted %.0f ms, step in force %lld ms, bound %.0f ms: %s\n",
            downMs, attempts, ok ? tookMs : -1.0, static_cast<long long>(inForce.count()), boundMs,
            ok && tookMs <= boundMs ? "within" : "OVER");
    }
    session.stop();
    std::printf("(c) %d of %zu downtimes within the step in force + 200 ms\n", within, std::size(downtimes));
}

}  // namespace

int main()
{
    logging::setLevel(spdlog::level::warn);
    Csms csms;
    if (!csms.start()) {
        std::printf("(a) the central system did not start (tests/system/node_modules: scripts/setup.sh)\n");
    } else {
        roundTrips(csms);
        backOffToAccepted(csms);
    }
    queueing();
    return 0;
}
