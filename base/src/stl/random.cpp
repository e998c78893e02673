#include "stl/random.h"

#include <atomic>

namespace stl::random {
namespace {

class DeviceSource final : public IRandomSource {
public:
    uint32_t next() override
    {
        std::random_device device("default");
        return static_cast<uint32_t>(device());
    }
};

DeviceSource g_deviceSource;
std::atomic<IRandomSource*> g_source{nullptr};

}  // namespace

void setRandomSource(IRandomSource* source) { g_source.store(source, std::memory_order_release); }

void resetRandomSource() { g_source.store(nullptr, std::memory_order_release); }

uint32_t seedValue()
{
    IRandomSource* source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source->next() : g_deviceSource.next();
}

void seed(int) {}

}  // namespace stl::random
