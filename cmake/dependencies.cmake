# Every dependency is a Debian 12 package (see scripts/packages.txt); their headers are SYSTEM
# includes so that their own warnings never reach our build.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(websocketpp REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)
# libmodbus: its headers are reached as <modbus/modbus.h> under the system include directory, so
# only its link flags are taken.
pkg_check_modules(MODBUS REQUIRED libmodbus)
# Eclipse Paho MQTT C++ over the asynchronous C client with TLS; headers under /usr/include.
find_library(PAHO_MQTTPP_LIBRARY paho-mqttpp3 REQUIRED)
find_library(PAHO_MQTT_C_LIBRARY paho-mqtt3as REQUIRED)
set(ZARN_PAHO_LIBRARIES ${PAHO_MQTTPP_LIBRARY} ${PAHO_MQTT_C_LIBRARY})

# Utility library dependencies.
add_library(zarn_deps_base INTERFACE)
add_library(zarn::deps_base ALIAS zarn_deps_base)
target_link_libraries(zarn_deps_base INTERFACE
  spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# cpp-httplib is packaged as a compiled library: every unit that includes httplib.h must see the
# same feature macros as the library itself, or its classes' layout differs. The firmware's public
# HTTP headers include it, so whoever links the firmware links it too.
add_library(zarn_deps_httplib INTERFACE)
add_library(zarn::httplib ALIAS zarn_deps_httplib)
target_link_libraries(zarn_deps_httplib INTERFACE PkgConfig::HTTPLIB)
target_compile_definitions(zarn_deps_httplib INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)

# The local WebSocket server's library and its I/O layer.
add_library(zarn_deps_websocket INTERFACE)
add_library(zarn::websocket ALIAS zarn_deps_websocket)
target_link_libraries(zarn_deps_websocket INTERFACE websocketpp::websocketpp Boost::system)

# RapidJSON (header-only) checks the OCPP messages against their schemas.
find_package(RapidJSON REQUIRED)
