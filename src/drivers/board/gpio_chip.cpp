// GPIO backend over the kernel's GPIO character device (uAPI v2): one ioctl per operation on the
// chip descriptor or on the line-request descriptor that the kernel hands out.
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers/board/gpio_chip.h"

namespace stl::driver::board {

namespace {

// Closes a descriptor when the owner goes.
class FdOwner {
public:
    explicit FdOwner(int fd) : m_fd(fd) {}
    ~FdOwner()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int ioctlRetry(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

// The kernel line configuration of one line (index 0 of the request) for the settings.
gpio_v2_line_config toLineConfig(const GPIOLineSettings& settings)
{
    gpio_v2_line_config config;
    std::memset(&config, 0, sizeof(config));
    // No event-clock flag selects the monotonic clock; no drive flag selects push-pull.
    uint64_t flags = 0;
    if (settings.direction == GPIODirE::Output) {
        flags |= GPIO_V2_LINE_FLAG_OUTPUT;
    } else {
        flags |= GPIO_V2_LINE_FLAG_INPUT;
        if (settings.pullUp) {
            flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        }
        if (settings.edge == GPIOEdgeE::Rising || settings.edge == GPIOEdgeE::Both) {
            flags |= GPIO_V2_LINE_FLAG_EDGE_RISING;
        }
        if (settings.edge == GPIOEdgeE::Falling || settings.edge == GPIOEdgeE::Both) {
            flags |= GPIO_V2_LINE_FLAG_EDGE_FALLING;
        }
    }
    if (settings.activeLow) {
        flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    }
    config.flags = flags;

    unsigned int attrs = 0;
    if (settings.direction == GPIODirE::Output) {
        gpio_v2_line_config_attribute& values = config.attrs[attrs++];
        values.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        values.attr.values = settings.outputActive ? 1 : 0;
        values.mask = 1;
    } else if (settings.debounceUs != 0 && settings.edge != GPIOEdgeE::None) {
        gpio_v2_line_config_attribute& debounce = config.attrs[attrs++];
        debounce.attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        debounce.attr.debounce_period_us = settings.debounceUs;
        debounce.mask = 1;
    }
    config.num_attrs = attrs;
    return config;
}

class CharDevLineRequest final : public IGPIOLineRequest {
public:
    // The wake-up descriptor counts wake-ups not yet taken by a wait; without one (the system
    // refused it) waits only end by events or their time-out.
    explicit CharDevLineRequest(int fd) : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    int setValue(bool active) override
    {
        gpio_v2_line_values values;
        std::memset(&values, 0, sizeof(values));
        values.bits = active ? 1 : 0;
        values.mask = 1;
        return ioctlRetry(m_fd.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }

    int reconfigure(const GPIOLineSettings& settings) override
    {
        gpio_v2_line_config config = toLineConfig(settings);
        return ioctlRetry(m_fd.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
    }

    int waitEdgeEvents(long timeoutMs) override
    {
        pollfd descriptors[2] = {{m_fd.get(), POLLIN | POLLPRI, 0}, {m_wake.get(), POLLIN, 0}};
        const nfds_t count = m_wake.get() >= 0 ? 2 : 1;
        const int result = ::poll(descriptors, count, static_cast<int>(timeoutMs));
        if (result < 0) {
            // A signal only shortens this wait; the caller simply waits again.
            return errno == EINTR ? 0 : -errno;
        }
        if (result == 0) {
            return 0;
        }
        if ((descriptors[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return -EIO;
        }
        if ((descriptors[0].revents & (POLLIN | POLLPRI)) != 0) {
            return 1;
        }
        // Woken: take one wake-up (the descriptor counts them; the read takes them all).
        eventfd_t taken = 0;
        ::eventfd_read(m_wake.get(), &taken);
        return 0;
    }

    void wakeWait() override
    {
        if (m_wake.get() >= 0) {
            ::eventfd_write(m_wake.get(), 1);
        }
    }

    int readEdgeEvents(GPIOEdgeEvent* events, unsigned int maxEvents) override
    {
        static constexpr unsigned int kBatch = 16;
        gpio_v2_line_event raw[kBatch];
        const unsigned int wanted = maxEvents < kBatch ? maxEvents : kBatch;
        ssize_t bytes;
        do {
            bytes = ::read(m_fd.get(), raw, wanted * sizeof(gpio_v2_line_event));
        } while (bytes < 0 && errno == EINTR);
        if (bytes < 0) {
            return -errno;
        }
        const unsigned int count = static_cast<unsigned int>(bytes) / sizeof(gpio_v2_line_event);
        for (unsigned int i = 0; i < count; ++i) {
            events[i].type = raw[i].id;
            events[i].timestampNs = raw[i].timestamp_ns;
        }
        return static_cast<int>(count);
    }

private:
    FdOwner m_fd;
    FdOwner m_wake;
};

class CharDevChip final : public IGPIOChip {
public:
    CharDevChip(int fd, unsigned int lines) : m_fd(fd), m_lines(lines) {}

    unsigned int lineCount() const override { return m_lines; }

    int requestLine(uint16_t offset, const GPIOLineSettings& settings, const char* consumer,
                    stl::UniquePtr<IGPIOLineRequest>& out) override
    {
        gpio_v2_line_request request;
        std::memset(&request, 0, sizeof(request));
        request.offsets[0] = offset;
        std::strncpy(request.consumer, consumer, sizeof(request.consumer) - 1);
        request.config = toLineConfig(settings);
        request.num_lines = 1;
        const int error = ioctlRetry(m_fd.get(), GPIO_V2_GET_LINE_IOCTL, &request);
        if (error != 0) {
            return error;
        }
        out = stl::makeUnique<CharDevLineRequest>(request.fd);
        return 0;
    }

private:
    FdOwner m_fd;
    unsigned int m_lines;
};

class CharDevBackend final : public IGPIOBackend {
public:
    int openChip(const char* path, stl::UniquePtr<IGPIOChip>& out) override
    {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        gpiochip_info info;
        std::memset(&info, 0, sizeof(info));
        const int error = ioctlRetry(fd, GPIO_GET_CHIPINFO_IOCTL, &info);
        if (error != 0) {
            ::close(fd);
            return error;
        }
        out = stl::makeUnique<CharDevChip>(fd, info.lines);
        return 0;
    }
};

std::atomic<IGPIOBackend*> g_backend{nullptr};

}  // namespace

IGPIOBackend& charDevGPIOBackend()
{
    static CharDevBackend s_backend;
    return s_backend;
}

IGPIOBackend& gpioBackend()
{
    IGPIOBackend* installed = g_backend.load();
    return installed != nullptr ? *installed : charDevGPIOBackend();
}

void setGPIOBackend(IGPIOBackend* backend)
{
    g_backend.store(backend);
}

}  // namespace stl::driver::board
