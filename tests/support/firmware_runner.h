// Runs the built firmware binary as a child process in a folder of the test's choosing, with its
// standard output and standard error going to separate files in that folder, and the data root
// pointed at "<folder>/data" through ZARN_DATA_ROOT (and the media folder of the sync sessions at
// "<folder>/media" through ZARN_MEDIA_DIR). Signals are sent by the test; the child is
// killed and reaped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace zarn::test {

class FirmwareRunner {
public:
    // Starts the firmware in `folder` (which must exist). With a `supervisor` (a program that
    // takes the firmware's path as its argument, such as scripts/supervise.sh) that program is
    // the child and starts the firmware itself; pid() and the signals are then the supervisor's.
    explicit FirmwareRunner(const std::string& folder, const std::string& supervisor = std::string());
    ~FirmwareRunner();
    FirmwareRunner(const FirmwareRunner&) = delete;
    FirmwareRunner& operator=(const FirmwareRunner&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Waits until standard output holds `text` (true) or the process ended or `timeoutMs` passed.
    bool waitForOutput(const std::string& text, long timeoutMs);
    // The same for standard error.
    bool waitForErrorOutput(const std::string& text, long timeoutMs);
    // Sends a signal to the firmware.
    void signal(int signal);
    // Waits for the process to end, at most `timeoutMs`; true when it ended. Then exited() and
    // exitStatus() (or termSignal()) describe the end.
    bool waitExit(long timeoutMs);

    bool exited() const { return m_exited; }
    int exitStatus() const { return m_status; }
    int termSignal() const { return m_signal; }

    // Standard output without the colour escapes of the console sink, and standard error as written.
    std::string output() const;
    std::string errorOutput() const;

private:
    bool reap(bool block);
    bool waitFor(const std::string& text, bool standardError, long timeoutMs);

    std::string m_folder;
    bool m_supervised = false;
    pid_t m_pid = -1;
    bool m_ended = false;
    bool m_exited = false;
    int m_status = -1;
    int m_signal = 0;
};

}  // namespace zarn::test
