// Helpers of the signing layer's tests: hex text, files, the messages that the independent
// peer (tests/system/mldsa_peer.mjs) builds the same way, and runs of that peer.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::coordination::pq::test {

using Bytes = std::vector<uint8_t>;

inline std::string toHex(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline Bytes fromHex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string sourceDir()
{
    return ZARN_SOURCE_DIR;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::string fixturePath()
{
    return sourceDir() + "/tests/data/coordination/pq/mldsa65_fixture.json";
}

// The messages of the fixture.
inline Bytes pattern(size_t length)
{
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>((i * 131 + 17) & 0xff);
    }
    return out;
}

inline Bytes fixtureMessage(const std::string& name, const std::string& heartbeat)
{
    if (name == "heartbeat") {
        return textBytes(heartbeat);
    }
    if (name == "large") {
        return pattern(87400);
    }
    return {};
}

inline Bytes fixtureContext(size_t length)
{
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>((i * 7 + 1) & 0xff);
    }
    return out;
}

inline Bytes batchSeed(int index)
{
    Bytes seed(32);
    for (int j = 0; j < 32; ++j) {
        seed[static_cast<size_t>(j)] = static_cast<uint8_t>((index * 7 + j * 13 + 5) & 0xff);
    }
    return seed;
}

// The peer is usable when Node and the committed lock file's packages are installed.
inline bool peerAvailable()
{
    return std::ifstream(sourceDir() + "/tests/system/node_modules/@noble/post-quantum/package.json").good() &&
           std::system("node --version > /dev/null 2>&1") == 0;
}

inline std::string peerScript()
{
    return sourceDir() + "/tests/system/mldsa_peer.mjs";
}

// Runs the peer with the given arguments and returns its standard output ("" on failure).
inline std::string runPeer(const std::string& arguments)
{
    char outPath[] = "/tmp/zarn_mldsa_peer_XXXXXX";
    const int fd = ::mkstemp(outPath);
    if (fd < 0) {
        return "";
    }
    ::close(fd);
    const std::string command = "node '" + peerScript() + "' " + arguments + " > '" + outPath + "'";
    const int status = std::system(command.c_str());
    std::string out = status == 0 ? readFile(outPath) : "";
    ::unlink(outPath);
    return out;
}

// Runs a list of operations in the peer: {"ops": [...]} -> the "results" array.
inline nlohmann::json runPeerOps(const nlohmann::json& ops)
{
    char inPath[] = "/tmp/zarn_mldsa_request_XXXXXX";
    const int fd = ::mkstemp(inPath);
    if (fd < 0) {
        return nlohmann::json();
    }
    const std::string request = nlohmann::json{{"ops", ops}}.dump();
    const bool written = ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    ::close(fd);
    std::string out = written ? runPeer(std::string("run '") + inPath + "'") : "";
    ::unlink(inPath);
    if (out.empty()) {
        return nlohmann::json();
    }
    return nlohmann::json::parse(out)["results"];
}

}  // namespace zarn::coordination::pq::test
