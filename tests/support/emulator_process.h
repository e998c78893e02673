// Runs a standalone device emulator (tests/emulators/<name>.cpp) as a child process and talks
// to its command line: the first line it prints names its pseudo-terminal ("PTY <path>"), every
// command is answered with lines ending in "OK" or "ERR <why>". The child is ended and reaped
// when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zarn::test {

class EmulatorProcess {
public:
    // Starts the emulator and waits (up to 5 s) for its pseudo-terminal line.
    explicit EmulatorProcess(const std::string& name);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool valid() const { return !m_ptyPath.empty(); }
    // The device the firmware opens.
    const std::string& ptyPath() const { return m_ptyPath; }

    // Sends one command and returns the lines before its final "OK"; `ok` tells whether it
    // ended in "OK" (false also when no answer came within `timeoutMs`).
    std::vector<std::string> command(const std::string& line, bool& ok, long timeoutMs = 5000);
    // The same, for commands whose output does not matter; true on "OK".
    bool send(const std::string& line);

private:
    bool readLine(std::string& line, long timeoutMs);

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;
    std::string m_ptyPath;
};

}  // namespace zarn::test
