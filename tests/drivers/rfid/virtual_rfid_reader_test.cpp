// The simulated reader: online once configured, scans only while online, announces only changes.
#include "drivers/rfid/virtual_rfid_reader.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/reader_recorder.h"

namespace stl::driver::rfid {
namespace {

using zarn::test::LogCapture;
using zarn::test::ReaderRecorder;

TEST(VirtualReader, ScansReachTheCallbackOnlyWhileOnline)
{
    VirtualRFIDReader reader;
    ReaderRecorder recorder;
    recorder.install(reader);
    EXPECT_EQ(reader.manufacturer(), ManufacturerE::Virtual);
    EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Offline);
    {
        LogCapture log;
        EXPECT_FALSE(reader.simulateScan("04AA"));
        EXPECT_TRUE(log.contains("warning", "[VirtualRFID] Scan ignored — reader is offline"));
    }
    ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_EQ(recorder.states(), std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Online});
    EXPECT_TRUE(reader.simulateScan("DF:04AA"));
    EXPECT_EQ(recorder.reads(), std::vector<std::string>{"DF:04AA"});  // unchanged, prefix and all

    reader.deinitHardwareCustom();
    EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Offline);
    EXPECT_EQ(recorder.states().back(), RFIDConnectionStateE::Offline);
}

TEST(VirtualReader, OnlyAChangedStateIsAnnounced)
{
    VirtualRFIDReader reader;
    ReaderRecorder recorder;
    recorder.install(reader);
    reader.configureHardwareCustom();
    recorder.clear();
    LogCapture log;
    reader.setSimulatedConnectionState(RFIDConnectionStateE::Online);
    EXPECT_TRUE(recorder.states().empty());
    EXPECT_TRUE(log.lines().empty());
    reader.setSimulatedConnectionState(RFIDConnectionStateE::Offline);
    EXPECT_EQ(recorder.states(), std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Offline});
    EXPECT_TRUE(log.contains("info", "[VirtualRFID] Connection state changed to Offline"));
    EXPECT_FALSE(reader.simulateScan("04AA"));

    // Without callbacks nothing is called.
    VirtualRFIDReader bare;
    EXPECT_EQ(bare.configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_TRUE(bare.simulateScan("04AA"));
}

}  // namespace
}  // namespace stl::driver::rfid
