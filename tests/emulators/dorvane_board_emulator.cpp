// Standalone emulator of Dorvane charge-controller boards on a pseudo-terminal.
//
//   dorvane_board_emulator [--board <evse id>]... [--link <path>]
//
// Prints "PTY <device path>" once the terminal is open (and, with --link, makes <path> a
// symbolic link to it). Then reads commands from standard input, one per line (see
// DorvaneBoardEmulator::command), answering each with "OK" or "ERR <reason>"; "quit" or the end of
// the input stops it. Two commands print lines before their "OK":
//   log            every request received so far, "RX <monotonic ms> <hex>" (" BADCRC" appended
//                  when its CRC is wrong)
//   last <evse>    what the controller last told the board: "COMMAND <n> CURRENT <A> DEFAULTS <byte>"
#include <cstdio>
#include <cstring>
#include <exception>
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
    printLine("PTY " + emulator.slavePath());

    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") {
            break;
        }
        if (line.empty()) {
            continue;
        }
        // A malformed number ends in an exception; it answers that command, not the program.
        try {
            if (line == "log") {
                for (const dorvane_emu::Request& request : emulator.requests()) {
                    printLine("RX " + std::to_string(request.timeMs) + " " + dorvane_emu::toHex(request.bytes) +
                              (request.crcOk ? "" : " BADCRC"));
                }
                printLine("OK");
                continue;
            }
            if (line.rfind("last ", 0) == 0) {
                const dorvane_emu::Board board = emulator.board(static_cast<uint32_t>(std::stoul(line.substr(5))));
                printLine("COMMAND " + std::to_string(board.lastCommand) + " CURRENT " +
                          std::to_string(board.lastCurrent) + " DEFAULTS " + std::to_string(board.lastDefaults));
                printLine("OK");
                continue;
            }
            printLine(emulator.command(line));
        } catch (const std::exception& error) {
            printLine(std::string("ERR ") + error.what());
        }
    }
    emulator.stop();
    if (!link.empty()) {
        ::unlink(link.c_str());
    }
    return 0;
}
