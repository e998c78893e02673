// The cloud link client against the Node cloud peer (tests/system/cloud_peer.js) on loopback,
// with mutual TLS on certificates made for the run:
//   a. connect plus identify (start of the client until the server's acceptance is taken), beside
//      the bare connection layer's TLS connect with the same certificates (median of 20);
//   b. from the server's "server.sync_config" to the server's receipt of the full update of a
//      station with 10,000 cards and 16 charge points, beside serialising the same document and
//      sending it through the transport alone (median of 5);
//   c. resident memory before and after 200 reconnects (the peer drops the link each time).
// Needs node and tests/system/node_modules (scripts/setup.sh) and openssl.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

bool run(const std::string& dir, const std::string& command)
{
    return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, a server certificate for 127.0.0.1 and a client certificate "station-BN0001".
bool makeCertificates(const std::string& dir)
{
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(dir + "/client.ext") << "extendedKeyUsage=clientAuth\n";
    return run(dir, "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca") &&
           run(dir, "openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1") &&
           run(dir,
               "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
               "-extfile server.ext -out server.pem") &&
           run(dir, "openssl req " + ec + " -keyout client.key -out client.csr -subj /CN=station-BN0001") &&
           run(dir,
               "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
               "-extfile client.ext -out client.pem");
}

// The Node peer as a child: JSON commands on its input, JSON events on its output.
class Peer {
public:
    Peer(const std::string& dir)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        const std::string script = std::string(ZARN_SOURCE_DIR) + "/tests/system/cloud_peer.js";
        const std::string cert = dir + "/server.pem";
        const std::string key = dir + "/server.key";
        const std::string ca = dir + "/ca.pem";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), ca.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        waitFor([this] { return m_port > 0; }, 10000);
    }
    ~Peer()
    {
        ::close(m_in);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    int port() const { return m_port; }
    size_t identifies() const { return m_identifies; }
    size_t updates() const { return m_updates; }
    // Sends `document` to the station as a notification on `streamId`.
    void notify(const json& document, uint32_t streamId)
    {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : document.dump()) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        command({{"cmd", "frame"}, {"streamId", streamId}, {"flags", 0x4d}, {"payload", hex}});
    }
    void command(const json& cmd)
    {
        const std::string line = cmd.dump() + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::fprintf(stderr, "peer input failed\n");
        }
    }
    bool waitFor(const std::function<bool()>& done, long timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, 1) > 0) {
                read();
            }
        }
        return true;
    }

private:
    void read()
    {
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
            const json event = json::parse(m_pending.substr(start, end - start), nullptr, false);
            start = end + 1;
            if (!event.is_object()) {
                continue;
            }
            const std::string ev = event.value("ev", "");
            if (ev == "listening") {
                m_port = event.value("port", 0);
            } else if (ev == "message" && event.contains("json") && event["json"].is_object()) {
                const std::string cmd = event["json"].value("cmd", "");
                m_identifies += cmd == "identify" ? 1 : 0;
                m_updates += cmd == "update" ? 1 : 0;
            }
        }
        m_pending.erase(0, start);
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    size_t m_identifies = 0;
    size_t m_updates = 0;
    std::string m_pending;
};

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

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main()
{
    const std::string dir = std::filesystem::temp_directory_path() / ("zarn-cloud-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir + "/data/cert/client");
    if (!makeCertificates(dir)) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    std::filesystem::current_path(dir);
    zarn::paths::setDataRoot(dir + "/data");
    std::filesystem::copy_file(dir + "/client.pem", zarn::identity::deviceCertificatePath());
    zarn::ConfigManager::instance().init("./config.json");
    zarn::DeviceManager::instance().infoLoad();
    logging::setLevel(spdlog::level::err);

    Peer peer(dir);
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
                          10000)) {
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
    const long before = residentKiB();
    for (int i = 0; i < kReconnects; ++i) {
        const size_t seen = peer.identifies();
        peer.command({{"cmd", "drop"}});
        if (!peer.waitFor([&] { return peer.identifies() > seen; }, 15000)) {
            std::fprintf(stderr, "no reconnect after drop %d\n", i);
            return 1;
        }
    }
    const long after = residentKiB();
    client.stop();
    std::printf("c. resident memory: %ld KiB before, %ld KiB after %d reconnects (%+ld KiB)\n", before, after,
                kReconnects, after - before);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
