// ctest-labels: concurrency
// The TWN4 reader's exchanges from several threads: the worker's tag search, APDU exchanges and
// a held read-cycle pause never mix their frames or read each other's replies.
#include "drivers/rfid/elatec_twn4_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "emulators/common/device_runner.h"
#include "emulators/common/twn4_device.h"
#include "support/reader_recorder.h"

namespace {

using stl::driver::rfid::ElatecTWN4_Serial;
using stl::driver::rfid::TWN4Protocol;
using zarn::emu::TWN4Device;
using zarn::test::eventually;
using zarn::test::ReaderRecorder;

TEST(TWN4ReaderThreads, ApduExchangesGetTheirOwnAnswersWhileTheWorkerSearches)
{
    zarn::emu::PtyMaster pty;
    ASSERT_TRUE(pty.valid());
    zarn::emu::DeviceRunner<TWN4Device> runner(pty);
    runner.with([](TWN4Device& d) {
        d.presentCard(1, {0x11, 0x22, 0x33, 0x44});
        d.setApduAnswer({0x91, 0x00});
    });
    runner.start();
    ReaderRecorder recorder;
    ElatecTWN4_Serial reader(pty.slavePath());
    recorder.install(reader);
    ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);
    ASSERT_TRUE(recorder.waitForReads(1));

    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                std::vector<uint8_t> answer;
                if (!reader.protocol().exchangeAPDU({0x90, 0x60, 0x00, 0x00, 0x00}, answer) ||
                    answer != std::vector<uint8_t>{0x91, 0x00}) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // The worker's reads stayed whole as well.
    for (const std::string& read : recorder.reads()) {
        EXPECT_EQ(read, "11223344");
    }

    // While a pause is held the worker sends no search.
    {
        TWN4Protocol::ReadCyclePause pause(reader.protocol());
        const size_t before = runner.with([](TWN4Device& d) { return d.searches(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // two read cycles at least
        EXPECT_EQ(runner.with([](TWN4Device& d) { return d.searches(); }), before);
    }
    const size_t after = runner.with([](TWN4Device& d) { return d.searches(); });
    EXPECT_TRUE(eventually([&] { return runner.with([](TWN4Device& d) { return d.searches(); }) > after; }));
    reader.deinitHardwareCustom();
}

}  // namespace
