#include <gtest/gtest.h>

#include "stl/init.h"
#include "support/log_capture.h"

TEST(LibraryStartUp, InitialisesTheNetworkLayerAndReportsSuccess)
{
    zarn::test::LogCapture log;
    EXPECT_EQ(stl::init(), 0);
    EXPECT_FALSE(log.contains("error", "Could not init network library"));
    EXPECT_EQ(stl::init(), 0);  // a second start-up is harmless
}
