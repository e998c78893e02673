// Runs a piece of code in a forked child process with its standard output going into a file, and
// reports how the child ended and what it wrote. Used to check code that ends the process
// (assertions, exits) and the exact bytes written to standard output. Header-only, so the utility
// library's tests can use it too.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace zarn::test {

struct ChildResult {
    bool exited = false;   // ended through exit/_exit (not by a signal)
    int exitCode = -1;     // exit status when exited
    int signal = 0;        // terminating signal otherwise
    std::string output;    // everything the child wrote to standard output
};

// The child runs `body`; when body returns, the child ends with status 0. Output buffered in
// stdio is flushed by exit, so it is part of the result.
template <typename Body>
ChildResult runInChild(Body body)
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

}  // namespace zarn::test
