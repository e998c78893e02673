// The command line of a standalone device emulator: the program prints "PTY <slave path>" once
// it listens, then reads one command per line on its standard input and answers each with zero
// or more lines and a final "OK" (or "ERR <why>"). It ends at "quit" or at the end of its input.
#pragma once

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::emu {

// Handles one command: its words; returns false with `error` set when it is not understood.
using CommandHandler = std::function<bool(const std::vector<std::string>& words, std::string& error)>;

inline std::vector<std::string> splitWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

inline int runCommandLine(const std::string& slavePath, const CommandHandler& handler)
{
    std::cout << "PTY " << slavePath << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> words = splitWords(line);
        if (words.empty()) {
            continue;
        }
        if (words[0] == "quit") {
            std::cout << "OK" << std::endl;
            break;
        }
        std::string error;
        if (handler(words, error)) {
            std::cout << "OK" << std::endl;
        } else {
            std::cout << "ERR " << error << std::endl;
        }
    }
    return 0;
}

}  // namespace zarn::emu
