#include "zarn/zarn_paths.h"

#include "stl/mutex.h"

namespace zarn::paths {

namespace {

stl::Atomic<std::string>& rootValue()
{
    static stl::Atomic<std::string> s_root{std::string(kDefaultDataRoot)};
    return s_root;
}

}  // namespace

std::string dataRoot() { return rootValue().load(); }

void setDataRoot(const std::string& root)
{
    std::string value = root;
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    rootValue().store(value.empty() ? std::string(kDefaultDataRoot) : value);
}

void resetDataRoot() { setDataRoot(std::string()); }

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

std::string auditLogDir() { return underDataRoot(kAuditLogSubdir); }

}  // namespace zarn::paths
