// Headless Chromium on one page, for the tests of what a browser lets a page do. The page tells
// what it found by a PUT of a JSON object to a file of its own server (tests/system/file_server.js)
// and sets "done" in it once it has finished; the browser runs until then, or until the time is
// up, and is then ended with its process group. Chromium refuses to run its sandbox as root, so
// the sandbox is left off for root only. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "support/wait.h"

namespace zarn::test {

struct BrowserRun {
    bool ran = false;        // false: the browser ended at once without a report (it cannot run here)
    int status = 0;          // its exit status when it ended on its own
    nlohmann::json results;  // the page's last report; null when there was none
};

inline bool headlessBrowserAvailable()
{
    return std::system("command -v chromium >/dev/null 2>&1 && command -v node >/dev/null 2>&1") == 0;
}

// Opens `url` in a fresh profile under `profileDir`, with `hostRules` as its host resolver rules
// (empty: none), and reads the page's report from `resultsFile` until it holds "done": true or
// `timeoutMs` have passed.
inline BrowserRun runHeadlessPage(const std::string& url, const std::string& hostRules, const std::string& resultsFile,
                                  const std::string& profileDir, long timeoutMs)
{
    std::vector<std::string> arguments = {"chromium", "--headless", "--disable-gpu", "--no-first-run",
                                          "--user-data-dir=" + profileDir};
    if (::geteuid() == 0) {
        arguments.emplace_back("--no-sandbox");
    }
    if (!hostRules.empty()) {
        arguments.push_back("--host-resolver-rules=" + hostRules);
    }
    arguments.push_back(url);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    BrowserRun run;
    const pid_t browser = ::fork();
    if (browser == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (browser < 0) {
        return run;
    }
    ::setpgid(browser, browser);
    bool ended = false;
    const auto started = SteadyClock::now();
    while (msSince(started) < timeoutMs) {
        run.results = nlohmann::json::parse(readFile(resultsFile), nullptr, false);
        if (run.results.is_object() && run.results.value("done", false)) {
            break;
        }
        if (::waitpid(browser, &run.status, WNOHANG) == browser) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-browser, SIGKILL);
    if (!ended) {
        ::waitpid(browser, nullptr, 0);
    }
    if (!run.results.is_object()) {
        run.results = nlohmann::json();
    }
    run.ran = !(ended && run.results.is_null());
    return run;
}

}  // namespace zarn::test
