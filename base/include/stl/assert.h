// Invariant checks that end the process, and the process end they use.
// Locks: none. The assertion line goes to standard output without a lock, so lines written by
// several threads at once may interleave; the exit hook is one atomic pointer.
#pragma once

namespace stl {

// Returns true when the condition holds. Otherwise writes "[assert] <file>:<line>" (and
// " - <message>") and a line feed to standard output and ends the process with status 255; it
// never returns false. `file` is the base name of the caller's source file without extension.
bool _Assert(bool condition, const char* file, unsigned long line);
bool _Assert(bool condition, const char* file, unsigned long line, const char* message);

namespace proces {

// How the process ends. The real one calls the C library's exit, so standard output is flushed and
// exit handlers run. A test may install its own (for example one that throws to unwind out of the
// failing call); a hook that returns is followed by the real exit all the same.
class IProcessExit {
public:
    virtual ~IProcessExit() = default;
    virtual void exitProcess(int code) = 0;
};

// Installs the exit hook (null restores the real one) / restores the real one.
void setProcessExit(IProcessExit* hook);
void resetProcessExit();

// Ends the process with the given status through the installed exit hook.
[[noreturn]] void terminate(int code);

}  // namespace proces
}  // namespace stl
