// A station whose cloud link client is connected to the Node cloud peer (mutual TLS on loopback):
// the configuration, the station database, the time windows, the RFID manager and the simulator
// charge points in a temporary working folder with its own data root, and a recorder in place of
// the reboot commands. ask() sends one server request on a stream of its own (from 0x80000000
// up) and returns the station's reply as the peer recorded it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "system/cloud_peer.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/process/reboot_command.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn::test {

// Records the reboot commands instead of running them; each answers with the next status of
// its list (0 once the list is used up).
class RebootRecorder final : public process::IRebootCommand {
public:
    int run(const std::vector<std::string>& argv) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({std::chrono::steady_clock::now(), argv});
        if (m_statuses.empty()) {
            return 0;
        }
        const int status = m_statuses.front();
        m_statuses.erase(m_statuses.begin());
        return status;
    }
    void answer(std::vector<int> statuses)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses = std::move(statuses);
    }
    struct Call {
        std::chrono::steady_clock::time_point at;
        std::vector<std::string> argv;
    };
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<int> m_statuses;
};

// One per process: a reboot thread may still run when a test ends.
inline RebootRecorder& rebootRecorder()
{
    static RebootRecorder* recorder = new RebootRecorder();
    return *recorder;
}

class CloudCommandTest : public ::testing::Test {
protected:
    static constexpr long kIdleTickPeriodMs = 3600L * 1000L;

    // With `verifyServer` false the link does not check the server's certificate.
    void startStation(bool verifyServer = true)
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        process::setRebootCommand(&rebootRecorder());
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "station-AB12"));
        m_cwd = std::make_unique<ScopedCwd>(m_dir.path());
        paths::setDataRoot(m_dir.file("data"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        std::filesystem::copy_file(certs.certFile("station"), identity::deviceCertificatePath());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
        DeviceManager::instance().infoLoad();
        sim().setTickPeriodMs(kIdleTickPeriodMs);
        registry().registerVendorManager(&cp::simulator::SimulatorVendorManager::instance());
        peer = std::make_unique<CloudPeer>(certs.certFile("server"), certs.keyFile("server"), certs.caFile());
        ASSERT_GT(peer->port(), 0);
        ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                              {"port", peer->port()},
                                                              {"reconnect_timeout_sec", 1},
                                                              {"cert_chain_path", certs.caFile()},
                                                              {"cert_path", certs.certFile("station")},
                                                              {"key_path", certs.keyFile("station")},
                                                              {"verify_cert", verifyServer},
                                                              {"skip_hostname_check", false}});
        peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
        client = std::make_unique<CloudStreamClient>();
        ASSERT_TRUE(client->start(DeviceManager::instance()));
        ASSERT_TRUE(peer->waitFor([&] { return client->phase() == CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; },
                                  15000));
    }

    void TearDown() override
    {
        if (client) {
            client->stop();
        }
        sim().stop();
        registry().unregisterVendorManager(&cp::simulator::SimulatorVendorManager::instance());
        paths::resetDataRoot();
    }

    static cp::GeneralCPManager& registry() { return cp::GeneralCPManager::instance(); }
    static cp::simulator::SimulatorManager& sim() { return cp::simulator::SimulatorManager::instance(); }

    // A simulated charge point created through its factory, as the API does.
    static cp::InternalId createChargePoint()
    {
        nlohmann::json config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};
        cp::CPCreationContext context;
        context.config = config;
        const cp::CPCreationResult result = cp::simulator::SimulatorFactory::instance().create(context);
        EXPECT_EQ(result.status, stl::ErrorE::Ok) << result.message;
        return result.internalId;
    }

    static bool snapshot(cp::InternalId id, cp::RegisteredCP& out)
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        const cp::RegisteredCP* record = registry().findCPNoLock(id);
        if (record == nullptr) {
            return false;
        }
        out = *record;
        return true;
    }

    static std::string hex(const std::string& bytes)
    {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }

    // Sends the text as one request frame on a new stream, followed by `binary` (as frames of at
    // most 64 KiB) when given.
    uint32_t send(const std::string& text, const std::string& binary = "")
    {
        const uint32_t stream = m_nextStream++;
        if (binary.empty()) {
            peer->command({{"cmd", "frame"}, {"streamId", stream}, {"payload", hex(text)}});
            return stream;
        }
        const size_t kChunk = 65536;
        const size_t binaryFrames = (binary.size() + kChunk - 1) / kChunk;
        const uint32_t total = static_cast<uint32_t>(1 + binaryFrames);
        const uint32_t totalLen = static_cast<uint32_t>(text.size() + binary.size());
        nlohmann::json frames = nlohmann::json::array();
        frames.push_back({{"streamId", stream},
                          {"seq", 0},
                          {"chunkIndex", 0},
                          {"totalChunks", total},
                          {"totalLen", totalLen},
                          {"flags", 0x05},
                          {"dataType", 1},
                          {"payload", hex(text)}});
        for (size_t i = 0; i < binaryFrames; ++i) {
            const bool last = i + 1 == binaryFrames;
            frames.push_back({{"streamId", stream},
                              {"seq", i + 1},
                              {"chunkIndex", i + 1},
                              {"totalChunks", total},
                              {"totalLen", totalLen},
                              {"flags", last ? 0x0d : 0x05},
                              {"dataType", 2},
                              {"payload", hex(binary.substr(i * kChunk, kChunk))}});
        }
        peer->command({{"cmd", "frame"}, {"frames", frames}});
        return stream;
    }

    // The station's reply message on the stream, or null when none came in time.
    nlohmann::json replyOn(uint32_t stream, long timeoutMs = 10000)
    {
        nlohmann::json found;
        peer->waitFor(
            [&] {
                for (const auto& message : peer->events("message")) {
                    if (message.value("streamId", 0U) == stream && (message.value("flags", 0) & 0x02) != 0) {
                        found = message;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    nlohmann::json ask(const nlohmann::json& request, const std::string& binary = "")
    {
        return replyOn(send(request.dump(), binary));
    }

    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
    TestCertificates certs;
    LogCapture log;
    std::unique_ptr<CloudPeer> peer;
    std::unique_ptr<CloudStreamClient> client;
    uint32_t m_nextStream = 0x80000000U;
};

}  // namespace zarn::test
