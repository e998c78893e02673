#include "drivers/board/gpio.h"

#include <cerrno>
#include <exception>

#include "log/logging.h"
#include "stl/thread.h"

namespace stl::driver::board {

namespace {

bool edgeRequested(GPIOEdgeE edge)
{
    return edge == GPIOEdgeE::Rising || edge == GPIOEdgeE::Falling || edge == GPIOEdgeE::Both;
}

}  // namespace

GPIOLineSettings lineSettingsFor(GPIOLvlE level, GPIODirE direction, GPIOEdgeE edge)
{
    GPIOLineSettings settings;
    if (direction == GPIODirE::Output) {
        settings.direction = GPIODirE::Output;
        settings.outputActive = level == GPIOLvlE::High;
        settings.activeLow = false;
        return settings;
    }
    settings.direction = GPIODirE::Input;
    settings.activeLow = true;
    settings.pullUp = true;
    if (edgeRequested(edge)) {
        settings.edge = edge;
        settings.debounceUs = kGPIODebounceUs;
    }
    return settings;
}

stl::ErrorE reconfigureLine(IGPIOLineRequest& request, uint16_t pin, GPIOLvlE level, GPIODirE direction, GPIOEdgeE edge)
{
    if (direction == GPIODirE::Output && edgeRequested(edge)) {
        LOG_ERROR("Edge detection can be set only for input GPIOs");
        return stl::ErrorE::InvalidArgument;
    }
    const int error = request.reconfigure(lineSettingsFor(level, direction, edge));
    if (error != 0) {
        LOG_ERROR("Failed to reconfigure line of GPIO {} Error: {}", pin, error);
        return stl::ErrorE::ExecutionError;
    }
    LOG_INFO("GPIO {} reconfigured", pin);
    return stl::ErrorE::Ok;
}

bool GPIO_chipPresent()
{
    stl::UniquePtr<IGPIOChip> chip;
    return gpioBackend().openChip(kGPIOChipPath, chip) == 0 && chip;
}

stl::UniquePtr<GPIO> GPIO_reserve(uint16_t pin)
{
    stl::UniquePtr<IGPIOChip> chip;
    int error = gpioBackend().openChip(kGPIOChipPath, chip);
    if (error != 0 || !chip) {
        LOG_ERROR("Failed to open GPIO chip {}", kGPIOChipPath);
        return {};
    }
    if (pin >= chip->lineCount()) {
        LOG_ERROR("Invalid GPIO pin {} Error: {}", pin, EINVAL);
        return {};
    }

    GPIOLineSettings settings;
    settings.direction = GPIODirE::Output;
    auto handle = stl::makeUnique<GPIOHandle>();
    error = chip->requestLine(pin, settings, kGPIOConsumer, handle->request);
    if (error != 0 || !handle->request) {
        LOG_ERROR("Failed to request GPIO {} Error: {}", pin, error);
        return {};
    }
    error = handle->request->setValue(false);
    if (error != 0) {
        LOG_ERROR("Failed to set value of GPIO {} Error: {}", pin, error);
        return {};
    }
    LOG_INFO("GPIO {} reserved", pin);
    return stl::makeUnique<GPIO>(std::move(handle), pin);
}

GPIO::GPIO(stl::UniquePtr<GPIOHandle> handle, uint16_t pin)
    : stl::Runnable<GPIOWorkerFn, GPIO*>("GPIO"), m_handle(std::move(handle)), m_pin(pin)
{
}

GPIO::~GPIO()
{
    if (m_watchStarted) {
        stop();
    }
    m_handle.reset();
}

GPIOEdgeE GPIO::edge() const
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    return m_edge;
}

stl::ErrorE GPIO::set(GPIOLvlE level)
{
    if (level == GPIOLvlE::Invalid) {
        return stl::ErrorE::InvalidArgument;
    }
    // Anything but high is driven as low.
    const GPIOLvlE wanted = level == GPIOLvlE::High ? GPIOLvlE::High : GPIOLvlE::Low;
    if (static_cast<uint32_t>(wanted) == m_level.load()) {
        return stl::ErrorE::Ok;
    }
    if (!m_handle || !m_handle->request) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    const int error = m_handle->request->setValue(wanted == GPIOLvlE::High);
    if (error != 0) {
        LOG_ERROR("Failed to set value of GPIO {} Error: {}", m_pin, error);
        return stl::ErrorE::ExecutionError;
    }
    m_level.store(static_cast<uint32_t>(wanted));
    return stl::ErrorE::Ok;
}

stl::ErrorE GPIO::set(GPIODirE direction)
{
    if (direction == m_direction) {
        return stl::ErrorE::Ok;
    }
    if (!m_handle || !m_handle->request) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    m_direction = direction;
    return reconfigureLine(*m_handle->request, m_pin, level(), m_direction, edge());
}

stl::ErrorE GPIO::watch(GPIOEdgeE edge, WatchFn callback, void* argument)
{
    if (callback == nullptr) {
        LOG_ERROR("Invalid GPIO watch func");
        return stl::ErrorE::InvalidArgument;
    }
    if (edge == GPIOEdgeE::None) {
        LOG_ERROR("Invalid GPIO edge mode");
        return stl::ErrorE::InvalidArgument;
    }
    if (m_watchStarted) {
        LOG_ERROR("GPIO watch already in progress for GPIO {} Error: {}", m_pin, EBUSY);
        return stl::ErrorE::Busy;
    }
    if (!m_handle || !m_handle->request) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        m_callback = callback;
        m_argument = argument;
    }
    if (!start()) {
        LOG_ERROR("Failed to start worker for GPIO {} Error: {}", m_pin, errno);
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        m_callback = nullptr;
        m_argument = nullptr;
        return stl::ErrorE::ExecutionError;
    }
    m_watchStarted = true;
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        m_edge = edge;
    }
    // A refused reconfiguration leaves the worker running: the watch stands until unwatch().
    return reconfigureLine(*m_handle->request, m_pin, level(), m_direction, edge);
}

stl::ErrorE GPIO::unwatch()
{
    if (!m_watchStarted) {
        return stl::ErrorE::OperationNotInProgress;
    }
    stop();
    m_watchStarted = false;
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    m_callback = nullptr;
    m_argument = nullptr;
    return stl::ErrorE::Ok;
}

bool GPIO::start()
{
    try {
        m_stopping.store(false);
        return stl::Runnable<GPIOWorkerFn, GPIO*>::start(&GPIO::worker, this);
    } catch (...) {
        LOG_CRITICAL("Unknown exception");
        return false;
    }
}

void GPIO::stop()
{
    // Raised before the wake-up, so that the woken worker sees it and does not wait again.
    m_stopping.store(true);
    if (m_handle && m_handle->request) {
        m_handle->request->wakeWait();
    }
    stl::RunnableBase::stop();
}

void GPIO::handleEvents()
{
    const int count = m_handle->request->readEdgeEvents(m_events, kGPIOEventsPerPass);
    if (count < 0) {
        LOG_ERROR("Failed to read edge events for GPIO {} Error: {}", m_pin, -count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t type = m_events[i].type;
        GPIOLvlE level;
        if (type == static_cast<uint32_t>(GPIOEventTypeE::RisingEdge)) {
            level = GPIOLvlE::High;
        } else if (type == static_cast<uint32_t>(GPIOEventTypeE::FallingEdge)) {
            level = GPIOLvlE::Low;
        } else {
            LOG_ERROR("Unknown edge event type: {} for GPIO {}", type, m_pin);
            continue;
        }
        m_level.store(static_cast<uint32_t>(level));
        if (m_callback != nullptr) {
            m_callback(m_argument, level);
        }
    }
}

void GPIO::worker(const stl::RunnableBase::Params* params, GPIO* gpio)
{
    LOG_INFO("GPIO {} worker started", gpio->m_pin);
    IGPIOLineRequest& request = *gpio->m_handle->request;
    while (true) {
        if (params->stopRequested.load() || gpio->m_stopping.load()) {
            LOG_WARN("GPIO {} worker stopped", gpio->m_pin);
            return;
        }
        // Waited for without the lock: the owner reads the edge meanwhile.
        const int pending = request.waitEdgeEvents(kGPIOEventWaitMs);
        if (pending < 0) {
            LOG_ERROR("Failed to wait for edge events of GPIO {}", gpio->m_pin);
            return;
        }
        if (pending > 0) {
            {
                stl::LockGuard<stl::Mutex> guard(gpio->m_mutex);
                gpio->handleEvents();
            }
            stl::thread::sleepFor(kGPIOPassSleepMs);
        }
    }
}

}  // namespace stl::driver::board
