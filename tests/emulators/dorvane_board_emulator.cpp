// Standalone emulator of Dorvane charge-controller boards on a pseudo-terminal.
//
//   dorvane_board_emulator [--board <evse id>]... [--link <path>]
//
// Prints "READY <device path>" once the terminal is open (and, with --link, makes <path> a
// symbolic link to it). Then reads commands from standard input, one per line (see
// DorvaneBoardEmulator::command), answering each with "OK" or "ERR <reason>"; "quit" or the end of
// the input stops it. Every request received is printed as "RX <monotonic ms> <hex>" (with
// " BADCRC" when its CRC is wrong) and every reply sent as "TX <monotonic ms> <hex>".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/dorvane_board.h"

namespace {

std::mutex g_out;

void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint32_t> boards;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--board" && i + 1 < argc) {
            boards.push_back(static_cast<uint32_t>(std::stoul(argv[++i])));
        } else if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--board <evse id>]... [--link <path>]\n", argv[0]);
            return 2;
        }
    }
    if (boards.empty()) {
        boards.push_back(1);
    }

    dorvane_emu::DorvaneBoardEmulator emulator;
    for (uint32_t id : boards) {
        emulator.addBoard(id);
    }
    emulator.onRequest([](const dorvane_emu::Request& request) {
        printLine("RX " + std::to_string(request.timeMs) + " " + dorvane_emu::toHex(request.bytes) +
                  (request.crcOk ? "" : " BADCRC"));
    });
    emulator.onReply([](int64_t timeMs, const dorvane_emu::Bytes& frame) {
        printLine("TX " + std::to_string(timeMs) + " " + dorvane_emu::toHex(frame));
    });
    if (!emulator.start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(emulator.slavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    printLine("READY " + emulator.slavePath());

    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") {
            break;
        }
        if (line.empty()) {
            continue;
        }
        printLine(emulator.command(line));
    }
    emulator.stop();
    if (!link.empty()) {
        ::unlink(link.c_str());
    }
    return 0;
}
