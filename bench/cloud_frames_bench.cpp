// Throughput of the cloud link's framing and reassembly, in one run, for a 1 KiB JSON document,
// 64 KiB, 1 MiB and 16 MiB of binary data and a compressible 200 KB JSON document:
// - framing: the chunked sender (compressing JSON where that pays) and the file transfer;
// - reassembly: frame cutting and one stream, with the frames fed in 4 KiB pieces;
// beside memcpy of the same bytes and zlib's one-shot compress and uncompress of the payload.
//
// Prints its figures; it is not a timed test. Targets: from 64 KiB up, uncompressed framing and
// reassembly each reach at least half of memcpy's rate; a compressed message takes at most 1.1
// times zlib's time; 16 MiB fed in 4 KiB pieces takes at most twice the time of whole frames
// (the largest pieces the 16 MiB receive buffer takes).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/stream.h"
#include "zarn/ws/frame_cutter.h"
#include "zarn/ws/message_header.h"
#include "zarn/ws/ws_chunked_sender.h"
#include "zarn/ws/ws_file_transfer.h"
#include "zarn/ws/ws_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time of a few repetitions, in seconds; enough repetitions for at least 0.2 s in all.
double bestSeconds(const std::function<void()>& work)
{
    double best = 1e9;
    double total = 0;
    for (int round = 0; round < 50 && (round < 3 || total < 0.2); ++round) {
        const auto start = Clock::now();
        work();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
        total += s;
    }
    return best;
}

class MemoryStream : public stl::stream::IStreamBase {
public:
    explicit MemoryStream(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    unsigned long read(unsigned char* buffer, unsigned long size) override
    {
        const unsigned long n = std::min<unsigned long>(size, m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    void flush() override {}
    bool seek(unsigned long, SeekModeE) override { return false; }
    unsigned long position() const override { return m_pos; }
    unsigned long size() const override { return m_bytes.size(); }
    bool isOpen() const override { return true; }
    void close() override {}

private:
    const std::vector<uint8_t>& m_bytes;
    unsigned long m_pos = 0;
};

struct Payload {
    std::string name;
    zarn::DataTypeE type;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t word = rng();
        std::memcpy(out.data() + i, &word, 4);
    }
    return out;
}

std::vector<uint8_t> jsonBytes(size_t atLeast)
{
    nlohmann::json cards = nlohmann::json::array();
    int i = 0;
    while (nlohmann::json{{"cards", cards}}.dump().size() < atLeast) {
        cards.push_back({{"uid", "04A1B2C3D4E5" + std::to_string(i % 100)}, {"name", "card"}, {"active", true}});
        ++i;
    }
    return zarn::ws::jsonPayload(nlohmann::json{{"cards", cards}});
}

std::vector<std::vector<uint8_t>> frameAll(const Payload& p)
{
    zarn::ws::WSChunkedSender sender;
    sender.prepare(1, p.type, p.bytes.data(), p.bytes.size(), zarn::ws::kFlagResponse, zarn::ws::kPriorityJson, true);
    std::vector<std::vector<uint8_t>> frames;
    for (auto f = sender.getNextChunk(); !f.empty(); f = sender.getNextChunk()) {
        frames.push_back(std::move(f));
    }
    return frames;
}

// Cuts the bytes fed in pieces of `piece` and reassembles the frames in one stream; true when the
// message completed.
bool reassemble(const std::vector<uint8_t>& wire, size_t piece)
{
    zarn::ws::FrameCutter cutter;
    zarn::ws::WSStream stream(1);
    const auto onFrame = [&stream](const uint8_t* frame, size_t) {
        zarn::ws::WSMessageHeader h;
        if (zarn::ws::util::deserializeHeader(frame, h)) {
            stream.processChunk(h, frame + zarn::ws::kHeaderSize);
        }
    };
    for (size_t at = 0; at < wire.size(); at += piece) {
        cutter.feed(wire.data() + at, std::min(piece, wire.size() - at), onFrame);
    }
    return stream.state() == zarn::ws::WSStream::StateE::Complete;
}

double mbps(size_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

}  // namespace

int main()
{
    std::vector<Payload> payloads;
    payloads.push_back({"1 KiB JSON", zarn::DataTypeE::Json, jsonBytes(1024)});
    payloads.push_back({"64 KiB binary", zarn::DataTypeE::Binary, randomBytes(65536)});
    payloads.push_back({"1 MiB binary", zarn::DataTypeE::Binary, randomBytes(1048576)});
    payloads.push_back({"16 MiB binary", zarn::DataTypeE::Binary, randomBytes(16777216)});
    payloads.push_back({"200 KB JSON", zarn::DataTypeE::Json, jsonBytes(200000)});

    std::printf("%-14s %10s %10s %10s %10s %10s %10s %10s\n", "payload", "memcpy", "sender", "file", "reasm 4K",
                "zlib comp", "zlib infl", "frames");
    bool boundsMet = true;
    for (const Payload& p : payloads) {
        const size_t n = p.bytes.size();
        std::vector<uint8_t> copy(n);
        const double tMemcpy = bestSeconds([&] {
            std::memcpy(copy.data(), p.bytes.data(), n);
            asm volatile("" : : "r"(copy.data()) : "memory");
        });
        size_t frames = 0;
        const double tSender = bestSeconds([&] { frames = frameAll(p).size(); });
        double tFile = 0;
        if (p.type == zarn::DataTypeE::Binary) {
            tFile = bestSeconds([&] {
                MemoryStream source(p.bytes);
                zarn::ws::WSFileTransfer transfer;
                transfer.startUpload(1, &source, n, 0, false, 0);
                for (auto f = transfer.getNextUploadChunk(); !f.empty(); f = transfer.getNextUploadChunk()) {
                    asm volatile("" : : "r"(f.data()) : "memory");
                }
            });
        }
        std::vector<uint8_t> wire;
        for (const auto& f : frameAll(p)) {
            wire.insert(wire.end(), f.begin(), f.end());
        }
        bool complete = false;
        const double tReasm = bestSeconds([&] { complete = reassemble(wire, 4096); });
        if (!complete) {
            std::printf("%s: the message did not complete\n", p.name.c_str());
            return 1;
        }
        const bool compressible = p.type == zarn::DataTypeE::Json;
        double tZlibComp = 0;
        double tZlibInfl = 0;
        if (compressible) {
            std::vector<uint8_t> z(compressBound(n));
            uLongf zLen = z.size();
            tZlibComp = bestSeconds([&] {
                zLen = z.size();
                compress(z.data(), &zLen, p.bytes.data(), n);
            });
            tZlibInfl = bestSeconds([&] {
                uLongf outLen = n;
                uncompress(copy.data(), &outLen, z.data(), zLen);
            });
        }
        std::printf("%-14s %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10zu   MB/s\n", p.name.c_str(), mbps(n, tMemcpy),
                    mbps(n, tSender), tFile > 0 ? mbps(n, tFile) : 0.0, mbps(n, tReasm),
                    tZlibComp > 0 ? mbps(n, tZlibComp) : 0.0, tZlibInfl > 0 ? mbps(n, tZlibInfl) : 0.0, frames);
        if (!compressible && n >= 65536) {
            const bool ok = tSender <= 2 * tMemcpy && tFile <= 2 * tMemcpy && tReasm <= 2 * tMemcpy;
            std::printf(
                "  %-12s framing and reassembly at least 0.5 of memcpy: %s (sender %.2f, file %.2f, "
                "reassembly %.2f)\n",
                "", ok ? "yes" : "NO", tMemcpy / tSender, tMemcpy / tFile, tMemcpy / tReasm);
            boundsMet = boundsMet && ok;
        }
        if (compressible && n >= 65536) {
            const bool ok = tSender <= 1.1 * tZlibComp && tReasm <= 1.1 * tZlibInfl;
            std::printf("  %-12s compressed within 1.1 of zlib: %s (framing %.2f, reassembly %.2f of zlib's time)\n",
                        "", ok ? "yes" : "NO", tSender / tZlibComp, tReasm / tZlibInfl);
            boundsMet = boundsMet && ok;
        }
        if (n == 16777216) {
            // The receive buffer holds at most 16 MiB, so the largest piece is one whole frame.
            const double tOne = bestSeconds([&] { reassemble(wire, zarn::ws::kHeaderSize + zarn::ws::kMaxSendChunk); });
            const bool ok = tReasm <= 2 * tOne;
            std::printf("  %-12s 4 KiB pieces %.1f ms, whole frames %.1f ms: within twice: %s\n", "", tReasm * 1e3,
                        tOne * 1e3, ok ? "yes" : "NO");
            boundsMet = boundsMet && ok;
        }
    }
    std::printf("bounds %s\n", boundsMet ? "met" : "NOT met");
    return 0;
}
