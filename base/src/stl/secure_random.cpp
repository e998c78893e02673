#include "stl/secure_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace stl::secure_random {
namespace {

class KernelSource final : public ISecureRandomSource {
public:
    bool fill(uint8_t* out, size_t length) override
    {
        size_t done = 0;
        while (done < length) {
            // Reads above 256 bytes may return short; a signal may interrupt the wait for the pool.
            const ssize_t got = ::getrandom(out + done, length - done, 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }
};

KernelSource g_kernelSource;
std::atomic<ISecureRandomSource*> g_source{nullptr};
std::atomic<uint64_t> g_generation{0};

}  // namespace

void setSource(ISecureRandomSource* source)
{
    g_source.store(source, std::memory_order_release);
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void resetSource()
{
    setSource(nullptr);
}

uint64_t sourceGeneration()
{
    return g_generation.load(std::memory_order_acquire);
}

bool fill(uint8_t* out, size_t length)
{
    if (length == 0) {
        return true;
    }
    ISecureRandomSource* source = g_source.load(std::memory_order_acquire);
    const bool ok = source != nullptr ? source->fill(out, length) : g_kernelSource.fill(out, length);
    if (!ok) {
        std::memset(out, 0, length);
    }
    return ok;
}

}  // namespace stl::secure_random
