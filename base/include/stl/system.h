// Process-level services: the halt, shell commands (plain, and with captured output and a
// time-out) and the board reboot behind a replaceable platform.
//
// Locking: none of its own. executeWithOutput keeps its state on the caller's stack and may run
// on several threads at once (each call waits only for its own child); the reboot platform is one
// atomic pointer.
#pragma once

#include <string>

#include "stl/error.h"

namespace stl {
namespace proces {

// Writes "*** SYSTEM PANICKED! ***" to the console and parks the calling thread for ever; the
// process keeps running.
[[noreturn]] void panic();

}  // namespace proces

namespace system {

// Runs the command through the C library's system(); `status` receives its raw result (the wait
// status, or -1). Always Ok.
stl::ErrorE execute(const std::string& command, int& status);

// Runs the command under /bin/sh in a child process of its own process group, capturing standard
// output into `out` and standard error into `err`. The child inherits no descriptor but its
// standard three.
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
