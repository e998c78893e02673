#include "zarn/zarn_identity_files.h"

#include "stl/mutex.h"
#include "zarn/zarn_paths.h"

namespace zarn::identity {

namespace {

constexpr const char* kDefaultCpuinfoPath = "/proc/cpuinfo";

stl::Atomic<std::string>& cpuinfoValue()
{
    static stl::Atomic<std::string> s_path{std::string(kDefaultCpuinfoPath)};
    return s_path;
}

}  // namespace

std::string deviceCertificatePath()
{
    return paths::underDataRoot("cert/client/device.crt");
}
std::string deviceKeyPath()
{
    return paths::underDataRoot("cert/client/device.key");
}
std::string serverCaChainPath()
{
    return paths::underDataRoot("cert/ca/server-ca-chain.cert.pem");
}
std::string machinePlatformPath()
{
    return paths::underDataRoot("config/machine_platform");
}
std::string machineModelPath()
{
    return paths::underDataRoot("config/machine_model");
}
std::string machineVersionPath()
{
    return paths::underDataRoot("config/machine_version");
}

std::string cpuinfoPath()
{
    return cpuinfoValue().load();
}

void setCpuinfoPath(const std::string& path)
{
    cpuinfoValue().store(path.empty() ? std::string(kDefaultCpuinfoPath) : path);
}

}  // namespace zarn::identity
