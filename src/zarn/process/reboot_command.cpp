#include "zarn/process/reboot_command.h"

#include <unistd.h>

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

std::vector<std::vector<std::string>> rebootCommands(bool root)
{
    std::vector<std::vector<std::string>> commands{rebootArguments(), rebootFallbackArguments()};
    // The commands of a standard system, for stations without the paths above.
    const std::vector<std::vector<std::string>> standard{{"/bin/systemctl", "reboot"}, {"/sbin/reboot"}};
    for (const std::vector<std::string>& command : standard) {
        std::vector<std::string> argv;
        if (!root) {
            argv = {"/usr/bin/sudo", "-n"};
        }
        argv.insert(argv.end(), command.begin(), command.end());
        commands.push_back(std::move(argv));
    }
    return commands;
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

namespace {

std::string commandText(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& part : argv) {
        text += text.empty() ? part : " " + part;
    }
    return text;
}

}  // namespace

int runRebootCommands(const std::string& who)
{
    LOG_WARN("{} — rebooting OS", who);
    const std::vector<std::vector<std::string>> commands = rebootCommands(::geteuid() == 0);
    int rc = rebootCommand().run(commands[0]);
    if (rc == 0) {
        return 0;
    }
    LOG_ERROR("{} exited rc={} — fallback to systemctl", who, rc);
    for (size_t i = 1; i < commands.size(); ++i) {
        rc = rebootCommand().run(commands[i]);
        if (rc == 0) {
            return 0;
        }
        if (i + 1 < commands.size()) {
            LOG_ERROR("{} {} exited rc={} — trying {}", who, i == 1 ? "systemctl fallback" : commandText(commands[i]),
                      rc, commandText(commands[i + 1]));
        } else {
            LOG_ERROR("{} {} exited rc={} — no reboot command left", who, commandText(commands[i]), rc);
        }
    }
    return rc;
}

}  // namespace zarn::process
