// The files a built station of a test group needs in its folder before it starts: the group's
// signing seed in ./certs/coordination (folders 0700, seed 0600) and a device certificate whose
// common name is "station-<name>" in ./data/cert/client, made by openssl.
//
// Lock: none; used by the test's own thread only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace zarn::test {

// False when the certificate could not be made.
inline bool writeGroupStationFiles(const TempDir& dir, const std::string& seedHex, const std::string& name)
{
    std::filesystem::create_directories(dir.file("certs/coordination"));
    ::chmod(dir.file("certs").c_str(), 0700);
    ::chmod(dir.file("certs/coordination").c_str(), 0700);
    writeFile(dir.file("certs/coordination/group.seed"), seedHex + "\n");
    ::chmod(dir.file("certs/coordination/group.seed").c_str(), 0600);
    std::filesystem::create_directories(dir.file("data/cert/client"));
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=station-" +
        name + " -keyout " + dir.file("data/cert/client/device.key") + " -out " +
        dir.file("data/cert/client/device.crt") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace zarn::test
