#include "zarn/modbus/modbus_tcp_service.h"

#include <modbus/modbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/modbus/modbus_register_map.h"
#include "zarn/zarn_device.h"
#include "zarn_service.h"

namespace zarn::modbus {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> s_tokenCounter{0};

constexpr int kWaitSliceMs = 100;           // longest wait before the stop request is read again
constexpr uint32_t kRefusalPauseUs = 1000;  // pause before the rest of a refused request is dropped
constexpr auto kRefreshPeriod = std::chrono::milliseconds(100);  // tables refreshed at most this often
constexpr size_t kMbapLength = 7;                                // transaction, protocol, length, unit
constexpr size_t kMinFrameLength = 2;                            // the MBAP length field: unit and function at least
constexpr size_t kMaxFrameLength = MODBUS_TCP_MAX_ADU_LENGTH - 6;

struct ModbusCtxDeleter {
    void operator()(modbus_t* ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
struct ModbusMappingDeleter {
    void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};

}  // namespace

// One connected master: its socket and the part of its current request read so far. Requests
// are read byte-exact by their MBAP length, so a request never shares the buffer with the next.
struct ModbusTCPService::Connection {
    enum class Read { Partial, Complete, Closed };

    Connection(int socket, bool owned, Clock::time_point now) : fd(socket), owns(owned), since(now), lastActive(now) {}
    ~Connection()
    {
        if (owns && fd >= 0) {
            ::close(fd);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads what has arrived of the current request without waiting.
    Read read(Clock::time_point now);
    size_t frameLength() const { return 6 + ((static_cast<size_t>(request[4]) << 8) | request[5]); }
    // A master that has sent nothing since it connected, or stopped halfway through a request,
    // is ended once this much time has passed; a master idle between requests keeps its place.
    bool expired(Clock::time_point now) const { return (!spoken || have > 0) && now - since >= kRequestTimeout; }
    void answered(Clock::time_point now)
    {
        spoken = true;
        have = 0;
        lastActive = now;
    }

    int fd;
    bool owns;                     // false when the socket stays its caller's
    bool spoken = false;           // a whole request has been answered
    Clock::time_point since;       // connected, or the first byte of the current request arrived
    Clock::time_point lastActive;  // connected, or the last request was answered
    size_t have = 0;               // bytes of the current request in `request`
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH] = {};
};

ModbusTCPService::Connection::Read ModbusTCPService::Connection::read(Clock::time_point now)
{
    while (true) {
        size_t want = kMbapLength - std::min(have, kMbapLength);
        if (have >= kMbapLength) {
            const size_t length = frameLength() - 6;
            if (length < kMinFrameLength || length > kMaxFrameLength) {
                LOG_WARN("Modbus master sent a frame of length {}", length);
                return Read::Closed;
            }
            want = frameLength() - have;
        }
        if (want == 0) {
            return Read::Complete;
        }
        const ssize_t got = ::recv(fd, request + have, want, MSG_DONTWAIT);
        if (got == 0) {
            return Read::Closed;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return Read::Partial;
            }
            LOG_WARN("Modbus master disconnected [{}]", errno);
            return Read::Closed;
        }
        if (have == 0) {
            since = now;
        }
        have += static_cast<size_t>(got);
    }
}

// Everything of one run of the worker.
struct ModbusTCPService::Context {
    Context(const stl::String& addr, uint16_t p) : address(addr), port(p) {}
    ~Context() { closeSockets(); }

    bool init();
    bool listen(int& error);
    // Serves every connected master until a stop is requested: accepts up to kMaxMasters, reads
    // each one's requests as they arrive and answers each whole request at once.
    void serve(const stl::RunnableBase::Params& params);
    // Ends every connection and the listener; the tables stay.
    void closeSockets();
    void acceptPending(Clock::time_point now);
    // Answers the whole request `connection` holds: refresh the tables when they are older than
    // kRefreshPeriod, reply from them, apply what the request wrote. False when the reply failed.
    bool answer(Connection& connection, Clock::time_point now);
    void refresh();
    void apply();

    void syncDeviceRegister(const RegisterDescriptor& row, const DeviceGet& device);
    void syncEVSE();
    void syncEvseRegister(const RegisterDescriptor& row, uint16_t base, const cp::general::GeneralStatus& status);
    void applyDeviceWrite(const RegisterDescriptor& row);
    void applyEvseWrite(const RegisterDescriptor& row, uint16_t base, cp::InternalId id);
    void setLastApplyResult(stl::ErrorE result);
    // Copies `words` served registers at `address` of one table into the copy.
    void keepInput(uint16_t address, uint8_t words);

    stl::String address;
    uint16_t port;
    std::unique_ptr<modbus_t, ModbusCtxDeleter> ctx;
    std::unique_ptr<modbus_mapping_t, ModbusMappingDeleter> served;
    std::unique_ptr<modbus_mapping_t, ModbusMappingDeleter> copy;
    int listenSocket = -1;
    std::vector<std::unique_ptr<Connection>> connections;
    std::optional<Clock::time_point> refreshed;  // the last refresh
    std::vector<cp::InternalId> ids;             // the registry's list of the last refresh
    size_t servedBlocks = 0;                     // charge-point blocks holding values
};

ModbusTCPService& ModbusTCPService::instance()
{
    static ModbusTCPService s_instance(stl::String("0.0.0.0"), 502);
    return s_instance;
}

ModbusTCPService::ModbusTCPService(stl::String address, uint16_t port)
    : stl::Runnable<ModbusWorkerFn, ModbusTCPService*>(stl::String("Modbus-TCP")),
      m_address(std::move(address)),
      m_port(port)
{
}

ModbusTCPService::~ModbusTCPService()
{
    stop();
}

bool ModbusTCPService::start()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (_configLoad() != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to load config");
            return false;
        }
    }
    if (running()) {
        return true;  // one worker only
    }
    stopWithTimeout(stl::RunnableBase::kStopTimeoutMs);  // joins a worker that has ended
    // The port is bound here rather than in the worker, so that a port that cannot be bound
    // fails the start itself.
    auto context = std::make_shared<Context>(m_address, m_port);
    if (!context->init()) {
        setLastError("Failed to initialize Modbus TCP context");
        return false;
    }
    int error = 0;
    if (!context->listen(error)) {
        setLastError(error == EACCES ? "Permission denied binding port — needs CAP_NET_BIND_SERVICE for ports < 1024 "
                                       "or pick a port >= 1024"
                                     : "Failed to bind Modbus TCP listener");
        return false;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_lastError = stl::String("");
        m_context = std::move(context);
    }
    return stl::Runnable<ModbusWorkerFn, ModbusTCPService*>::start(&ModbusTCPService::worker, this);
}

void ModbusTCPService::stop()
{
    try {
        stl::LockGuard<stl::Mutex> control(m_controlLock);
        stopWithTimeout(stl::RunnableBase::kStopTimeoutMs);
    } catch (...) {
        LOG_CRITICAL("{} Unknown exception", "ModbusTCPService");
    }
}

stl::ErrorE ModbusTCPService::configLoad()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _configLoad();
}

stl::ErrorE ModbusTCPService::configSave() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return stl::ErrorE::Ok;  // the only setting is written by the protocol endpoints
}

bool ModbusTCPService::enabled() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_enabled;
}

stl::String ModbusTCPService::lastError() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_lastError;
}

void ModbusTCPService::setLastError(const char* text)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_lastError = stl::String(text);
}

stl::ErrorE ModbusTCPService::_configLoad()
{
    try {
        const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
        const nlohmann::json modbus = protocols.value("modbus_tcp", nlohmann::json::object());
        if (!modbus.is_object()) {
            return stl::ErrorE::Ok;
        }
        const auto it = modbus.find("enabled");
        if (it != modbus.end() && it->is_boolean()) {
            m_enabled = it->get<bool>();
        }
        return stl::ErrorE::Ok;
    } catch (const std::exception& error) {
        LOG_CRITICAL("Modbus config is not valid. Exception occured: {}", error.what());
    } catch (...) {
        LOG_CRITICAL("Modbus config is not valid.");
    }
    return stl::ErrorE::InvalidConfig;
}

stl::String ModbusTCPService::generateModbusToken()
{
    const uint64_t counter = s_tokenCounter.fetch_add(1, std::memory_order_relaxed);
    const uint64_t value = static_cast<uint64_t>(stl::time::getUTCTimestamp().value()) ^ counter;
    char text[32];
    std::snprintf(text, sizeof text, "modbus-%016" PRIx64, value);
    return stl::String(text);
}

void ModbusTCPService::worker(const stl::RunnableBase::Params* params, ModbusTCPService* self)
{
    stl::_Assert(self != nullptr, __FILE__, __LINE__);
    self->workerInternal(*params);
    LOG_INFO("Modbus TCP stopped");
}

void ModbusTCPService::workerInternal(const stl::RunnableBase::Params& params)
{
    // The worker holds its own reference: a later start replaces the service's context, never
    // the one a worker still serves from.
    std::shared_ptr<Context> context;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        context = m_context;
    }
    if (!context) {
        return;
    }
    context->serve(params);
    context->closeSockets();  // the port is free once the worker has ended
}

bool ModbusTCPService::Context::init()
{
    LOG_INFO("Creating Modbus TCP context. Address: {}:{}", address.c_str(), port);
    ctx.reset(modbus_new_tcp(address.c_str(), port));
    if (!ctx) {
        LOG_ERROR("Could not create Modbus TCP context");
        return false;
    }
    // A server waits for no response: libmodbus uses this time only for the pause before it
    // discards the rest of a refused request (an unknown function, a bad count), and a long pause
    // would stall the one worker for every master and delay a stop.
    modbus_set_response_timeout(ctx.get(), 0, kRefusalPauseUs);
    served.reset(modbus_mapping_new(0, 0, kRegisterSpace, kRegisterSpace));
    if (!served) {
        LOG_ERROR("Could not create Modbus TCP mapping");
        return false;
    }
    copy.reset(modbus_mapping_new(0, 0, kRegisterSpace, kRegisterSpace));
    if (!copy) {
        LOG_ERROR("Could not create Modbus TCP mapping copy");
        return false;
    }
    LOG_INFO("Modbus TCP context created");
    return true;
}

bool ModbusTCPService::Context::listen(int& error)
{
    listenSocket = modbus_tcp_listen(ctx.get(), static_cast<int>(kMaxMasters));
    if (listenSocket < 0) {
        error = errno;
        if (error == EACCES) {
            LOG_WARN("Could not allocate Modbus slave socket: permission denied (port 502 requires root)");
        } else {
            LOG_ERROR("Could not allocate Modbus slave socket [{}]", error);
        }
        return false;
    }
    const int flags = ::fcntl(listenSocket, F_GETFL, 0);
    ::fcntl(listenSocket, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(listenSocket, F_SETFD, FD_CLOEXEC);
    LOG_INFO("Modbus slave socket allocated");
    return true;
}

void ModbusTCPService::Context::closeSockets()
{
    connections.clear();
    if (listenSocket >= 0) {
        ::close(listenSocket);
        listenSocket = -1;
    }
}

void ModbusTCPService::Context::serve(const stl::RunnableBase::Params& params)
{
    LOG_INFO("Waiting for Modbus master connection...");
    std::vector<pollfd> fds;
    while (!params.stopRequested.load()) {
        fds.assign(1, pollfd{listenSocket, POLLIN, 0});
        for (const auto& connection : connections) {
            fds.push_back(pollfd{connection->fd, POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), kWaitSliceMs);
        if (ready < 0 && errno != EINTR) {
            LOG_ERROR("Modbus wait failed [{}]", errno);
            return;
        }
        const Clock::time_point now = Clock::now();
        // Each master gets at most one request answered per round, so none can hold the others.
        for (size_t i = 1; i < fds.size() && ready > 0; ++i) {
            Connection& connection = *connections[i - 1];
            if (fds[i].revents == 0) {
                continue;
            }
            const Connection::Read read = connection.read(now);
            if (read == Connection::Read::Closed ||
                (read == Connection::Read::Complete && !answer(connection, Clock::now()))) {
                ::close(connection.fd);
                connection.fd = -1;
            }
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const std::unique_ptr<Connection>& connection) {
                                             if (connection->fd >= 0 && connection->expired(now)) {
                                                 LOG_WARN("Modbus master sent no whole request in time; closed");
                                                 return true;
                                             }
                                             return connection->fd < 0;
                                         }),
                          connections.end());
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            acceptPending(now);
        }
    }
}

void ModbusTCPService::Context::acceptPending(Clock::time_point now)
{
    for (size_t accepted = 0; accepted < kMaxMasters; ++accepted) {
        const int socket = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                LOG_ERROR("Could not accept Modbus master connection [{}]", errno);
            }
            return;
        }
        if (connections.size() >= kMaxMasters) {
            // Every place is taken: the master that has waited longest since its last request
            // makes room, so idle connections never lock a new master out.
            const auto oldest =
                std::min_element(connections.begin(), connections.end(),
                                 [](const auto& a, const auto& b) { return a->lastActive < b->lastActive; });
            LOG_WARN("Modbus masters at the limit of {}; the longest idle one is closed", kMaxMasters);
            connections.erase(oldest);
        }
        connections.push_back(std::make_unique<Connection>(socket, true, now));
        LOG_INFO("Modbus master connection accepted");
    }
}

bool ModbusTCPService::Context::answer(Connection& connection, Clock::time_point now)
{
    if (!refreshed || now - *refreshed >= kRefreshPeriod) {
        refresh();
        refreshed = now;
    }
    const size_t length = connection.frameLength();
    // A request shorter than its function needs reads zeros, never an earlier request's bytes.
    std::fill(connection.request + length, connection.request + sizeof connection.request, uint8_t{0});
    modbus_set_socket(ctx.get(), connection.fd);
    const int replied = modbus_reply(ctx.get(), connection.request, static_cast<int>(length), served.get());
    const int error = errno;
    modbus_set_socket(ctx.get(), -1);  // the connection keeps its socket
    if (replied < 0) {
        LOG_ERROR("Modbus reply failed [{}]", error);
        return false;
    }
    apply();
    connection.answered(now);
    return true;
}

size_t ModbusTCPService::serveConnection(int socket, size_t maxPasses)
{
    Context context(stl::String("127.0.0.1"), 0);
    if (!context.init()) {
        return 0;
    }
    // The socket stays the caller's: the connection does not close it.
    Connection connection(socket, false, Clock::now());
    size_t passes = 0;
    while (passes < maxPasses) {
        pollfd fd{socket, POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout).count();
        if (::poll(&fd, 1, static_cast<int>(wait)) <= 0) {
            break;
        }
        const Connection::Read read = connection.read(Clock::now());
        if (read == Connection::Read::Closed) {
            break;
        }
        if (read == Connection::Read::Complete) {
            // Every pass refreshes, as it would for a master whose requests come slower than
            // the refresh period.
            context.refreshed.reset();
            if (!context.answer(connection, Clock::now())) {
                break;
            }
            ++passes;
        }
    }
    return passes;
}

void ModbusTCPService::Context::keepInput(uint16_t addr, uint8_t words)
{
    std::copy_n(served->tab_input_registers + addr, words, copy->tab_input_registers + addr);
}

void ModbusTCPService::Context::refresh()
{
    const DeviceGet device = DeviceManager::instance().deviceGet();
    for (const RegisterDescriptor& row : kDeviceRegisters) {
        syncDeviceRegister(row, device);
    }
    syncEVSE();
}

void ModbusTCPService::Context::syncDeviceRegister(const RegisterDescriptor& row, const DeviceGet& device)
{
    uint16_t* input = served->tab_input_registers;
    const DeviceConfig& config = device.config;
    CurrentLimitManager& limits = CurrentLimitManager::instance();
    switch (row.id) {
    case reg::MainCbCurrentMax:
        input[row.address] = toU16(config.main_circuit_breaker_current_max.get());
        break;
    case reg::ChargerCbCurrentMax:
        input[row.address] = toU16(config.charger_circuit_breaker_current_max.get());
        break;
    case reg::InputPhaseCount:
        input[row.address] = toU16(config.input_phase_count.get());
        break;
    case reg::AutoAuthorize:
        input[row.address] = config.auto_authorize.get() ? 1 : 0;
        break;
    case reg::ChargingPowerMaxUser:
        input[row.address] = toU16(config.charging_power_user_max_w.get());
        break;
    case reg::AvailablePower: {
        input[row.address] = toU16(network::statusAvailablePowerW(limits.getMainCBIMax(), limits.getChrgCBIMax(),
                                                                  limits.getUserILimit(), limits.getExternILimit(),
                                                                  limits.getNominalVoltage(), limits.getPhaseCount()));
        break;
    }
    case reg::ChargingStrategy:
        input[row.address] = toU16(static_cast<uint32_t>(config.charging_strategy.get()));
        break;
    case reg::DeviceStatus:
        input[row.address] = toU16(static_cast<uint32_t>(device.status.status.get()));
        break;
    case reg::RuntimeSeconds:
        writeI32(input, row.address, toI32(static_cast<double>(device.status.runtime.get().value())));
        break;
    case reg::ConnectorCount:
        writeI32(input, row.address, toI32(static_cast<double>(cp::GeneralCPManager::instance().getIds().size())));
        break;
    case reg::LastApplyResult:
        break;  // set by the write actions only
    case reg::ExternPowerLimit: {
        const uint16_t watts = toU16(static_cast<double>(limits.getNominalVoltage()) * limits.getExternILimit() *
                                     static_cast<double>(limits.getPhaseCount()));
        served->tab_registers[row.address] = watts;
        copy->tab_registers[row.address] = watts;
        return;
    }
    default:
        return;
    }
    keepInput(row.address, row.words);
}

void ModbusTCPService::Context::syncEVSE()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    ids = registry.getIds();
    const size_t blocks = std::min(ids.size(), kMaxEvseBlocks);
    for (size_t i = 0; i < blocks; ++i) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(ids[i], status) != stl::ErrorE::Ok) {
            continue;
        }
        const auto base = static_cast<uint16_t>(kEvseBaseAddr + kEvseSegmentSz * i);
        for (const RegisterDescriptor& row : kEvseRegisters) {
            syncEvseRegister(row, base, status);
        }
    }
    // Blocks of charge points that are gone serve zeros, never a removed charge point's data.
    for (size_t i = blocks; i < servedBlocks; ++i) {
        const size_t base = kEvseBaseAddr + kEvseSegmentSz * i;
        std::fill_n(served->tab_input_registers + base, kEvseSegmentSz, uint16_t{0});
        std::fill_n(copy->tab_input_registers + base, kEvseSegmentSz, uint16_t{0});
    }
    servedBlocks = blocks;
}

void ModbusTCPService::Context::syncEvseRegister(const RegisterDescriptor& row, uint16_t base,
                                                 const cp::general::GeneralStatus& status)
{
    if (row.holding != 0) {
        return;
    }
    uint16_t* input = served->tab_input_registers;
    const size_t at = static_cast<size_t>(base) + row.address;
    const auto f32 = [&](float value) { floatToUInt16Reg(input, at, value); };
    switch (row.id) {
    case reg::InternalId:
        writeI32(input, at, static_cast<int32_t>(status.internal_id.get().value()));
        break;
    case reg::ConnectorId:
        input[at] = toU16(status.connector_id.get());
        break;
    case reg::CurrentFlow:
        input[at] = toU16(static_cast<uint32_t>(status.current_flow.get()));
        break;
    case reg::ConnectionState:
        input[at] = toU16(static_cast<uint32_t>(status.connection_state.get()));
        break;
    case reg::VehicleState:
        input[at] = toU16(static_cast<uint32_t>(status.vehicle_state.get()));
        break;
    case reg::ChargingState:
        input[at] = chargingStateStringToWire(status.charging_state.get().c_str());
        break;
    case reg::Charging:
        input[at] = status.charging.get() ? 1 : 0;
        break;
    case reg::Authorized:
        input[at] = status.authorized.get() ? 1 : 0;
        break;
    case reg::AuthorizedBy:
        input[at] = toU16(static_cast<uint32_t>(status.authorized_by.get()));
        break;
    case reg::ChargingCurrent:
        writeI32(input, at, toI32(static_cast<double>(status.charging_current.get()) * 1000.0));
        break;
    case reg::ActivePower:
        writeI32(input, at, toI32(status.active_power.get()));
        break;
    case reg::VoltageL1:
        f32(status.voltage_l1.get());
        break;
    case reg::VoltageL2:
        f32(status.voltage_l2.get());
        break;
    case reg::VoltageL3:
        f32(status.voltage_l3.get());
        break;
    case reg::CurrentL1:
        f32(status.current_l1.get());
        break;
    case reg::CurrentL2:
        f32(status.current_l2.get());
        break;
    case reg::CurrentL3:
        f32(status.current_l3.get());
        break;
    case reg::FrequencyL1:
        f32(status.input_frequency_l1.get());
        break;
    case reg::FrequencyL2:
        f32(status.input_frequency_l2.get());
        break;
    case reg::FrequencyL3:
        f32(status.input_frequency_l3.get());
        break;
    case reg::SessionEnergy:
        f32(status.session_energy.get());
        break;
    case reg::LastSessionEnergy:
        f32(status.last_session_energy.get());
        break;
    case reg::OverallEnergy:
        f32(status.overall_energy.get());
        break;
    case reg::BatterySocX10:
        input[at] = toU16(static_cast<double>(status.battery_soc.get()) * 10.0);
        break;
    default:
        return;
    }
    std::copy_n(input + at, row.words, copy->tab_input_registers + at);
}

void ModbusTCPService::Context::apply()
{
    for (const RegisterDescriptor& row : kDeviceRegisters) {
        applyDeviceWrite(row);
    }
    const size_t blocks = std::min(ids.size(), kMaxEvseBlocks);
    for (size_t i = 0; i < blocks; ++i) {
        const auto base = static_cast<uint16_t>(kEvseBaseAddr + kEvseSegmentSz * i);
        for (const RegisterDescriptor& row : kEvseRegisters) {
            applyEvseWrite(row, base, ids[i]);
        }
    }
}

void ModbusTCPService::Context::setLastApplyResult(stl::ErrorE result)
{
    const uint16_t at = kDeviceRegisters[reg::LastApplyResult].address;
    writeI32(served->tab_input_registers, at, static_cast<int32_t>(result));
    keepInput(at, 2);
}

void ModbusTCPService::Context::applyDeviceWrite(const RegisterDescriptor& row)
{
    if (row.writable == 0 || row.id != reg::ExternPowerLimit) {
        return;
    }
    uint16_t* written = served->tab_registers + row.address;
    uint16_t* kept = copy->tab_registers + row.address;
    if (std::equal(written, written + row.words, kept)) {
        return;
    }
    CurrentLimitManager& limits = CurrentLimitManager::instance();
    const float volts = limits.getNominalVoltage();
    const uint64_t phases = std::max<uint64_t>(limits.getPhaseCount(), 1);
    if (!(volts > 0.0F)) {
        // No voltage to divide by: the limit stays as it is.
        setLastApplyResult(stl::ErrorE::InvalidState);
    } else {
        limits.setExternILimit(static_cast<float>(*written / (static_cast<double>(phases) * volts)));
        setLastApplyResult(stl::ErrorE::Ok);
    }
    std::copy_n(written, row.words, kept);
}

void ModbusTCPService::Context::applyEvseWrite(const RegisterDescriptor& row, uint16_t base, cp::InternalId id)
{
    if (row.writable == 0 || row.holding == 0) {
        return;
    }
    const size_t at = static_cast<size_t>(base) + row.address;
    if (served->tab_registers[at] == 0) {
        return;
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    stl::ErrorE result = stl::ErrorE::Ok;
    if (row.id == reg::AuthorizeFlag) {
        result = registry.authorize(id, generateModbusToken(), cp::common::AuthorizedByE::Modbus);
    } else if (row.id == reg::DeauthorizeFlag) {
        result = registry.deauthorize(id, cp::common::AuthorizedByE::Modbus);
    } else {
        return;
    }
    setLastApplyResult(result);
    served->tab_registers[at] = 0;
    copy->tab_registers[at] = 0;
}

}  // namespace zarn::modbus
