// The discovery server and client against an independent peer (tests/system/discovery_peer.js,
// its own frame writer, reader and CRC-32C), each in a network namespace of its own: a table of
// frames sent from distinct 127.0.1.x sources gives the server's outcomes and log lines, and the
// client's frames, with every free text at 200 characters, read back within 4096 bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "zarn/zarn_device_info.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"

namespace zarn::test {
namespace {

using nlohmann::json;

const std::vector<std::string> kLoopbackWithMulticast = {"ip link set lo up", "ip link set lo multicast on",
                                                         "ip route add 224.0.0.0/4 dev lo", "command -v node"};

std::string peerScript()
{
    return sourceDir() + "/tests/system/discovery_peer.js";
}

std::vector<json> runPeer(const std::string& arguments)
{
    std::vector<json> lines;
    FILE* pipe = ::popen(("node " + peerScript() + " " + arguments).c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    char line[16384];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const json event = json::parse(line, nullptr, false);
        if (!event.is_discarded()) {
            lines.push_back(event);
        }
    }
    ::pclose(pipe);
    return lines;
}

json station(const std::string& serial, uint64_t energy = 5, uint64_t topological = 3)
{
    return {{"device", {{"serial_number", serial}}},
            {"group", {{"energy_group_id", energy}, {"topological_group_id", topological}}}};
}

TEST(DiscoveryServerPeerTest, FramesOfAnIndependentWriter)
{
    const auto r = runInNetworkNamespace(kLoopbackWithMulticast, [] {
        TempDir dir;
        struct Case {
            const char* src;
            const char* kind;
            json payload;
            int waitMs;
            const char* listed;  // serial listed afterwards, or ""
            const char* level;
            const char* line;  // "" for a silent drop
        };
        const std::vector<Case> cases = {
            {"127.0.1.1", "short", json::object(), 0, "", "", ""},
            {"127.0.1.2", "length_too_large", station("L"), 0, "", "", ""},
            {"127.0.1.3", "bad_crc", station("C"), 0, "", "warning", "Discovery: CRC mismatch from 127.0.1.3:"},
            {"127.0.1.4", "empty", json::object(), 0, "", "warning", "Discovery: JSON parse error: "},
            {"127.0.1.5", "extra_before_trailer", station("N-X"), 0, "N-X", "info", "Added/updated device N-X"},
            {"127.0.1.6", "valid", station("N-1S"), 0, "N-1S", "info", "Added/updated device N-1S at 127.0.1.6"},
            {"127.0.1.6", "valid", station("N-1S-b"), 1000, "", "debug", "Rate-limited packet from 127.0.1.6"},
            {"127.0.1.6", "valid", station("N-2S"), 2100, "N-2S", "info", "Added/updated device N-2S"},
            {"127.0.1.7", "valid", station("N-E", 7, 4), 0, "", "warning",
             "Rejecting device N-E with energy_group_id 7 (ours: 5)"},
            {"127.0.1.8", "valid", station("N-T", 5, 4), 0, "", "warning",
             "Rejecting device N-T with topological_group_id 4 (ours: 3)"},
            {"127.0.1.9",
             "valid",
             {{"device", {{"serial_number", 42}}}},
             0,
             "",
             "warning",
             "Discovery: JSON parse error: "},
        };
        json list = json::array();
        for (const Case& c : cases) {
            list.push_back({{"src", c.src}, {"kind", c.kind}, {"payload", c.payload}, {"wait_ms", c.waitMs}});
        }
        writeFile(dir.file("cases.json"), list.dump());

        logging::setLevel(spdlog::level::debug);
        LogCapture log;
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{5, 3}; });
        ASSERT_TRUE(server.start());
        const std::vector<json> sent = runPeer("send " + dir.file("cases.json"));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().value("count", 0), static_cast<int>(cases.size())) << sent.back().dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        server.stop();
        // Its socket is opened without closing anything first: the one close is the stop's.
        EXPECT_EQ(log.count("error", ""), 0u) << log.text();
        EXPECT_EQ(log.count("warning", "Socket closed"), 1u) << log.text();

        const json table = server.getSerializedResult();
        std::vector<std::string> serials;
        for (const json& entry : table) {
            serials.push_back(entry["serial_number"]);
        }
        EXPECT_EQ(serials, (std::vector<std::string>{"N-1S", "N-2S", "N-X"})) << table.dump();
        for (const Case& c : cases) {
            if (*c.line != '\0') {
                EXPECT_TRUE(log.contains(c.level, c.line)) << c.kind << " from " << c.src;
            }
        }
        // The silent drops leave only the "received" line.
        for (const std::string src : {"127.0.1.1:", "127.0.1.2:"}) {
            size_t mentions = 0;
            for (const std::string& line : log.lines()) {
                mentions += line.find(src) != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(mentions, 1u) << src;
            EXPECT_EQ(log.count("info", "bytes from " + src), 1u) << src;
        }
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(DiscoveryServerPeerTest, ClientFramesReadByAnIndependentReader)
{
    const auto r = runInNetworkNamespace(kLoopbackWithMulticast, [] {
        const std::string text(200, 'q');
        DeviceGet device;
        device.config.custom_name.set(stl::String(text.c_str()));
        for (auto* field : {&device.config.operator_name, &device.config.location_address, &device.config.location_city,
                            &device.config.cso_company_name, &device.config.cso_address, &device.config.cso_email,
                            &device.config.sp_company_name, &device.config.sp_address, &device.config.sp_email,
                            &device.config.cso_website, &device.config.sp_website, &device.config.log_level}) {
            field->set(stl::String(text.c_str()));
        }
        device.info.serial_number.set(stl::String(text.c_str()));
        device.info.hw_config.set(stl::String(text.c_str()));
        std::vector<network::InterfaceInfo> interfaces;
        for (int i = 0; i < 30; ++i) {
            network::InterfaceInfo info;
            info.name = stl::String(("veth-" + std::to_string(i)).c_str());
            info.address = network::NetworkAddress(("10.77." + std::to_string(i) + ".2").c_str(), 0);
            info.netmask = network::NetworkAddress("255.255.255.0", 0);
            info.broadcast = network::NetworkAddress("10.77.0.255", 0);
            info.flags = 0x1043;
            interfaces.push_back(info);
        }
        const json payload = ZARNDiscoveryClient::buildPayload(device, DeviceGroupConfig(), interfaces);
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        client.setPayloadSource([payload] { return payload; });
        ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Sec(1))));
        const std::vector<json> frames = runPeer("listen 2 8");
        client.stop();
        ASSERT_EQ(frames.size(), 2u);
        for (const json& frame : frames) {
            EXPECT_LE(frame["size"].get<int>(), 4096);
            EXPECT_EQ(frame["length"].get<int>() + 260, frame["size"].get<int>());
            EXPECT_TRUE(frame["padding_zero"].get<bool>());
            EXPECT_TRUE(frame["crc_ok"].get<bool>());
            EXPECT_EQ(frame["payload"]["config"], json({{"custom_name", text}}));
            EXPECT_EQ(frame["payload"]["device"]["serial_number"], text);
            EXPECT_EQ(frame["payload"]["group"], DeviceGroupConfig().serialize());
        }
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn::test
