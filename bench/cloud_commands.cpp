// Remote commands of the cloud link against the Node cloud peer (tests/system/cloud_peer.js) on
// loopback, with mutual TLS on certificates made for the run:
//   a. latency of "help" from the peer's request to the station's reply (timed by the peer), at
//      random moments, beside the transport's own keep-alive round trip (a bare transport
//      connection sends "device.keep_alive" and waits for the peer's answer); bound: round trip
//      + 1 ms (medians);
//   b. "file_download" of a 64 MiB file in MB/s, beside the bare connection layer sending the
//      same bytes as 64 KiB binary frames to the same peer, with the resident memory of this
//      process (the station) during the download; bounds: at least 0.7 of the bare rate, memory
//      grows by less than 4 MiB.
// Needs node and tests/system/node_modules (scripts/setup.sh) and openssl.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_peer_process.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/ws/cloud_stream_websocket.h"
#include "zarn/ws/message_header.h"
#include "zarn/ws/ws_connection.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using zarn::bench::CloudPeerProcess;

constexpr size_t kFileBytes = 64UL * 1024 * 1024;
constexpr int kLatencyRuns = 200;
constexpr int kDownloadRuns = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double percentile90(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() * 9 / 10];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string sha256Of(const std::string& path)
{
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char digest[65] = {};
    const size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, n);
}

zarn::ws::WSClientConfig transportConfig(const std::string& dir, int port)
{
    zarn::ws::WSClientConfig config;
    config.url = "wss://127.0.0.1:" + std::to_string(port);
    config.caChainPath = dir + "/ca.pem";
    config.clientCertPath = dir + "/client.pem";
    config.clientKeyPath = dir + "/client.key";
    return config;
}

// Median keep-alive round trip of a bare transport connection, in ms.
bool keepAliveRoundTrip(const std::string& dir, int port, std::vector<double>& out)
{
    zarn::ws::CloudStreamWebSocket transport;
    transport.setConfig(transportConfig(dir, port));
    if (transport.connect() != stl::ErrorE::Ok) {
        return false;
    }
    for (int i = 0; i < kLatencyRuns + 10; ++i) {
        const auto start = Clock::now();
        if (transport.sendRequest({{"cmd", "device.keep_alive"}}) != stl::ErrorE::Ok) {
            return false;
        }
        json reply;
        uint32_t status = 0;
        if (transport.recvResponseWait(reply, status, 5000) != stl::ErrorE::Ok) {
            return false;
        }
        if (i >= 10) {
            out.push_back(msSince(start));
        }
    }
    transport.disconnect();
    return true;
}

// The bare connection layer sends `bytes` as binary frames of 64 KiB on one response stream;
// the time until the peer has the whole message, in ms (negative on failure).
double bareSend(const std::string& dir, CloudPeerProcess& peer, const std::vector<uint8_t>& bytes, uint32_t stream,
                const std::string& digest)
{
    zarn::ws::WSConnection connection;
    const size_t seen = peer.connections();
    if (connection.connect(transportConfig(dir, peer.port())) != stl::ErrorE::Ok ||
        !peer.waitFor([&] { return peer.connections() > seen; }, 10000)) {
        return -1.0;
    }
    const uint32_t chunks = zarn::ws::util::calculateChunkCount(bytes.size());
    std::vector<uint8_t> frame(zarn::ws::kHeaderSize + zarn::ws::kMaxSendChunk);
    const auto start = Clock::now();
    for (uint32_t i = 0; i < chunks; ++i) {
        const size_t offset = static_cast<size_t>(i) * zarn::ws::kMaxSendChunk;
        const size_t len = std::min<size_t>(zarn::ws::kMaxSendChunk, bytes.size() - offset);
        zarn::ws::WSMessageHeader h;
        h.streamId = stream;
        h.seq = i;
        h.totalChunks = chunks;
        h.chunkIndex = i;
        h.chunkLen = static_cast<uint32_t>(len);
        h.totalLen = static_cast<uint32_t>(bytes.size());
        h.flags = zarn::ws::kFlagResponse | zarn::ws::kFlagChunk | zarn::ws::kFlagFileData |
                  (i + 1 == chunks ? zarn::ws::kFlagLast : 0);
        h.dataType = static_cast<uint8_t>(zarn::DataTypeE::Binary);
        h.priority = zarn::ws::kPriorityFile;
        zarn::ws::util::serializeHeader(h, frame.data());
        std::copy(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + len),
                  frame.begin() + zarn::ws::kHeaderSize);
        if (connection.sendWait(frame.data(), zarn::ws::kHeaderSize + len, zarn::ws::kPriorityFile,
                                Clock::now() + std::chrono::seconds(30), nullptr) != stl::ErrorE::Ok) {
            return -1.0;
        }
    }
    if (!peer.waitFor([&] { return !peer.message(stream).is_null(); }, 60000)) {
        return -1.0;
    }
    const double ms = msSince(start);
    connection.disconnect();
    const json message = peer.message(stream);
    if (message.value("size", 0UL) != bytes.size() || message.value("sha256", "") != digest) {
        std::fprintf(stderr, "bare transfer arrived damaged\n");
        return -1.0;
    }
    return ms;
}

double mbPerSecond(size_t bytes, double ms)
{
    return ms <= 0.0 ? 0.0 : static_cast<double>(bytes) / (1024.0 * 1024.0) / (ms / 1000.0);
}

}  // namespace

int main()
{
    const std::string dir =
        std::filesystem::temp_directory_path() / ("zarn-cloud-commands-bench-" + std::to_string(::getpid()));
    if (!zarn::bench::prepareCloudBenchStation(dir)) {
        return 1;
    }

    CloudPeerProcess peer(dir);
    if (peer.port() <= 0) {
        std::fprintf(stderr, "the cloud peer did not start (node, tests/system/node_modules?)\n");
        return 1;
    }
    zarn::bench::pointCloudLinkAtPeer(peer, dir);

    // a. The transport's keep-alive round trip, then "help" through the station's client.
    std::vector<double> roundTrips;
    if (!keepAliveRoundTrip(dir, peer.port(), roundTrips)) {
        std::fprintf(stderr, "bare keep-alive failed\n");
        return 1;
    }
    auto client = std::make_unique<zarn::CloudStreamClient>();
    client->start(zarn::DeviceManager::instance());
    if (!peer.waitFor([&] { return client->phase() == zarn::CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; },
                      10000)) {
        std::fprintf(stderr, "identify was not accepted\n");
        return 1;
    }
    const std::string help = hex(json{{"cmd", "help"}}.dump());
    std::mt19937 gaps(7);
    std::vector<double> helpMs;
    uint32_t stream = 0x80000000U;
    for (int i = 0; i < kLatencyRuns + 10; ++i, ++stream) {
        // Requests come at random moments, as a server sends them.
        std::this_thread::sleep_for(std::chrono::microseconds(gaps() % 25000));
        peer.command({{"cmd", "frame"}, {"streamId", stream}, {"payload", help}});
        if (!peer.waitFor([&] { return !peer.message(stream).is_null(); }, 10000)) {
            std::fprintf(stderr, "no reply to help %d\n", i);
            return 1;
        }
        const json reply = peer.message(stream);
        if (reply["json"]["data"].value("count", 0) != 29) {
            std::fprintf(stderr, "help did not list 29 commands\n");
            return 1;
        }
        if (i >= 10) {
            helpMs.push_back(reply.value("sinceSentUs", 0L) / 1000.0);
        }
    }
    const double rtt = median(roundTrips);
    const double helpMedian = median(helpMs);
    std::printf(
        "a. help: median %.3f ms, p90 %.3f ms; keep-alive round trip: median %.3f ms, p90 %.3f ms "
        "(%d runs each); bound %.3f ms: %s\n",
        helpMedian, percentile90(helpMs), rtt, percentile90(roundTrips), kLatencyRuns, rtt + 1.0,
        helpMedian <= rtt + 1.0 ? "met" : "MISSED");
    std::fflush(stdout);

    // b. A 64 MiB download through the station, then the same bytes through the bare layer.
    const std::string file = dir + "/data/download-64MiB.bin";
    std::vector<uint8_t> bytes(kFileBytes);
    {
        std::mt19937_64 random(11);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t word = random();
            std::copy(reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 8,
                      bytes.begin() + static_cast<long>(i));
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string digest = sha256Of(file);
    // The bare sender's copy is not part of the station's memory.
    std::vector<uint8_t>().swap(bytes);
    const std::string request = hex(json{{"cmd", "file_download"}, {"args", {{"path", file}}}}.dump());
    std::vector<double> stationMs;
    long growthKiB = 0;
    for (int i = 0; i < kDownloadRuns; ++i, ++stream) {
        const long before = zarn::bench::residentKiB();
        long peak = before;
        const auto start = Clock::now();
        peer.command({{"cmd", "frame"}, {"streamId", stream}, {"payload", request}});
        if (!peer.waitFor([&] { return !peer.message(stream).is_null(); }, 60000,
                          [&] { peak = std::max(peak, zarn::bench::residentKiB()); })) {
            std::fprintf(stderr, "the download did not complete\n");
            return 1;
        }
        stationMs.push_back(msSince(start));
        growthKiB = std::max(growthKiB, peak - before);
        const json message = peer.message(stream);
        if (message.value("size", 0UL) != kFileBytes || message.value("sha256", "") != digest) {
            std::fprintf(stderr, "the download arrived damaged (%lu bytes)\n", message.value("size", 0UL));
            return 1;
        }
    }
    client->stop();
    client.reset();

    {
        std::ifstream in(file, std::ios::binary);
        bytes.resize(kFileBytes);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<double> bareMs;
    for (int i = 0; i < kDownloadRuns; ++i, ++stream) {
        const double ms = bareSend(dir, peer, bytes, stream, digest);
        if (ms < 0.0) {
            std::fprintf(stderr, "the bare transfer failed\n");
            return 1;
        }
        bareMs.push_back(ms);
    }
    const double station = mbPerSecond(kFileBytes, median(stationMs));
    const double bare = mbPerSecond(kFileBytes, median(bareMs));
    std::printf(
        "b. file_download 64 MiB: %.1f MB/s (median of %d, %.0f ms); bare layer: %.1f MB/s (%.0f ms); "
        "ratio %.2f, bound 0.70: %s\n",
        station, kDownloadRuns, median(stationMs), bare, median(bareMs), bare > 0 ? station / bare : 0.0,
        station >= 0.7 * bare ? "met" : "MISSED");
    std::printf("   resident memory during the download: +%ld KiB at most; bound 4096 KiB: %s\n", growthKiB,
                growthKiB < 4096 ? "met" : "MISSED");
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
