// The service root's calls into the local WebSocket server's life cycle, kept in one place.
// While the server's life-cycle operations are being built, a call to an operation the server
// does not offer yet does nothing (start reports success), so the rest of the firmware keeps
// building and running.
//
// Lock: none of its own; the server's operations take the server's lock.
#pragma once

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/string.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn_websocket_service.h"

namespace zarn::network::detail {

template <typename T, typename = void>
struct HasLifecycle : std::false_type {};
template <typename T>
struct HasLifecycle<T, std::void_t<decltype(std::declval<T&>().start()), decltype(std::declval<T&>().stop()),
                                   decltype(std::declval<const T&>().running())>> : std::true_type {};

template <typename T, typename F, typename = void>
struct HasCoordinationHandler : std::false_type {};
template <typename T, typename F>
struct HasCoordinationHandler<T, F, std::void_t<decltype(std::declval<T&>().setCoordinationHandler(std::declval<F>()))>>
    : std::true_type {};

template <typename T>
bool startServer(T& server)
{
    if constexpr (HasLifecycle<T>::value) {
        return server.start();
    } else {
        (void)server;
        LOG_WARN("Local WebSocket server has no listener in this build");
        return true;
    }
}

template <typename T>
void stopServer(T& server)
{
    if constexpr (HasLifecycle<T>::value) {
        server.stop();
    } else {
        (void)server;
    }
}

template <typename T>
bool serverRunning(const T& server)
{
    if constexpr (HasLifecycle<T>::value) {
        return server.running();
    } else {
        (void)server;
        return false;
    }
}

template <typename T>
void installCoordinationHandler(T& server)
{
    auto handler = [](const nlohmann::json& message, const stl::String& peer) {
        coordination::StationCoordinationService::instance().handleMessage(message, peer);
    };
    if constexpr (HasCoordinationHandler<T, decltype(handler)>::value) {
        server.setCoordinationHandler(handler);
    } else {
        (void)server;
    }
}

}  // namespace zarn::network::detail
