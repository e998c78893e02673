// Runs a device emulator on the master end of a pseudo-terminal on a thread of its own: bytes
// from the firmware go to the device, the device's replies (and anything it sends by itself, such
// as a text-mode card line) go back. The device is reached under the runner's lock, so a test or
// a command line can change it while the firmware talks to it.
//
// A device provides:
//   std::vector<uint8_t> receive(const std::vector<uint8_t>& bytes)  // replies to the new bytes
//   std::vector<uint8_t> takeOutput()                                // bytes it sends unasked
//   long replyDelayMs() const                                        // wait before a reply
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_master.h"

namespace zarn::emu {

template <typename Device>
class DeviceRunner {
public:
    explicit DeviceRunner(const PtyMaster& pty) : m_pty(pty) {}
    ~DeviceRunner() { stop(); }
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    void start()
    {
        m_stop.store(false);
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Runs `fn` on the device under the runner's lock.
    template <typename Fn>
    auto with(Fn&& fn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return fn(m_device);
    }

private:
    void run()
    {
        std::vector<uint8_t> input;
        while (!m_stop.load()) {
            input.clear();
            if (!m_pty.readSome(input, 10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::vector<uint8_t> reply;
            long delay = 0;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (!input.empty()) {
                    reply = m_device.receive(input);
                    delay = m_device.replyDelayMs();
                }
                const std::vector<uint8_t> unasked = m_device.takeOutput();
                reply.insert(reply.end(), unasked.begin(), unasked.end());
            }
            if (!reply.empty()) {
                if (delay > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                }
                m_pty.writeAll(reply);
            }
        }
    }

    const PtyMaster& m_pty;
    std::mutex m_mutex;
    Device m_device;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace zarn::emu
