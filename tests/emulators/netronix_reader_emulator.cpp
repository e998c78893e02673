// A Netronix card reader on the RS-485 bus, emulated on the master end of a pseudo-terminal.
//
// Commands (one per line on standard input):
//   card <10 hex digits>   a card in the field: the UID bytes of reply offsets 5..9
//   tap <10 hex digits>    the card is read once, then taken away
//   nocard                 no card in the field
//   address <n>            the reader's bus address (default 1)
//   status <hex>           the status byte of card replies (default FF)
//   silent on|off          no replies at all
//   badcrc on|off          replies with a wrong CRC
//   from <n>|off           replies claim to come from another address
//   cut <n>                only the first n bytes of each reply (0: whole replies)
//   garbage <len> <n>      read-card replies of n bytes with the length byte len (0 0: off)
//   delay <ms>             wait before each reply
//   log                    prints "RX <hex>" for every request received so far, then clears it
//   quit
#include <cstdlib>
#include <iostream>

#include "common/device_runner.h"
#include "common/emulator_cli.h"
#include "common/netronix_device.h"

namespace {

bool onOff(const std::string& word)
{
    return word == "on" || word == "1" || word == "true";
}

}  // namespace

int main()
{
    zarn::emu::PtyMaster pty;
    if (!pty.valid()) {
        std::cerr << "cannot open a pseudo-terminal" << std::endl;
        return 1;
    }
    zarn::emu::DeviceRunner<zarn::emu::NetronixDevice> runner(pty);
    runner.start();
    const int status =
        zarn::emu::runCommandLine(pty.slavePath(), [&](const std::vector<std::string>& w, std::string& error) {
            return runner.with([&](zarn::emu::NetronixDevice& device) {
                const std::string& command = w[0];
                if (command == "card" && w.size() == 2) {
                    std::vector<uint8_t> uid;
                    if (!zarn::emu::parseHexText(w[1], uid) || uid.size() != 5) {
                        error = "card needs 10 hex digits";
                        return false;
                    }
                    device.presentCard(uid);
                } else if (command == "tap" && w.size() == 2) {
                    std::vector<uint8_t> uid;
                    if (!zarn::emu::parseHexText(w[1], uid) || uid.size() != 5) {
                        error = "tap needs 10 hex digits";
                        return false;
                    }
                    device.tapCard(uid);
                } else if (command == "nocard") {
                    device.removeCard();
                } else if (command == "address" && w.size() == 2) {
                    device.setAddress(static_cast<uint8_t>(std::strtoul(w[1].c_str(), nullptr, 0)));
                } else if (command == "status" && w.size() == 2) {
                    device.setStatus(static_cast<uint8_t>(std::strtoul(w[1].c_str(), nullptr, 16)));
                } else if (command == "silent" && w.size() == 2) {
                    device.setSilent(onOff(w[1]));
                } else if (command == "badcrc" && w.size() == 2) {
                    device.setBadCrc(onOff(w[1]));
                } else if (command == "from" && w.size() == 2) {
                    if (w[1] == "off") {
                        device.setReplyAddress(std::nullopt);
                    } else {
                        device.setReplyAddress(static_cast<uint8_t>(std::strtoul(w[1].c_str(), nullptr, 0)));
                    }
                } else if (command == "cut" && w.size() == 2) {
                    device.setCutAfter(std::strtoul(w[1].c_str(), nullptr, 0));
                } else if (command == "garbage" && w.size() == 3) {
                    device.setGarbageLength(static_cast<uint8_t>(std::strtoul(w[1].c_str(), nullptr, 0)),
                                            std::strtoul(w[2].c_str(), nullptr, 0));
                } else if (command == "delay" && w.size() == 2) {
                    device.setReplyDelayMs(std::strtol(w[1].c_str(), nullptr, 0));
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
