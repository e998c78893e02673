// The cloud link client against the Node cloud peer (tests/system/cloud_peer.js) on loopback,
// with mutual TLS on certificates made for the run:
//   a. connect plus identify (start of the client until the server's acceptance is taken), beside
//      the bare connection layer's TLS connect with the same certificates (median of 20);
//   c. resident memory before and after 200 reconnects (the peer drops the link each time).
// Needs node and tests/system/node_modules (scripts/setup.sh) and openssl.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_peer_process.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/ws/ws_connection.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using zarn::bench::CloudPeerProcess;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main()
{
    const std::string dir = std::filesystem::temp_directory_path() / ("zarn-cloud-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir + "/data/cert/client");
    if (!zarn::bench::makeCertificates(dir, "station-BN0001")) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    std::filesystem::current_path(dir);
    zarn::paths::setDataRoot(dir + "/data");
    std::filesystem::copy_file(dir + "/client.pem", zarn::identity::deviceCertificatePath());
    zarn::ConfigManager::instance().init("./config.json");
    zarn::DeviceManager::instance().infoLoad();
    logging::setLevel(spdlog::level::err);

    CloudPeerProcess peer(dir);
    if (peer.port() <= 0) {
        std::fprintf(stderr, "the cloud peer did not start (node, tests/system/node_modules?)\n");
        return 1;
    }
    peer.command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    peer.command({{"cmd", "quiet"}, {"on", true}});
    zarn::ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                                {"port", peer.port()},
                                                                {"reconnect_timeout_sec", 1},
                                                                {"cert_chain_path", dir + "/ca.pem"},
                                                                {"cert_path", dir + "/client.pem"},
                                                                {"key_path", dir + "/client.key"},
                                                                {"verify_cert", true},
                                                                {"skip_hostname_check", false}});
    constexpr int kRuns = 20;

    // a. The bare connection layer, then the client's connect plus identify.
    std::vector<double> bare;
    for (int i = 0; i < kRuns; ++i) {
        zarn::ws::WSClientConfig config;
        config.url = "wss://127.0.0.1:" + std::to_string(peer.port());
        config.caChainPath = dir + "/ca.pem";
        config.clientCertPath = dir + "/client.pem";
        config.clientKeyPath = dir + "/client.key";
        zarn::ws::WSConnection connection;
        const auto start = Clock::now();
        if (connection.connect(config) != stl::ErrorE::Ok) {
            std::fprintf(stderr, "bare connect failed\n");
            return 1;
        }
        bare.push_back(msSince(start));
        connection.disconnect();
    }
    std::vector<double> identified;
    for (int i = 0; i < kRuns; ++i) {
        zarn::CloudStreamClient client;
        const auto start = Clock::now();
        client.start(zarn::DeviceManager::instance());
        if (!peer.waitFor([&] { return client.phase() == zarn::CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; },
                          10000, {}, 1)) {
            std::fprintf(stderr, "identify was not accepted\n");
            return 1;
        }
        identified.push_back(msSince(start));
        client.stop();
    }
    std::printf("a. connect + identify: median %.2f ms; bare TLS connect: median %.2f ms (%d runs each)\n",
                median(identified), median(bare), kRuns);
    std::fflush(stdout);

    // c. Resident memory over 200 reconnects.
    constexpr int kReconnects = 200;
    zarn::CloudStreamClient client;
    client.start(zarn::DeviceManager::instance());
    peer.waitFor([&] { return client.phase() == zarn::CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; }, 10000);
    const long before = zarn::bench::residentKiB();
    for (int i = 0; i < kReconnects; ++i) {
        const size_t seen = peer.identifies();
        peer.command({{"cmd", "drop"}});
        if (!peer.waitFor([&] { return peer.identifies() > seen; }, 15000)) {
            std::fprintf(stderr, "no reconnect after drop %d\n", i);
            return 1;
        }
    }
    const long after = zarn::bench::residentKiB();
    client.stop();
    std::printf("c. resident memory: %ld KiB before, %ld KiB after %d reconnects (%+ld KiB)\n", before, after,
                kReconnects, after - before);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
