// Runs a piece of code in a forked child process with its standard output going into a file, and
// reports how the child ended and what it wrote. Used to check code that ends the process
// (assertions, exits) and the exact bytes written to standard output. Header-only, so the utility
// library's tests can use it too.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace zarn::test {

struct ChildResult {
    bool exited = false;  // ended through exit/_exit (not by a signal)
    int exitCode = -1;    // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string output;   // everything the child wrote to standard output
};

// The child runs `body`; when body returns, the child ends with status 0. Output buffered in
// stdio is flushed by exit, so it is part of the result. `parent` runs in this process once the
// child exists, before the wait: a thread that talks to the child is started there, never before
// the fork (a child forked beside a running thread inherits its memory but not the thread, and a
// leak check at the child's exit reports what that thread held).
template <typename Body, typename Parent>
ChildResult runInChildBeside(Body body, Parent parent)
{
    TempDir dir;
    const std::string path = dir.file("stdout");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
            ::_exit(120);
        }
        ::close(fd);
        body();
        std::exit(0);
    }
    ChildResult result;
    if (pid < 0) {
        return result;
    }
    parent();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.output = readFile(path);
    return result;
}

template <typename Body>
ChildResult runInChild(Body body)
{
    return runInChildBeside(body, [] {});
}

// Runs `body` in a forked child and, once it has returned, kills the child with SIGKILL, as a
// crash at that point would end the process: nothing of the child's exit runs. True when the
// child got there and was killed; false when it ended before (a body may _exit with a code of its
// own to say what failed).
template <typename Body>
bool runInChildAndKill(Body body)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        ::close(ready[0]);
        body();
        const char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(121);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool reached = ::read(ready[0], &byte, 1) == 1;  // end of file when the child ended first
    ::close(ready[0]);
    if (reached) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace zarn::test
