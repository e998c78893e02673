#include "zarn/ws/ws_file_transfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wire_log_capture.h"
#include "zarn/ws/message_header.h"

namespace {

using zarn::ws::WSFileTransfer;
using zarn::ws::WSMessageHeader;

// An input stream over bytes in memory that may claim more bytes than it holds.
class MemoryStream : public stl::stream::IStreamBase {
public:
    MemoryStream(std::vector<uint8_t> bytes, unsigned long claimedSize) : m_bytes(std::move(bytes)), m_size(claimedSize)
    {
    }
    unsigned long read(unsigned char* buffer, unsigned long size) override
    {
        const unsigned long n = std::min<unsigned long>(size, m_bytes.size() - m_pos);
        std::copy(m_bytes.begin() + m_pos, m_bytes.begin() + m_pos + n, buffer);
        m_pos += n;
        return n;
    }
    void flush() override {}
    bool seek(unsigned long, SeekModeE) override { return false; }
    unsigned long position() const override { return m_pos; }
    unsigned long size() const override { return m_size; }
    bool isOpen() const override { return m_open; }
    void close() override { m_open = false; }

private:
    std::vector<uint8_t> m_bytes;
    unsigned long m_size;
    unsigned long m_pos = 0;
    bool m_open = true;
};

std::vector<WSMessageHeader> headers(WSFileTransfer& transfer)
{
    std::vector<WSMessageHeader> out;
    for (auto f = transfer.getNextUploadChunk(); !f.empty(); f = transfer.getNextUploadChunk()) {
        WSMessageHeader h;
        EXPECT_TRUE(zarn::ws::util::deserializeHeader(f.data(), h));
        EXPECT_EQ(f.size(), 40u + h.chunkLen);
        out.push_back(h);
    }
    return out;
}

TEST(WSFileTransfer, FramesOfAnUpload)
{
    struct Case {
        const char* what;
        size_t size;
        bool request;
        std::vector<uint32_t> chunkLens;
    };
    const Case cases[] = {
        {"65,537 bytes are a full frame and a 1-byte last frame", 65537, false, {65536, 1}},
        {"0 bytes are one empty last frame", 0, false, {0}},
        {"65,536 bytes are one last frame", 65536, true, {65536}},
    };
    for (const Case& c : cases) {
        MemoryStream source(std::vector<uint8_t>(c.size, 0x42), c.size);
        WSFileTransfer transfer;
        ASSERT_EQ(transfer.startUpload(3, &source, 1u << 30, 0, c.request, 1), stl::ErrorE::Ok);
        const auto hs = headers(transfer);
        ASSERT_EQ(hs.size(), c.chunkLens.size()) << c.what;
        for (size_t i = 0; i < hs.size(); ++i) {
            const bool last = i + 1 == hs.size();
            EXPECT_EQ(hs[i].chunkLen, c.chunkLens[i]) << c.what;
            EXPECT_EQ(hs[i].status, i == 0 ? 1u : 0u) << c.what;
            EXPECT_EQ(hs[i].flags, (c.request ? 0x15 : 0x16) | (last ? 0x08 : 0)) << c.what;
            EXPECT_EQ(hs[i].dataType, 2u);
            EXPECT_EQ(hs[i].priority, 0u);
            EXPECT_EQ(hs[i].totalLen, c.size);
            EXPECT_EQ(hs[i].seq, i);
        }
        EXPECT_TRUE(transfer.done()) << c.what;
        EXPECT_FALSE(transfer.failed()) << c.what;
    }
}

TEST(WSFileTransfer, SourceEndingEarlyFailsTheTransfer)
{
    zarn::test::WireLogCapture log;
    MemoryStream source(std::vector<uint8_t>(70000, 1), 100000);
    WSFileTransfer transfer;
    ASSERT_EQ(transfer.startUpload(3, &source, 1u << 30, 0, false, 1), stl::ErrorE::Ok);
    const auto hs = headers(transfer);
    EXPECT_EQ(hs.size(), 1u);
    EXPECT_TRUE(hs[0].flags & zarn::ws::kFlagLast ? false : true);
    EXPECT_TRUE(transfer.failed());
    EXPECT_FALSE(transfer.done());
    EXPECT_EQ(log.count("File upload error: "), 1u);
}

TEST(WSFileTransfer, RefusesClosedSources)
{
    MemoryStream source({}, 0);
    source.close();
    WSFileTransfer transfer;
    EXPECT_EQ(transfer.startUpload(3, &source, 10, 0, false, 1), stl::ErrorE::FileNotOpen);
    EXPECT_EQ(transfer.startUpload(3, nullptr, 10, 0, false, 1), stl::ErrorE::FileNotOpen);
}

}  // namespace
