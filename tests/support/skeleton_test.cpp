#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(TestSupport, TempDirIsCreatedAndRemoved)
{
    std::string path;
    {
        zarn::test::TempDir dir;
        path = dir.path();
        zarn::test::writeFile(dir.file("a"), "x");
        EXPECT_EQ(zarn::test::readFile(dir.file("a")), "x");
    }
    EXPECT_FALSE(zarn::test::fileExists(path));
}
