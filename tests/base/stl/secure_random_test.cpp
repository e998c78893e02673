// The secure random-bytes source: the kernel's by default, a test's when installed, and a
// failing source leaves zeroes rather than stale bytes.
#include "stl/secure_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

class FixedSource final : public stl::secure_random::ISecureRandomSource {
public:
    explicit FixedSource(bool ok) : m_ok(ok) {}
    bool fill(uint8_t* out, size_t length) override
    {
        std::memset(out, 0x42, length);
        return m_ok;
    }

private:
    bool m_ok;
};

class SecureRandomTest : public ::testing::Test {
protected:
    void TearDown() override { stl::secure_random::resetSource(); }
};

TEST_F(SecureRandomTest, KernelSourceFillsLargeBuffersWithDistinctDraws)
{
    // Above 256 bytes the kernel may answer short; the whole buffer must still be filled.
    std::set<std::vector<uint8_t>> draws;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> buffer(4096, 0);
        ASSERT_TRUE(stl::secure_random::fill(buffer.data(), buffer.size()));
        draws.insert(buffer);
        // A zero-filled tail would show a short read: no 64-byte run of zeroes in 4096 random bytes.
        EXPECT_NE(std::vector<uint8_t>(buffer.end() - 64, buffer.end()), std::vector<uint8_t>(64, 0));
    }
    EXPECT_EQ(draws.size(), 4u);
}

TEST_F(SecureRandomTest, InstalledSourceIsUsedAndResetRestoresTheKernel)
{
    FixedSource fixed(true);
    stl::secure_random::setSource(&fixed);
    uint8_t buffer[16];
    ASSERT_TRUE(stl::secure_random::fill(buffer, sizeof(buffer)));
    EXPECT_EQ(buffer[0], 0x42);
    EXPECT_EQ(buffer[15], 0x42);
    stl::secure_random::resetSource();
    std::vector<uint8_t> kernel(64, 0x42);
    ASSERT_TRUE(stl::secure_random::fill(kernel.data(), kernel.size()));
    EXPECT_NE(kernel, std::vector<uint8_t>(64, 0x42));
}

TEST_F(SecureRandomTest, FailingSourceReportsFailureAndLeavesZeroes)
{
    FixedSource failing(false);
    stl::secure_random::setSource(&failing);
    uint8_t buffer[16];
    std::memset(buffer, 0x99, sizeof(buffer));
    EXPECT_FALSE(stl::secure_random::fill(buffer, sizeof(buffer)));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0));
}

}  // namespace
