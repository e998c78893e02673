// The cloud link client against the Node cloud peer (tests/system/cloud_peer.js) on loopback,
// with mutual TLS on certificates made for the run:
//   a. connect plus identify (start of the client until the server's acceptance is taken), beside
//      the bare connection layer's TLS connect with the same certificates (median of 20);
//   b. from the server's "server.sync_config" to the server's receipt of the full update of a
//      station with 10,000 cards and 16 charge points, beside serialising the same document and
//      sending it through the transport alone (median of 5);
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
#include "zarn/cloud_update.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/ws/cloud_stream_websocket.h"
#include "zarn/ws/ws_connection.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_database.h"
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

// A station of 10,000 cards and 16 charge points, in its database and registry.
bool fillStation()
{
    constexpr int kCards = 10000;
    constexpr int kChargePoints = 16;
    if (zarn::ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        return false;
    }
    zarn::DeviceManager::instance().configLoad();
    for (int i = 0; i < kCards; ++i) {
        zarn::rfid::RFIDCardData card;
        card.uid.set(stl::String(("04" + std::to_string(10000000 + i)).c_str()));
        card.name.set(stl::String(("card " + std::to_string(i)).c_str()));
        card.active.set(true);
        card.expires.set(i % 3 == 0);
        card.expire_at.set(i % 3 == 0 ? 1798761600000L : 0L);
        zarn::cp::InternalId id;
        if (zarn::ZARNDatabase::instance().addRFIDCard(card, id) != stl::ErrorE::Ok) {
            return false;
        }
    }
    for (int i = 0; i < kChargePoints; ++i) {
        zarn::cp::GeneralCPManager::instance().registerCP(
            zarn::cp::InternalId(static_cast<uint32_t>(101 + i)),
            i % 4 == 0 ? zarn::cp::common::CurrentFlowE::DC : zarn::cp::common::CurrentFlowE::AC, nullptr);
    }
    return true;
}

}  // namespace

int main()
{
    const std::string dir = std::filesystem::temp_directory_path() / ("zarn-cloud-bench-" + std::to_string(::getpid()));
    if (!zarn::bench::prepareCloudBenchStation(dir)) {
        return 1;
    }

    CloudPeerProcess peer(dir);
    if (peer.port() <= 0) {
        std::fprintf(stderr, "the cloud peer did not start (node, tests/system/node_modules?)\n");
        return 1;
    }
    zarn::bench::pointCloudLinkAtPeer(peer, dir);
    constexpr int kRuns = 20;

    // a. The bare connection layer and the client's connect plus identify, run by turns, so that
    // the machine's load weighs on both alike.
    std::vector<double> bare;
    std::vector<double> identified;
    for (int i = 0; i < kRuns; ++i) {
        zarn::ws::WSClientConfig config;
        config.url = "wss://127.0.0.1:" + std::to_string(peer.port());
        config.caChainPath = dir + "/ca.pem";
        config.clientCertPath = dir + "/client.pem";
        config.clientKeyPath = dir + "/client.key";
        zarn::ws::WSConnection connection;
        auto start = Clock::now();
        if (connection.connect(config) != stl::ErrorE::Ok) {
            std::fprintf(stderr, "bare connect failed\n");
            return 1;
        }
        bare.push_back(msSince(start));
        connection.disconnect();

        zarn::CloudStreamClient client;
        start = Clock::now();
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

    // b. The full update after "server.sync_config", each time on a fresh connection (the first
    // update of a connection is the full one), beside the same document through the transport.
    if (!fillStation()) {
        std::fprintf(stderr, "station setup failed\n");
        return 1;
    }
    logging::setLevel(spdlog::level::err);  // the configuration load set its own level
    constexpr int kUpdateRuns = 5;
    std::vector<double> synced;
    {
        zarn::CloudStreamClient client;
        client.start(zarn::DeviceManager::instance());
        uint32_t notificationStream = 9000;
        for (int i = 0; i < kUpdateRuns; ++i) {
            const size_t identified = peer.identifies();
            if (i > 0) {
                peer.command({{"cmd", "drop"}});
            }
            if (!peer.waitFor(
                    [&] {
                        return peer.identifies() > (i > 0 ? identified : 0) &&
                               client.phase() == zarn::CloudStreamClient::ConnectionPhaseE::KeepAliveOnly;
                    },
                    15000)) {
                std::fprintf(stderr, "identify was not accepted\n");
                return 1;
            }
            const size_t updates = peer.updates();
            const auto start = Clock::now();
            peer.notify({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", json::object()}}}},
                        notificationStream++);
            if (!peer.waitFor([&] { return peer.updates() > updates; }, 60000)) {
                std::fprintf(stderr, "no full update\n");
                return 1;
            }
            synced.push_back(msSince(start));
        }
        client.stop();
    }
    std::vector<double> sentAlone;
    std::vector<double> built;
    size_t documentBytes = 0;
    {
        zarn::ServerSyncVersions versions;
        versions.received = true;
        zarn::DeviceManager& device = zarn::DeviceManager::instance();
        json document;
        for (int i = 0; i < kUpdateRuns; ++i) {
            const auto start = Clock::now();
            document = zarn::cloud::updateRequest(device.getDataJSON(versions),
                                                  device.deviceGet().info.serial_number.get().c_str());
            built.push_back(msSince(start));
        }
        documentBytes = document.dump().size();
        zarn::ws::CloudStreamWebSocket link;
        zarn::ws::WSClientConfig config;
        config.url = "wss://127.0.0.1:" + std::to_string(peer.port());
        config.caChainPath = dir + "/ca.pem";
        config.clientCertPath = dir + "/client.pem";
        config.clientKeyPath = dir + "/client.key";
        link.setConfig(config);
        if (link.connect() != stl::ErrorE::Ok) {
            std::fprintf(stderr, "transport connect failed\n");
            return 1;
        }
        for (int i = 0; i < kUpdateRuns; ++i) {
            const size_t updates = peer.updates();
            const auto start = Clock::now();
            if (link.sendRequest(document) != stl::ErrorE::Ok ||
                !peer.waitFor([&] { return peer.updates() > updates; }, 60000)) {
                std::fprintf(stderr, "the transport did not deliver the update\n");
                return 1;
            }
            sentAlone.push_back(msSince(start));
            json reply;
            uint32_t status = 0;
            link.recvResponseWait(reply, status, 10000);
        }
        link.disconnect();
    }
    std::printf(
        "b. sync_config to full update received: median %.2f ms; the same document (%zu bytes) serialised "
        "and sent through the transport alone: median %.2f ms (%d runs each); building it from the "
        "station's data: median %.2f ms\n",
        median(synced), documentBytes, median(sentAlone), kUpdateRuns, median(built));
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
