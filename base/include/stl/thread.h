// Plain threads and sleeping.
//
// Locking: each Thread shares a small completion record (its own std::mutex, a leaf lock) with
// the thread it started; nothing else is locked. A Thread belongs to one owner and is not
// synchronised: the owner uses it from one thread or under its own lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace stl {

namespace thread {

// Gives the calling thread its name for the operating system (top -H, ps -L, /proc, debuggers),
// which keeps the first 15 characters; a null or empty name leaves the name as it is (a new
// thread starts with the name of the thread that created it).
void setCurrentName(const char* name);

}  // namespace thread

// The name a Thread gives its system thread as the thread's first step.
struct ThreadName {
    explicit ThreadName(const char* name) : text(name != nullptr ? name : "") {}
    explicit ThreadName(std::string name) : text(std::move(name)) {}
    std::string text;
};

// Owns at most one system thread. Its destruction waits at most 5 s (on the monotonic clock) for
// the thread to end and detaches it after that, so it never blocks for long.
class Thread {
public:
    // Longest wait of the destructor for the thread to end.
    static constexpr long kJoinTimeoutMs = 5000;

    // Holds no thread.
    Thread() = default;

    // Starts a thread that runs fn(args...) (fn and the arguments are moved or copied into the
    // new thread, as with std::thread). The thread first takes the given name; every thread of
    // the program is started this way, so that the system can tell them apart.
    template <typename Fn, typename... Args>
    Thread(ThreadName name, Fn&& fn, Args&&... args) : m_completion(std::make_shared<Completion>())
    {
        m_thread = std::thread(
            [completion = m_completion, threadName = std::move(name.text)](auto&& callable, auto&&... callArgs) {
                thread::setCurrentName(threadName.c_str());
                CompletionMark mark(*completion);
                std::invoke(std::move(callable), std::move(callArgs)...);
            },
            std::forward<Fn>(fn), std::forward<Args>(args)...);
    }
    // The same without a name of its own: the thread keeps the name of the thread that made it.
    template <typename Fn, typename... Args,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Fn>, Thread> &&
                                          !std::is_same_v<std::decay_t<Fn>, ThreadName>>>
    explicit Thread(Fn&& fn, Args&&... args)
        : Thread(ThreadName(std::string()), std::forward<Fn>(fn), std::forward<Args>(args)...)
    {
    }

    Thread(Thread&& other) noexcept;
    // A thread still held here is detached (with a warning) before the other's is taken over.
    Thread& operator=(Thread&& other);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual ~Thread();

    // True while a thread is held.
    bool joinable() const { return m_thread.joinable(); }
    // Waits without limit for the held thread to end; afterwards none is held.
    void join();
    // Lets the held thread run on by itself; afterwards none is held.
    void detach();

private:
    // Raised by the started thread once its function has returned.
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    struct CompletionMark {
        explicit CompletionMark(Completion& completion) : m_completion(completion) {}
        ~CompletionMark()
        {
            std::lock_guard<std::mutex> guard(m_completion.mutex);
            m_completion.done = true;
            m_completion.changed.notify_all();
        }
        CompletionMark(const CompletionMark&) = delete;
        CompletionMark& operator=(const CompletionMark&) = delete;
        Completion& m_completion;
    };

    // Waits up to the limit for the thread's function to return.
    bool waitDone(long timeoutMs) const;

    std::thread m_thread;
    std::shared_ptr<Completion> m_completion;
};

namespace thread {

// Suspend the calling thread; 0 or less returns at once. A sleep interrupted by a signal is
// resumed for the time left.
void sleepFor(long ms);
void sleepForUs(long us);
void sleepForNs(long ns);

// Busy-waits until more than `ns` nanoseconds have passed on the monotonic clock, without giving
// up the processor. Only for delays far below a millisecond (LED bit timing).
void delayForNs(long ns);

// Offers the processor to other threads.
void yield();

}  // namespace thread

}  // namespace stl
