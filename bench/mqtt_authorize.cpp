// Authorize commands through a mosquitto broker: 500 QoS-2 publishes of {"cmd":"authorize"} for a
// simulated charge point, each timed from the publish to the charge point's authorization in the
// registry, beside the delivery latency of the same publishes to a bare Paho subscriber (what the
// broker and the library cost on their own). After each one a deauthorize ends the session.
// Needs mosquitto and mosquitto_passwd. Usage: bench_mqtt_authorize [count, default 500]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mqtt/async_client.h>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/protocol/mqtt_protocol_service.h"
#include "zarn/zarn_database.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "station";
constexpr const char* kPassword = "bench-pass";
constexpr const char* kTopic = "station/cmd";

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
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

bool listening(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

// mosquitto on 127.0.0.1:port with one user, killed at the end.
pid_t startBroker(const std::string& dir, uint16_t port)
{
    const std::string passwd = "mosquitto_passwd -b -c " + dir + "/passwd " + kUser + " " + kPassword;
    if (std::system((passwd + " >/dev/null 2>&1").c_str()) != 0) {
        return -1;
    }
    std::ofstream(dir + "/mosquitto.conf") << "listener " << port << " 127.0.0.1\npersistence false\n"
                                           << "allow_anonymous false\npassword_file " << dir << "/passwd\n"
                                           << "log_dest none\nuser root\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("mosquitto", "mosquitto", "-c", (dir + "/mosquitto.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100 && !listening(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

mqtt::connect_options loginOptions()
{
    return mqtt::connect_options_builder()
        .mqtt_version(MQTTVERSION_5)
        .clean_start(true)
        .user_name(kUser)
        .password(kPassword)
        .finalize();
}

void print(const char* name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-34s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s n %4zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name, ms.size(), ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
}

bool holdsAuthorization(zarn::cp::InternalId id)
{
    zarn::cp::general::GeneralStatus status;
    return zarn::cp::GeneralCPManager::instance().userGetStatus(id, status) == stl::ErrorE::Ok &&
           (status.authorized.get() || status.auth_pending.get());
}

// Polls the registry until the charge point's authorization is `wanted`; the time it turned.
bool waitAuthorization(zarn::cp::InternalId id, bool wanted, Clock::time_point& when)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (holdsAuthorization(id) == wanted) {
            when = Clock::now();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    char folder[] = "/tmp/zarn-mqtt-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    logging::getLogger();
    logging::setLevel(std::getenv("ZARN_BENCH_LOG") != nullptr ? spdlog::level::debug : spdlog::level::off);
    if (zarn::ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
        zarn::ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        std::fprintf(stderr, "cannot open the station files\n");
        return 1;
    }
    const uint16_t port = freePort();
    const pid_t broker = startBroker(folder, port);
    if (broker <= 0 || !listening(port)) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    zarn::cp::simulator::SimulatorManager::instance().setTickPeriodMs(3600L * 1000L);
    zarn::cp::GeneralCPManager::instance().registerVendorManager(
        &zarn::cp::simulator::SimulatorVendorManager::instance());
    zarn::cp::CPCreationContext context;
    context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"charging_mode", "3f"}};
    const zarn::cp::InternalId id = zarn::cp::simulator::SimulatorFactory::instance().create(context).internalId;
    // A vehicle stands connected, so an authorization takes effect at once and a deauthorize ends it.
    zarn::cp::simulator::SimAction connect;
    connect.type = static_cast<uint32_t>(zarn::cp::simulator::SimActionTypeE::ConnectVehicle);
    zarn::cp::simulator::SimulatorManager::instance().applyAction(id, connect);

    zarn::ConfigManager::instance().setSection("protocols", {{"mqtt",
                                                              {{"enabled", true},
                                                               {"broker_address", "127.0.0.1"},
                                                               {"port", port},
                                                               {"topic", "station/#"},
                                                               {"username", kUser},
                                                               {"password", kPassword}}}});
    zarn::protocol::MqttProtocolService service;
    if (!service.start()) {
        std::fprintf(stderr, "the station's client did not connect\n");
        return 1;
    }

    const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
    mqtt::async_client subscriber(uri, "bench-subscriber", mqtt::create_options(MQTTVERSION_5));
    std::mutex arrivalLock;
    std::vector<Clock::time_point> arrivals;
    subscriber.set_message_callback([&](mqtt::const_message_ptr) {
        std::lock_guard<std::mutex> guard(arrivalLock);
        arrivals.push_back(Clock::now());
    });
    mqtt::async_client publisher(uri, "bench-publisher", mqtt::create_options(MQTTVERSION_5));
    try {
        subscriber.connect(loginOptions())->wait();
        subscriber.subscribe(kTopic, 2)->wait();
        publisher.connect(loginOptions())->wait();
    } catch (const mqtt::exception& error) {
        std::fprintf(stderr, "bench clients: %s\n", error.what());
        return 1;
    }

    std::vector<double> authorizeMs;
    std::vector<double> deliveryMs;
    const std::string payload = R"({"cmd":"authorize","token":"T1","internal_id":)" + std::to_string(id.value()) + "}";
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard<std::mutex> guard(arrivalLock);
            arrivals.clear();
        }
        const auto sent = Clock::now();
        publisher.publish(kTopic, payload, 2, false);
        Clock::time_point authorized;
        if (waitAuthorization(id, true, authorized)) {
            authorizeMs.push_back(msBetween(sent, authorized));
        }
        for (int wait = 0; wait < 1000; ++wait) {
            std::lock_guard<std::mutex> guard(arrivalLock);
            if (!arrivals.empty()) {
                deliveryMs.push_back(msBetween(sent, arrivals.front()));
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        publisher.publish(kTopic, R"({"cmd":"deauthorize"})", 2, false)->wait();
        Clock::time_point ended;
        waitAuthorization(id, false, ended);
    }
    print("bare Paho subscriber delivery", deliveryMs);
    print("publish to authorization", authorizeMs);

    publisher.disconnect()->wait();
    subscriber.disconnect()->wait();
    service.stop();
    zarn::cp::simulator::SimulatorManager::instance().removeCP(id);
    zarn::cp::simulator::SimulatorManager::instance().stop();
    ::kill(broker, SIGKILL);
    ::waitpid(broker, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
