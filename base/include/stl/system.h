// Process-level services: the halt, child programs run from an argument vector with captured
// output and a time-out (shell commands are its /bin/sh -c case), and the board reboot behind a
// replaceable platform.
//
// Locking: none of its own. run and executeWithOutput keep their state on the caller's stack and
// may run on several threads at once (each call waits only for its own child); the reboot
// platform is one atomic pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "stl/error.h"

namespace stl {
namespace proces {

// Writes "*** SYSTEM PANICKED! ***" to the console and parks the calling thread for ever; the
// process keeps running.
[[noreturn]] void panic();

}  // namespace proces

namespace system {

// How a child program runs.
struct RunOptions {
    // Limit of the whole run, from the fork.
    unsigned int timeoutMs = 30000;
    // At the limit the child's process group gets SIGTERM and, this long later, SIGKILL; 0 sends
    // SIGKILL at once.
    unsigned int killGraceMs = 0;
    // Bytes kept of each output stream; the rest is read and dropped, so that the child never
    // blocks on a full pipe.
    size_t maxOutputBytes = static_cast<size_t>(-1);
    // Keep each read chunk only up to its first zero byte (output taken as C text).
    bool cutAtNul = false;
    // When it becomes true (seen within 100 ms), the child's process group is killed at once and
    // run() ends with OperationCanceled. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

// What a child program did.
struct RunResult {
    // Exit status (0-255) when it ended normally, minus the signal that ended it, -1 when its end
    // was never seen.
    int exitCode = -1;
    // The limit passed before the child ended (it was then signalled as RunOptions says).
    bool timedOut = false;
    bool outTruncated = false;
    bool errTruncated = false;
    std::string out;
    std::string err;
};

// The first executable file `name` in the PATH directories (a name with '/' is taken as it
// stands when executable); empty when there is none.
std::string findOnPath(const std::string& name);

// Runs argv[0] with the argument vector `argv` as a child process leading a process group of its
// own: standard input is /dev/null, standard output and error are captured into `result`, and the
// child inherits no other descriptor. argv[0] without '/' is looked up on PATH before the fork.
// No shell is involved: every element reaches the program as one argument.
//  - Ok: the child ended (also after the limit, with `timedOut` set).
//  - OperationTimedOut: the limit passed and killGraceMs is 0; the group was killed at once.
//  - OperationCanceled: `cancel` became true; the group was killed at once.
//  - NotFound: argv is empty or argv[0] is no executable program.
//  - UnknownError: pipes or fork failed, or the child's end was never seen.
stl::ErrorE run(const std::vector<std::string>& argv, const RunOptions& options, RunResult& result);

// Runs the command through the C library's system(); `status` receives its raw result (the wait
// status, or -1). Always Ok.
stl::ErrorE execute(const std::string& command, int& status);

// Runs the command as the one argument of "/bin/sh -c" through run(), capturing standard output
// into `out` and standard error into `err` (each read chunk up to its first zero byte).
//  - Ok: the child ended; `exitCode` is its exit status (0-255), or minus the signal that ended it.
//  - OperationTimedOut: the limit passed first; the child's whole process group was killed,
//    `exitCode` is -1 and `err` is "Command timed out" (what was read into `out` stays).
//  - UnknownError: pipes or fork failed (outputs untouched), or the child's end was never seen
//    (`exitCode` -1).
stl::ErrorE executeWithOutput(const std::string& command, unsigned int timeoutMs, std::string& out, std::string& err,
                              int& exitCode);

// The board's reboot facilities.
class IRebootPlatform {
public:
    virtual ~IRebootPlatform() = default;
    // The reboot tool whose presence tells that this board may be rebooted.
    virtual const char* rebootToolPath() const = 0;
    // Flushes the file systems, then asks the kernel to restart the machine. Returns 0 when the
    // call came back without an error, otherwise the error number.
    virtual int restart() = 0;
};

// Installs the reboot platform (null restores the real one: "/sbin/reboot" and the kernel's
// restart call).
void setRebootPlatform(IRebootPlatform* platform);
void resetRebootPlatform();

// Ok when the reboot tool exists with its owner-execute bit, PermissionError when it exists
// without it, FileNotOpen when it cannot be examined. Runs nothing.
stl::ErrorE rebootPossible();

// The result of rebootPossible() when that is not Ok; otherwise restarts the machine: UnknownError
// when the kernel refuses, Ok when the call comes back without an error. Needs the right to reboot.
stl::ErrorE reboot();

}  // namespace system
}  // namespace stl
