// A TWN4 card reader on a USB serial port, emulated on the master end of a pseudo-terminal, in
// command mode, text mode or its bootloader.
//
// Commands (one per line on standard input):
//   mode command|text|bootloader
//   version <text>          the version text it reports (default TWN4/B1.00/CDC)
//   flashed <text>          the version it reports after a flash and reset (default 2.0.0)
//   card <type> <hex uid>   a card in the field (type 4 DESFire, 7 ISO 15693, ...)
//   nocard
//   type <text>             text mode: types the text followed by CR
//   apdu <hex>              the card's answer to every APDU (default 9000)
//   silent on|off           no replies
//   noise <hex>             bytes sent before every reply's STX
//   badcheck on|off         replies with a wrong check byte
//   length <n>              replies carry this length field (0: the true one)
//   failblock <i>|off       the i-th block write gets no reply
//   log                     prints "RX <hex>" for every frame and "BLOCK <address> <bytes>" for
//                           every block written so far, then clears them
//   quit
#include <cstdlib>
#include <iostream>

#include "common/device_runner.h"
#include "common/emulator_cli.h"
#include "common/twn4_device.h"

namespace {

bool onOff(const std::string& word)
{
    return word == "on" || word == "1" || word == "true";
}

}  // namespace

int main()
{
    using zarn::emu::TWN4Device;
    zarn::emu::PtyMaster pty;
    if (!pty.valid()) {
        std::cerr << "cannot open a pseudo-terminal" << std::endl;
        return 1;
    }
    zarn::emu::DeviceRunner<TWN4Device> runner(pty);
    runner.start();
    size_t loggedFrames = 0;
    size_t loggedBlocks = 0;
    const int status =
        zarn::emu::runCommandLine(pty.slavePath(), [&](const std::vector<std::string>& w, std::string& error) {
            return runner.with([&](TWN4Device& device) {
                const std::string& command = w[0];
                if (command == "mode" && w.size() == 2) {
                    if (w[1] == "command") {
                        device.setMode(TWN4Device::ModeE::Command);
                    } else if (w[1] == "text") {
                        device.setMode(TWN4Device::ModeE::Text);
                    } else if (w[1] == "bootloader") {
                        device.setMode(TWN4Device::ModeE::Bootloader);
                    } else {
                        error = "mode is command, text or bootloader";
                        return false;
                    }
                } else if (command == "version" && w.size() == 2) {
                    device.setVersion(w[1]);
                } else if (command == "flashed" && w.size() == 2) {
                    device.setFlashedVersion(w[1]);
                } else if (command == "card" && w.size() == 3) {
                    std::vector<uint8_t> uid;
                    if (!zarn::emu::parseHexText(w[2], uid)) {
                        error = "uid must be hex digits";
                        return false;
                    }
                    device.presentCard(static_cast<uint8_t>(std::strtoul(w[1].c_str(), nullptr, 0)), uid);
                } else if (command == "nocard") {
                    device.removeCard();
                } else if (command == "type" && w.size() == 2) {
                    device.type(w[1] + "\r");
                } else if (command == "apdu" && w.size() == 2) {
                    std::vector<uint8_t> answer;
                    if (!zarn::emu::parseHexText(w[1], answer)) {
                        error = "answer must be hex digits";
                        return false;
                    }
                    device.setApduAnswer(answer);
                } else if (command == "silent" && w.size() == 2) {
                    device.setSilent(onOff(w[1]));
                } else if (command == "noise" && w.size() == 2) {
                    std::vector<uint8_t> noise;
                    zarn::emu::parseHexText(w[1], noise);
                    device.setNoiseBeforeReply(noise);
                } else if (command == "badcheck" && w.size() == 2) {
                    device.setBadCheck(onOff(w[1]));
                } else if (command == "length" && w.size() == 2) {
                    device.setLengthField(static_cast<uint16_t>(std::strtoul(w[1].c_str(), nullptr, 0)));
                } else if (command == "failblock" && w.size() == 2) {
                    if (w[1] == "off") {
                        device.failBlock(std::nullopt);
                    } else {
                        device.failBlock(std::strtoul(w[1].c_str(), nullptr, 0));
                    }
                } else if (command == "log") {
                    const auto& frames = device.frames();
                    for (; loggedFrames < frames.size(); ++loggedFrames) {
                        std::cout << "RX " << zarn::emu::toHexText(frames[loggedFrames]) << '\n';
                    }
                    const auto& blocks = device.blocks();
                    for (; loggedBlocks < blocks.size(); ++loggedBlocks) {
                        std::cout << "BLOCK " << blocks[loggedBlocks].address << ' ' << blocks[loggedBlocks].data.size()
                                  << '\n';
                    }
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
