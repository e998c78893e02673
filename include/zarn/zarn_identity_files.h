// Where the board's provisioning leaves the station's identity: the client certificate and key,
// the server's certificate chain and the three machine description files, all below the data
// root (zarn/zarn_paths.h), and the kernel's processor information.
//
// Lock: none; the data root has its own (see zarn/zarn_paths.h).
#pragma once

#include <string>

namespace zarn::identity {

std::string deviceCertificatePath();  // <data root>/cert/client/device.crt
std::string deviceKeyPath();          // <data root>/cert/client/device.key
std::string serverCaChainPath();      // <data root>/cert/ca/server-ca-chain.cert.pem
std::string machinePlatformPath();    // <data root>/config/machine_platform
std::string machineModelPath();       // <data root>/config/machine_model
std::string machineVersionPath();     // <data root>/config/machine_version

// The kernel's processor information, "/proc/cpuinfo" unless replaced (an empty text restores
// it). Its "Serial" line is the board serial.
std::string cpuinfoPath();
void setCpuinfoPath(const std::string& path);

}  // namespace zarn::identity
