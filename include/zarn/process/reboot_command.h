// The reboot commands of the station, run as argument vectors through a replaceable seam (real by
// default; tests install a recorder, so that no test reboots the machine): the fixed reboot
// command, its systemctl fallback, and then the standard commands of a Debian system
// ("systemctl reboot", then "/sbin/reboot", through sudo when the process is not root), each
// only when the one before it failed. The remote reboot of the cloud link and the reset paths of
// the charging protocols go through here.
//
// Lock: none of its own; the installed seam is one atomic pointer. runRebootCommands keeps its
// state on the caller's stack.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zarn::process {

// Runs one command given as an argument vector; the result is its exit status, or a non-zero
// value when it could not be run.
class IRebootCommand {
public:
    virtual ~IRebootCommand() = default;
    virtual int run(const std::vector<std::string>& argv) = 0;
};

// Runs another program in place of each reboot command, with the command's arguments after its
// own name: a machine where the station must not reboot the system (a development machine, a
// test folder) names one in the environment setting ZARN_REBOOT_PROGRAM.
class ProgramRebootCommand final : public IRebootCommand {
public:
    explicit ProgramRebootCommand(std::string program) : m_program(std::move(program)) {}
    int run(const std::vector<std::string>& argv) override;

private:
    std::string m_program;
};

// "/run/wrappers/bin/sudo /run/current-system/sw/bin/reboot" and its fallback
// "/run/wrappers/bin/sudo /run/current-system/sw/bin/systemctl reboot", as argument vectors.
const std::vector<std::string>& rebootArguments();
const std::vector<std::string>& rebootFallbackArguments();
// Every command runRebootCommands may try, in order: the two above, then the standard ones,
// with "/usr/bin/sudo -n" before each when `root` is false (no password prompt can be answered).
std::vector<std::vector<std::string>> rebootCommands(bool root);

// The installed seam; the real one runs the program through the utility library's runner.
IRebootCommand& rebootCommand();
// Installs a seam (not owned; it must outlive every reboot started while it is installed); null
// restores the real one.
void setRebootCommand(IRebootCommand* command);

// Runs the reboot commands (rebootCommands for the process's effective user) until one exits
// with status 0. `who` begins the log lines ("<who> — rebooting OS", "<who> exited rc=N —
// fallback to systemctl", "<who> systemctl fallback exited rc=N — trying <command>", ...). The
// result is the last command's status.
int runRebootCommands(const std::string& who);

}  // namespace zarn::process
