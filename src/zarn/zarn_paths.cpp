#include "zarn/zarn_paths.h"

#include <algorithm>
#include <cctype>

#include "stl/mutex.h"

namespace zarn::paths {

namespace {

stl::Atomic<std::string>& rootValue()
{
    static stl::Atomic<std::string> s_root{std::string(kDefaultDataRoot)};
    return s_root;
}

stl::Atomic<std::string>& mediaDirValue()
{
    static stl::Atomic<std::string> s_dir{std::string(kDefaultMediaDir)};
    return s_dir;
}

stl::Atomic<std::string>& extraSerialPrefix()
{
    static stl::Atomic<std::string> s_prefix{std::string()};
    return s_prefix;
}

// The serial devices of a station: these prefixes followed by digits.
constexpr const char* kSerialPrefixes[] = {"/dev/ttyAMA", "/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};

bool hasPrefixAndDigits(const std::string& path, const std::string& prefix)
{
    if (prefix.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string dataRoot()
{
    return rootValue().load();
}

void setDataRoot(const std::string& root)
{
    std::string value = root;
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    rootValue().store(value.empty() ? std::string(kDefaultDataRoot) : value);
}

void resetDataRoot()
{
    setDataRoot(std::string());
}

std::string underDataRoot(const std::string& relative)
{
    size_t start = 0;
    while (start < relative.size() && relative[start] == '/') {
        ++start;
    }
    std::string root = dataRoot();
    if (root == "/") {
        root.clear();
    }
    if (start == relative.size()) {
        return root.empty() ? std::string("/") : root;
    }
    return root + "/" + relative.substr(start);
}

std::string auditLogDir()
{
    return underDataRoot(kAuditLogSubdir);
}

std::string mediaDir()
{
    return mediaDirValue().load();
}

void setMediaDir(const std::string& dir)
{
    std::string value = dir;
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    mediaDirValue().store(value.empty() ? std::string(kDefaultMediaDir) : value);
}

void resetMediaDir()
{
    setMediaDir(std::string());
}

bool isAllowedSerialDevice(const std::string& path)
{
    for (const char* prefix : kSerialPrefixes) {
        if (hasPrefixAndDigits(path, prefix)) {
            return true;
        }
    }
    return hasPrefixAndDigits(path, extraSerialPrefix().load());
}

void setExtraSerialPrefix(const std::string& prefix)
{
    extraSerialPrefix().store(prefix);
}

void resetExtraSerialPrefix()
{
    setExtraSerialPrefix(std::string());
}

}  // namespace zarn::paths
