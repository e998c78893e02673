// Energy meters on a Modbus RTU bus, emulated on the master end of a pseudo-terminal.
//
// Commands (one per line on standard input):
//   meter <address> <model>     a slave holding one model's map with test values
//                               (em340, sdm320c, sdm630, ex9ems)
//   remove <address>            the slave leaves the bus
//   reg <address> <reg> <n>     one register (numbers in C notation: 0x.. for hex)
//   int32 <address> <reg> <n>   a signed 32-bit value in two registers, high first
//   float <address> <reg> <x>   a float in two registers, high first
//   silent on|off               no replies at all
//   badcrc on|off               replies with a wrong CRC
//   from <n>|off                replies claim to come from another address
//   exception <code>|off        exception replies with that code
//   cut <n>                     only the first n bytes of each reply (0: whole replies)
//   stale <n>                   n stray bytes after each reply (0: off)
//   delay <ms>                  wait before each reply
//   baud <n>                    hold each reply back for its time on the wire at n baud (0: off)
//   log                         prints "RX <hex>" for every request received so far, then clears it
//   quit
#include <cstdlib>
#include <iostream>

#include "common/device_runner.h"
#include "common/emulator_cli.h"
#include "common/modbus_meter_device.h"

namespace {

bool onOff(const std::string& word)
{
    return word == "on" || word == "1" || word == "true";
}
unsigned long number(const std::string& word)
{
    return std::strtoul(word.c_str(), nullptr, 0);
}

}  // namespace

int main()
{
    zarn::emu::PtyMaster pty;
    if (!pty.valid()) {
        std::cerr << "cannot open a pseudo-terminal" << std::endl;
        return 1;
    }
    zarn::emu::DeviceRunner<zarn::emu::ModbusMeterDevice> runner(pty);
    runner.start();
    const int status =
        zarn::emu::runCommandLine(pty.slavePath(), [&](const std::vector<std::string>& w, std::string& error) {
            return runner.with([&](zarn::emu::ModbusMeterDevice& device) {
                const std::string& command = w[0];
                const auto address = [&](size_t i) { return static_cast<uint8_t>(number(w[i])); };
                const auto reg = [&](size_t i) { return static_cast<uint16_t>(number(w[i])); };
                if (command == "meter" && w.size() == 3) {
                    if (!device.addModel(address(1), w[2])) {
                        error = "unknown model";
                        return false;
                    }
                } else if (command == "remove" && w.size() == 2) {
                    device.removeSlave(address(1));
                } else if (command == "reg" && w.size() == 4) {
                    device.setRegister(address(1), reg(2), static_cast<uint16_t>(number(w[3])));
                } else if (command == "int32" && w.size() == 4) {
                    device.setInt32(address(1), reg(2), static_cast<int32_t>(std::strtol(w[3].c_str(), nullptr, 0)));
                } else if (command == "float" && w.size() == 4) {
                    device.setFloat(address(1), reg(2), std::strtof(w[3].c_str(), nullptr));
                } else if (command == "silent" && w.size() == 2) {
                    device.setSilent(onOff(w[1]));
                } else if (command == "badcrc" && w.size() == 2) {
                    device.setBadCrc(onOff(w[1]));
                } else if (command == "from" && w.size() == 2) {
                    device.setReplyAddress(w[1] == "off" ? std::nullopt : std::optional<uint8_t>(address(1)));
                } else if (command == "exception" && w.size() == 2) {
                    device.setException(w[1] == "off" ? std::nullopt : std::optional<uint8_t>(address(1)));
                } else if (command == "cut" && w.size() == 2) {
                    device.setCutAfter(number(w[1]));
                } else if (command == "stale" && w.size() == 2) {
                    device.setStaleBytes(number(w[1]));
                } else if (command == "delay" && w.size() == 2) {
                    device.setReplyDelayMs(std::strtol(w[1].c_str(), nullptr, 0));
                } else if (command == "baud" && w.size() == 2) {
                    device.setBaud(std::strtol(w[1].c_str(), nullptr, 0));
                } else if (command == "log") {
                    for (const auto& request : device.requests()) {
                        std::cout << "RX " << zarn::emu::toHexText(request) << '\n';
                    }
                    device.clearRequests();
                } else {
                    error = "unknown command";
                    return false;
                }
                return true;
            });
        });
    runner.stop();
    return status;
}
