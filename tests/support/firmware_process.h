// The built firmware as a child process for system tests: started in a working folder of the
// test (its ./config.json and database), with the data root moved into that folder, standard
// output and error collected in a file, and stopped by SIGTERM (SIGKILL after a deadline).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace zarn::test {

// A TCP port that was free a moment ago, chosen outside the range the system hands out itself.
uint16_t freeTcpPort();

// True once something accepts TCP connections on 127.0.0.1:port; false at the deadline.
bool waitForListener(uint16_t port, long timeoutMs);

class FirmwareProcess {
public:
    // Starts the firmware in `workDir` with ZARN_DATA_ROOT=<workDir>/data and
    // ZARN_REBOOT_PROGRAM=<workDir>/reboot (a reboot runs that program, when there is one).
    explicit FirmwareProcess(const std::string& workDir);
    ~FirmwareProcess();
    FirmwareProcess(const FirmwareProcess&) = delete;
    FirmwareProcess& operator=(const FirmwareProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Waits for the process to end by itself; true with `status` set (exit code, or 128 + signal).
    bool waitExit(long timeoutMs, int& status);
    // SIGTERM, then the wait; SIGKILL when it has not ended after `timeoutMs`. The exit status.
    int stop(long timeoutMs = 20000);
    // SIGKILL at once (a power loss to the program) and the wait; the exit status.
    int kill();
    // Everything the firmware wrote so far.
    std::string output() const;
    bool outputContains(const std::string& text) const { return output().find(text) != std::string::npos; }
    // Waits until the output holds `text`.
    bool waitForOutput(const std::string& text, long timeoutMs) const;

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_logPath;
};

}  // namespace zarn::test
