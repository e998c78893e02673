// ctest-labels: concurrency
// ctest-timeout: 180
#include "zarn/event/event_channel.h"
#include "zarn/event/event_queue.h"

#include "fakes/test_events.h"
#include "log/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using stl::event::EventBase;
using stl::event::kModeAppend;
using stl::event::kModeReplace;
using stl::event::kPersistent;
using zarn::test::event;

namespace {

using Clock = std::chrono::steady_clock;

// Every emit is an info line and every push a debug line: keep the runs quiet.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging::getLogger();
        logging::setLevel(spdlog::level::off);
    }
    void TearDown() override { logging::setLevel(spdlog::level::debug); }
};

constexpr uint32_t kStatusId = 99;  // coalescing events, one producer
constexpr long kPayloadsPerThread = 100000;

long appendPayload(int thread, int sequence)
{
    return static_cast<long>(thread) * kPayloadsPerThread + sequence;
}

}  // namespace

using EventQueueConcurrency = QuietLog;

TEST_F(EventQueueConcurrency, ManyEmittersAndTwoDrainersLoseNoAppendedEvent)
{
    constexpr int kEmitters = 8;
    constexpr int kEventsPerEmitter = 5000;
    constexpr int kStatusUpdates = 3000;

    stl::event::EventSource source;
    auto firstReceiver = source.createReceiver();
    auto secondReceiver = source.createReceiver();

    std::atomic<bool> emittersDone{false};
    struct Drained {
        std::vector<std::vector<long>> perEmitter = std::vector<std::vector<long>>(kEmitters);
        long lastStatus = -1;
        bool statusInOrder = true;
    };

    // Drains until every appended event and the final status update have arrived.
    const auto drainer = [&](stl::event::EventReceiver& receiver, Drained& out) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        long appended = 0;
        while (Clock::now() < deadline) {
            auto next = receiver.receive();
            if (!next.hasValue()) {
                if (emittersDone.load() && appended == static_cast<long>(kEmitters) * kEventsPerEmitter &&
                    out.lastStatus == kStatusUpdates - 1) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            const auto [id, payload] = zarn::test::seen(**next);
            if (id == kStatusId) {
                out.statusInOrder = out.statusInOrder && payload > out.lastStatus;
                out.lastStatus = payload;
            } else {
                out.perEmitter[id].push_back(payload);
                ++appended;
            }
        }
    };

    Drained first;
    Drained second;
    std::thread drainFirst(drainer, std::ref(*firstReceiver), std::ref(first));
    std::thread drainSecond(drainer, std::ref(*secondReceiver), std::ref(second));

    std::vector<std::thread> emitters;
    for (int t = 0; t < kEmitters; ++t) {
        emitters.emplace_back([&source, t] {
            for (int i = 0; i < kEventsPerEmitter; ++i) {
                source.emit(event(static_cast<uint32_t>(t), kModeAppend, appendPayload(t, i)));
            }
        });
    }
    std::thread status([&source] {
        for (int i = 0; i < kStatusUpdates; ++i) {
            source.emit(event(kStatusId, kModeReplace, i));
        }
    });
    for (std::thread& emitter : emitters) {
        emitter.join();
    }
    status.join();
    emittersDone = true;
    drainFirst.join();
    drainSecond.join();

    for (const Drained* drained : {&first, &second}) {
        for (int t = 0; t < kEmitters; ++t) {
            const std::vector<long>& got = drained->perEmitter[t];
            ASSERT_EQ(got.size(), static_cast<size_t>(kEventsPerEmitter)) << "emitter " << t;
            for (int i = 0; i < kEventsPerEmitter; ++i) {
                ASSERT_EQ(got[i], appendPayload(t, i)) << "emitter " << t << " out of order or lost";
            }
        }
        // Coalesced updates may be skipped, never reordered, and the newest always arrives.
        EXPECT_TRUE(drained->statusInOrder);
        EXPECT_EQ(drained->lastStatus, kStatusUpdates - 1);
    }
}

TEST_F(EventQueueConcurrency, ReceiversComeAndGoWhileEventsFlow)
{
    stl::event::EventSource source;
    source.emit(event(1, kModeReplace, 0, kPersistent));
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < 4; ++t) {
        emitters.emplace_back([&source, &stop, t] {
            for (long i = 0; !stop.load(); ++i) {
                source.emit(
                    event(static_cast<uint32_t>(t % 2), t % 2 == 0 ? kModeReplace : kModeAppend, i, kPersistent));
            }
        });
    }
    std::atomic<long> kept{0};
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([&source, &kept] {
            for (int i = 0; i < 300; ++i) {
                auto receiver = source.createReceiver();
                // Every new receiver starts with the kept event of id 1.
                auto first = receiver->receive();
                if (first.hasValue()) {
                    ++kept;
                }
            }
        });
    }
    for (std::thread& churner : churners) {
        churner.join();
    }
    stop = true;
    for (std::thread& emitter : emitters) {
        emitter.join();
    }
    EXPECT_EQ(kept.load(), 900);
}

TEST_F(EventQueueConcurrency, SourceAndReceiversDestroyedOnDifferentThreads)
{
    for (int round = 0; round < 200; ++round) {
        auto source = std::make_unique<stl::event::EventSource>();
        std::vector<stl::UniquePtr<stl::event::EventReceiver>> receivers;
        for (int r = 0; r < 4; ++r) {
            receivers.push_back(source->createReceiver());
        }
        source->emit(event(1, kModeAppend, round));
        std::thread dropReceivers([&receivers] { receivers.clear(); });
        std::thread dropSource([&source] { source.reset(); });
        dropReceivers.join();
        dropSource.join();
    }
    SUCCEED();
}

TEST_F(EventQueueConcurrency, ChannelSourcesAndReceiversDestroyedOnDifferentThreads)
{
    for (int round = 0; round < 200; ++round) {
        std::vector<std::unique_ptr<stl::event::channel::EventSource>> sources;
        std::vector<std::unique_ptr<stl::event::channel::EventReceiver>> receivers;
        for (int i = 0; i < 3; ++i) {
            sources.push_back(std::make_unique<stl::event::channel::EventSource>());
            receivers.push_back(std::make_unique<stl::event::channel::EventReceiver>());
        }
        for (auto& source : sources) {
            for (auto& receiver : receivers) {
                ASSERT_TRUE(source->subscribe(*receiver));
            }
        }
        std::atomic<bool> go{false};
        std::thread emitter([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            sources[0]->emit(event(1, kModeAppend, round));
        });
        std::thread dropReceivers([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            receivers.clear();
        });
        std::thread dropSources([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            sources.erase(sources.begin() + 1, sources.end());
        });
        go = true;
        emitter.join();
        dropReceivers.join();
        dropSources.join();
        // The remaining source has no subscriber left.
        ASSERT_TRUE(sources[0]->emit(event(2, kModeAppend, round)));
    }
}
