// Runs mbpoll, an independent Modbus master, once against a Modbus TCP server on loopback and
// reads what it printed. Header-only.
//
// Lock: none.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace zarn::test {

// One run of mbpoll: what it printed (standard error included) and its exit status.
struct MbpollRun {
    std::string output;
    int status = -1;
    // The values it printed, by register address ("[4096]: 	32").
    std::map<long, std::string> values() const
    {
        std::map<long, std::string> found;
        size_t at = 0;
        while ((at = output.find('[', at)) != std::string::npos) {
            const size_t close = output.find("]:", at);
            const size_t end = output.find('\n', at);
            if (close == std::string::npos || (end != std::string::npos && close > end)) {
                ++at;
                continue;
            }
            const std::string address = output.substr(at + 1, close - at - 1);
            std::string value = output.substr(close + 2, end == std::string::npos ? end : end - close - 2);
            value.erase(0, value.find_first_not_of(" \t"));
            if (!address.empty() && address.find_first_not_of("0123456789") == std::string::npos) {
                found[std::stol(address)] = value;
            }
            at = close;
        }
        return found;
    }
};

// "mbpoll -m tcp -p <port> -0 -1 <args> 127.0.0.1 <values>": one poll with zero-based addresses;
// `values` are written. Bounded to 10 s.
inline MbpollRun mbpoll(uint16_t port, const std::string& args, const std::string& values = std::string())
{
    const std::string command =
        "timeout 10 mbpoll -m tcp -p " + std::to_string(port) + " -0 -1 " + args + " 127.0.0.1 " + values + " 2>&1";
    MbpollRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    run.status = ::pclose(pipe);
    return run;
}

}  // namespace zarn::test
