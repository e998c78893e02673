// Cost of handing one event to its receivers and draining it again: the event source with 1 and
// 10 receivers, beside a plain mutex-guarded deque per receiver doing the same copies. Each pair
// is registered next to each other so the figures print side by side.
#include "zarn/event/event_queue.h"

#include "log/logging.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class BenchEvent : public stl::event::EventBase {
public:
    explicit BenchEvent(long value) : EventBase(1, stl::event::kModeAppend, stl::event::kNotPersistent), value(value) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<BenchEvent>(*this); }
    long value;
};

void EventSourceEmit(benchmark::State& state)
{
    const auto receiverCount = static_cast<size_t>(state.range(0));
    stl::event::EventSource source;
    std::vector<stl::UniquePtr<stl::event::EventReceiver>> receivers;
    for (size_t i = 0; i < receiverCount; ++i) {
        receivers.push_back(source.createReceiver());
    }
    long value = 0;
    for (auto _ : state) {
        source.emit(stl::makeUnique<BenchEvent>(value++));
        for (auto& receiver : receivers) {
            auto event = receiver->receive();
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same work without the queue's filter, coalescing and kept-event handling.
void MutexDeque(benchmark::State& state)
{
    struct Queue {
        std::mutex mutex;
        std::deque<std::unique_ptr<BenchEvent>> events;
    };
    const auto receiverCount = static_cast<size_t>(state.range(0));
    std::mutex sourceMutex;
    std::vector<std::unique_ptr<Queue>> queues;
    for (size_t i = 0; i < receiverCount; ++i) {
        queues.push_back(std::make_unique<Queue>());
    }
    long value = 0;
    for (auto _ : state) {
        auto event = std::make_unique<BenchEvent>(value++);
        {
            std::lock_guard<std::mutex> sourceGuard(sourceMutex);
            for (auto& queue : queues) {
                std::lock_guard<std::mutex> guard(queue->mutex);
                queue->events.push_back(std::make_unique<BenchEvent>(*event));
            }
        }
        for (auto& queue : queues) {
            std::unique_ptr<BenchEvent> taken;
            {
                std::lock_guard<std::mutex> guard(queue->mutex);
                taken = std::move(queue->events.front());
                queue->events.pop_front();
            }
            benchmark::DoNotOptimize(taken);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(EventSourceEmit)->Arg(1);
BENCHMARK(MutexDeque)->Arg(1);
BENCHMARK(EventSourceEmit)->Arg(10);
BENCHMARK(MutexDeque)->Arg(10);

int main(int argc, char** argv)
{
    // emit logs every event at info and every push at debug; the figures are for the queue work,
    // with the log threshold above those lines.
    logging::getLogger();
    logging::setLevel(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
