// The local WebSocket server seen from its clients: the time from `emit` until the frame has
// reached every client (1 and 10 clients, with 1, 8 and 16 simulated charge points charging, so
// that each duty pass builds a status message of that size), and, as counters of each run, the
// size of the "charge_point_event" message with full and with delta power series.
//
// An event waits for the publish worker's next cycle (up to 100 ms plus one duty pass), so the
// latency figures are dominated by the cycle; what the charge points add is the duty pass.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "log/logging.h"
#include "stl/memory.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/ws/cp_status_message.h"
#include "zarn/ws/frame_text.h"
#include "zarn/zarn_database.h"
#include "zarn_websocket_service.h"

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Carries the emit time; each client reports when it sees it.
class ProbeEvent : public stl::event::SerializableEventBase {
public:
    explicit ProbeEvent(long n) : SerializableEventBase(9200, stl::event::kModeAppend, 0), m_n(n) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<ProbeEvent>(*this); }
    nlohmann::json serialize() const override { return {{"event", "probe"}, {"n", m_n}}; }

private:
    long m_n;
};

// N connections on one client endpoint with its own I/O thread; counts how many have seen the
// probe with a given number.
class Clients {
public:
    explicit Clients(size_t count, uint16_t port)
    {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        m_client.set_open_handler([this](websocketpp::connection_hdl) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_open;
            m_changed.notify_all();
        });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            const nlohmann::json frame = nlohmann::json::parse(message->get_payload(), nullptr, false);
            if (!frame.is_object() || frame.value("event", "") != "probe") {
                return;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            if (frame.value("n", -1L) == m_expected) {
                ++m_seen;
                m_changed.notify_all();
            }
        });
        for (size_t i = 0; i < count; ++i) {
            websocketpp::lib::error_code ec;
            Client::connection_ptr connection = m_client.get_connection("ws://127.0.0.1:" + std::to_string(port), ec);
            if (ec) {
                std::fprintf(stderr, "cannot connect: %s\n", ec.message().c_str());
                std::exit(1);
            }
            m_handles.push_back(connection->get_handle());
            m_client.connect(connection);
        }
        m_thread = std::thread([this] { m_client.run(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_open == count; });
    }
    ~Clients()
    {
        for (const auto& hdl : m_handles) {
            websocketpp::lib::error_code ec;
            m_client.close(hdl, websocketpp::close::status::going_away, "", ec);
        }
        m_client.stop();
        m_thread.join();
    }

    // Emits probe `n` and returns the ns until every client has it.
    double roundTrip(long n, size_t clients)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_expected = n;
            m_seen = 0;
        }
        const int64_t start = steadyNs();
        zarn::ws::ZARNWebsocketService::instance().emit(stl::makeUnique<ProbeEvent>(n));
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_seen >= clients; });
        return static_cast<double>(steadyNs() - start);
    }

private:
    Client m_client;
    std::vector<websocketpp::connection_hdl> m_handles;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_open = 0;
    size_t m_seen = 0;
    long m_expected = -1;
};

// Simulated charge points, each charging with a full power series.
void ensureChargePoints(size_t count)
{
    using zarn::cp::simulator::SimAction;
    using zarn::cp::simulator::SimActionTypeE;
    using zarn::cp::simulator::SimulatorManager;
    SimulatorManager& simulator = SimulatorManager::instance();
    bool added = false;
    while (simulator.count() < count) {
        const bool dc = simulator.count() % 4 == 3;
        const zarn::cp::InternalId id =
            simulator.addCP(dc ? zarn::cp::common::CurrentFlowE::DC : zarn::cp::common::CurrentFlowE::AC,
                            stl::String("bench"), stl::String("socket"), stl::String("type2"), stl::String(""), 1, 0.3F,
                            0.0F, zarn::cp::InternalId(0), false, false);
        for (const SimActionTypeE type :
             {SimActionTypeE::ConnectVehicle, SimActionTypeE::Authorize, SimActionTypeE::StartCharging}) {
            SimAction action;
            action.type = static_cast<uint32_t>(type);
            simulator.applyAction(id, action);
        }
        added = true;
    }
    if (added) {
        for (size_t tick = 0; tick < zarn::cp::simulator::SimulatedCP::kMaxPowerPoints; ++tick) {
            simulator.tickAll();
        }
    }
}

// Bytes of the status message for the charge points present: the first after a connect (full
// series of up to 600 samples per charge point) and the next after one more simulator tick (one
// new sample each).
void countStatusMessageBytes(benchmark::State& state)
{
    zarn::ws::ChargePointStatusMessage message;
    message.requestFullSeries();
    const size_t fullBytes =
        zarn::ws::toFrameText(message.build(zarn::ws::collectChargePoints(), zarn::ws::collectStationSnapshot(), 0))
            .size();
    zarn::cp::simulator::SimulatorManager::instance().tickAll();
    const size_t deltaBytes =
        zarn::ws::toFrameText(message.build(zarn::ws::collectChargePoints(), zarn::ws::collectStationSnapshot(), 0))
            .size();
    state.counters["status_full_bytes"] = static_cast<double>(fullBytes);
    state.counters["status_delta_bytes"] = static_cast<double>(deltaBytes);
}

void EmitToClients(benchmark::State& state)
{
    const auto clientCount = static_cast<size_t>(state.range(0));
    ensureChargePoints(static_cast<size_t>(state.range(1)));
    countStatusMessageBytes(state);
    Clients clients(clientCount, zarn::ws::ZARNWebsocketService::instance().port());
    std::mt19937 random(7);
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Emit at a random point of the publish cycle, as producers do.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        state.ResumeTiming();
        state.SetIterationTime(clients.roundTrip(++n, clientCount) / 1e9);
    }
    state.SetLabel(std::to_string(clientCount) + " clients, " + std::to_string(state.range(1)) + " charge points");
}
BENCHMARK(EmitToClients)
    ->ArgNames({"clients", "cps"})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({1, 8})
    ->Args({10, 8})
    ->Args({1, 16})
    ->Args({10, 16})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/zarn-websocket-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    {
        std::ofstream config("config.json");
        config << R"({"version":"1.0","services":{"websocket":{"port":0}}})";
    }
    logging::getLogger();
    logging::setLevel(spdlog::level::critical);  // no per-frame or per-charge-point lines in the figures
    zarn::ConfigManager::instance().init("./config.json");
    zarn::ZARNDatabase::instance().open();
    zarn::ws::ZARNWebsocketService& server = zarn::ws::ZARNWebsocketService::instance();
    if (!server.start()) {
        std::fprintf(stderr, "the WebSocket server did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.stop();
    zarn::cp::simulator::SimulatorManager::instance().stop();
    // The working folder goes with the run.
    std::error_code ignored;
    if (::chdir("/") == 0) {
        std::filesystem::remove_all(folder, ignored);
    }
    return 0;
}
