// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/logging.h"

namespace {

TEST(LoggerConcurrency, FirstUseFromManyThreadsCreatesOneLogger)
{
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<spdlog::logger*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = logging::getLogger().get();
            logging::setLevel(logging::LvlE::Info);
            LOG_DEBUG("suppressed {}", i);
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    for (spdlog::logger* logger : seen) {
        EXPECT_EQ(logger, logging::getLogger().get());
    }
}

// Counts the lines it is given.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    long lines() const { return m_lines.load(); }

protected:
    void sink_it_(const spdlog::details::log_msg&) override { m_lines.fetch_add(1); }
    void flush_() override {}

private:
    std::atomic<long> m_lines{0};
};

TEST(LoggerConcurrency, SinksComeAndGoWhileOtherThreadsLogAndAreNotCalledOnceDetached)
{
    logging::setLevel(logging::LvlE::Info);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&stop, i] {
            while (!stop.load()) {
                LOG_INFO("writer {}", i);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    long received = 0;
    for (int round = 0; round < 200; ++round) {
        auto sink = std::make_shared<CountingSink>();
        logging::attachSink(sink);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        logging::detachSink(sink);
        const long atDetach = sink->lines();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(sink->lines(), atDetach) << "a detached sink was still called";
        received += atDetach;
    }
    stop.store(true);
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_GT(received, 0) << "attached sinks were given the lines";
}

}  // namespace
