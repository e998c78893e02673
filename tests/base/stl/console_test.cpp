#include <gtest/gtest.h>

#include <string>

#include "stl/console.h"

namespace {

TEST(Console, CoutWritesToStandardOutput)
{
    testing::internal::CaptureStdout();
    stl::cout << "value " << 42 << ' ' << true << stl::endl;
    stl::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42 true\r\n");
}

TEST(Console, ConsoleStreamsCannotSeekAndStayOpen)
{
    EXPECT_FALSE(stl::cout.seek(1, stl::stream::StreamBase::Begin));
    EXPECT_EQ(stl::cout.position(), 0u);
    EXPECT_EQ(stl::cout.size(), 0u);
    stl::cout.close();
    EXPECT_TRUE(stl::cout.isOpen());

    unsigned char buffer[4] = {};
    EXPECT_EQ(stl::cin.read(buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(stl::cin.seek(0, stl::stream::StreamBase::Begin));
    EXPECT_EQ(stl::cin.position(), 0u);
    EXPECT_EQ(stl::cin.size(), 0u);
    stl::cin.flush();
    stl::cin.close();
    EXPECT_TRUE(stl::cin.isOpen());
}

}  // namespace
