// What the cloud benchmarks share: certificates made for the run with openssl, the Node cloud
// peer (tests/system/cloud_peer.js) as a child process driven over its standard input and
// output, and the process's resident memory. Header-only; benchmarks only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn::bench {

inline bool runQuiet(const std::string& dir, const std::string& command)
{
    return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA (ca.pem), a server certificate for 127.0.0.1 (server.pem, server.key) and a client
// certificate for `clientName` (client.pem, client.key) in `dir`.
inline bool makeCertificates(const std::string& dir, const std::string& clientName)
{
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(dir + "/client.ext") << "extendedKeyUsage=clientAuth\n";
    return runQuiet(dir, "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca") &&
           runQuiet(dir, "openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1") &&
           runQuiet(dir,
                    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                    "-extfile server.ext -out server.pem") &&
           runQuiet(dir, "openssl req " + ec + " -keyout client.key -out client.csr -subj /CN=" + clientName) &&
           runQuiet(dir,
                    "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                    "-extfile client.ext -out client.pem");
}

inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The Node peer with the certificates of makeCertificates(): JSON commands on its input; of its
// events it keeps the counts of connections and of "identify" requests, and the last "message"
// event of every stream.
class CloudPeerProcess {
public:
    explicit CloudPeerProcess(const std::string& certDir)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const std::string script = std::string(ZARN_SOURCE_DIR) + "/tests/system/cloud_peer.js";
        const std::string cert = certDir + "/server.pem";
        const std::string key = certDir + "/server.key";
        const std::string ca = certDir + "/ca.pem";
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
    ~CloudPeerProcess()
    {
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    CloudPeerProcess(const CloudPeerProcess&) = delete;
    CloudPeerProcess& operator=(const CloudPeerProcess&) = delete;

    int port() const { return m_port; }
    size_t connections() const { return m_connections; }
    size_t identifies() const { return m_identifies; }
    size_t updates() const { return m_updates; }

    void command(const nlohmann::json& cmd)
    {
        const std::string line = cmd.dump() + "\n";
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_in, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                std::fprintf(stderr, "peer input failed\n");
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // Sends `document` to the station as a notification on `streamId`.
    void notify(const nlohmann::json& document, uint32_t streamId)
    {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : document.dump()) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        command({{"cmd", "frame"}, {"streamId", streamId}, {"flags", 0x4d}, {"payload", hex}});
    }

    // The station's last complete message on `streamId`; null when none came.
    nlohmann::json message(uint32_t streamId) const
    {
        const auto it = m_messages.find(streamId);
        return it == m_messages.end() ? nlohmann::json() : it->second;
    }

    // Reads events until `done` holds or `timeoutMs` passes; `each` runs at every wake-up (at
    // most every `sliceMs`).
    bool waitFor(const std::function<bool()>& done, long timeoutMs, const std::function<void()>& each = {},
                 int sliceMs = 5)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, sliceMs) > 0) {
                read();
            }
            if (each) {
                each();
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
            nlohmann::json event = nlohmann::json::parse(m_pending.substr(start, end - start), nullptr, false);
            start = end + 1;
            if (!event.is_object()) {
                continue;
            }
            const std::string ev = event.value("ev", "");
            if (ev == "listening") {
                m_port = event.value("port", 0);
            } else if (ev == "connection") {
                ++m_connections;
            } else if (ev == "message") {
                if (event.contains("json") && event["json"].is_object()) {
                    const std::string cmd = event["json"].value("cmd", "");
                    m_identifies += cmd == "identify" ? 1 : 0;
                    m_updates += cmd == "update" ? 1 : 0;
                }
                const uint32_t stream = event.value("streamId", 0U);
                m_messages[stream] = std::move(event);
            }
        }
        m_pending.erase(0, start);
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    size_t m_connections = 0;
    size_t m_identifies = 0;
    size_t m_updates = 0;
    std::string m_pending;
    std::map<uint32_t, nlohmann::json> m_messages;
};

// A station for a cloud benchmark in the fresh folder `dir`: certificates made for the run, the
// data root below it with the device certificate, its configuration and identity. False when
// the certificates could not be made.
inline bool prepareCloudBenchStation(const std::string& dir)
{
    std::filesystem::create_directories(dir + "/data/cert/client");
    if (!makeCertificates(dir, "station-BN0001")) {
        std::fprintf(stderr, "openssl failed\n");
        return false;
    }
    std::filesystem::current_path(dir);
    zarn::paths::setDataRoot(dir + "/data");
    std::filesystem::copy_file(dir + "/client.pem", zarn::identity::deviceCertificatePath());
    zarn::ConfigManager::instance().init("./config.json");
    zarn::DeviceManager::instance().infoLoad();
    // After the configuration, whose device log level would otherwise apply.
    logging::setLevel(spdlog::level::err);
    return true;
}

// Has `peer` accept every identify without per-frame events and points the station's cloud link
// at it with mutual TLS on the run's certificates.
inline void pointCloudLinkAtPeer(CloudPeerProcess& peer, const std::string& dir)
{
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
}

}  // namespace zarn::bench
