// A pseudo-terminal pair for serial-port tests: the code under test opens slavePath() as its
// serial device, the test plays the device on the master side.
#pragma once

#include <string>

#include <termios.h>

namespace zarn::test {

class PtyPair {
public:
    // Opens a master; valid() tells whether it worked.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return m_master >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master (they arrive as input of the slave side).
    bool writeMaster(const std::string& bytes);
    // Reads from the master until `count` bytes have come or `timeoutMs` has passed.
    std::string readMaster(size_t count, long timeoutMs);
    // The terminal settings of the slave side.
    bool slaveTermios(termios& out) const;

private:
    int m_master = -1;
    std::string m_slavePath;
};

}  // namespace zarn::test
