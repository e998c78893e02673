// Runs a piece of a test in a forked child inside a private network namespace (and, when a hosts
// file is given, a private mount namespace where that file stands in for /etc/hosts), so that a
// test can create links, addresses and routes and use fixed ports without touching the machine.
// The body uses the ordinary EXPECT/ASSERT macros; their failures are printed by the child and
// reported to the parent as one failure.
//
// Usage:
//   const auto r = zarn::test::runInNetworkNamespace({"ip link set lo up"}, [] { ... });
//   if (r.unavailable) GTEST_SKIP() << r.reason;
//   EXPECT_TRUE(r.passed) << r.reason;
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarn::test {

struct NetnsResult {
    bool passed = false;
    bool unavailable = false;  // namespaces cannot be made here: the test skips
    std::string reason;
};

namespace netns_detail {

constexpr int kUnavailable = 77;
constexpr int kChildTimeoutMs = 60000;

inline void sendReason(int fd, const std::string& text)
{
    const ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
}

}  // namespace netns_detail

// `setup` commands run through the shell inside the namespace before the body; a command that
// fails makes the namespace unavailable (the machine lacks what the test needs).
// `timeoutMs` bounds the child's whole run; a child still running then is killed.
template <typename Body>
NetnsResult runInNetworkNamespace(const std::vector<std::string>& setup, Body body, const std::string& hostsFile = "",
                                  int timeoutMs = netns_detail::kChildTimeoutMs)
{
    NetnsResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.reason = "pipe failed";
        return result;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        result.reason = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int flags = CLONE_NEWNET | (hostsFile.empty() ? 0 : CLONE_NEWNS);
        if (::unshare(flags) != 0) {
            netns_detail::sendReason(pipeFds[1], std::string("cannot create namespaces: ") + std::strerror(errno));
            ::_exit(netns_detail::kUnavailable);
        }
        if (!hostsFile.empty()) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
                netns_detail::sendReason(pipeFds[1], std::string("cannot replace /etc/hosts: ") + std::strerror(errno));
                ::_exit(netns_detail::kUnavailable);
            }
        }
        for (const std::string& command : setup) {
            const std::string quiet = command + " >/dev/null 2>&1";
            if (std::system(quiet.c_str()) != 0) {
                netns_detail::sendReason(pipeFds[1], "namespace setup failed: " + command);
                ::_exit(netns_detail::kUnavailable);
            }
        }
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(pipeFds[1]);

    // Collect the reason text and wait for the child, within a bound.
    std::string reason;
    pollfd p{pipeFds[0], POLLIN, 0};
    for (;;) {
        if (::poll(&p, 1, timeoutMs) <= 0) {
            ::kill(pid, SIGKILL);
            reason = "namespace child did not finish";
            break;
        }
        char buf[256];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        reason.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == netns_detail::kUnavailable) {
        result.unavailable = true;
        result.reason = reason;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && reason.empty()) {
        result.passed = true;
    } else {
        result.reason = reason.empty() ? "failures inside the namespace child (see its output above)" : reason;
    }
    return result;
}

}  // namespace zarn::test
