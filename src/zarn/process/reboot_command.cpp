#include "zarn/process/reboot_command.h"

#include <atomic>

#include "log/logging.h"
#include "stl/system.h"

namespace zarn::process {

namespace {

// The exit status of a program run with a time-out; a non-zero value when it could not be run.
int runProgram(const std::vector<std::string>& argv)
{
    stl::system::RunOptions options;
    options.timeoutMs = 60000;
    stl::system::RunResult result;
    if (stl::system::run(argv, options, result) != stl::ErrorE::Ok) {
        return result.exitCode != 0 ? result.exitCode : -1;
    }
    return result.exitCode;
}

class RealRebootCommand final : public IRebootCommand {
public:
    int run(const std::vector<std::string>& argv) override { return runProgram(argv); }
};

std::atomic<IRebootCommand*>& installed()
{
    static std::atomic<IRebootCommand*> command{nullptr};
    return command;
}

}  // namespace

int ProgramRebootCommand::run(const std::vector<std::string>& argv)
{
    std::vector<std::string> replaced{m_program};
    replaced.insert(replaced.end(), argv.begin(), argv.end());
    return runProgram(replaced);
}

const std::vector<std::string>& rebootArguments()
{
    static const std::vector<std::string> argv = {"/run/wrappers/bin/sudo", "/run/current-system/sw/bin/reboot"};
    return argv;
}

const std::vector<std::string>& rebootFallbackArguments()
{
    static const std::vector<std::string> argv = {"/run/wrappers/bin/sudo", "/run/current-system/sw/bin/systemctl",
                                                  "reboot"};
    return argv;
}

IRebootCommand& rebootCommand()
{
    static RealRebootCommand real;
    IRebootCommand* command = installed().load();
    return command != nullptr ? *command : real;
}

void setRebootCommand(IRebootCommand* command)
{
    installed().store(command);
}

int runRebootCommands(const std::string& who)
{
    LOG_WARN("{} — rebooting OS", who);
    const int rc = rebootCommand().run(rebootArguments());
    if (rc == 0) {
        return 0;
    }
    LOG_ERROR("{} exited rc={} — fallback to systemctl", who, rc);
    const int fallback = rebootCommand().run(rebootFallbackArguments());
    if (fallback != 0) {
        LOG_ERROR("{} systemctl fallback exited rc={}", who, fallback);
    }
    return fallback;
}

}  // namespace zarn::process
