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

# Utility library dependencies.
add_library(zarn_deps_base INTERFACE)
add_library(zarn::deps_base ALIAS zarn_deps_base)
target_link_libraries(zarn_deps_base INTERFACE
  spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# Firmware dependencies on top of the utility library's.
add_library(zarn_deps_fw INTERFACE)
add_library(zarn::deps_fw ALIAS zarn_deps_fw)
target_link_libraries(zarn_deps_fw INTERFACE
  zarn::deps_base SQLite::SQLite3 ZLIB::ZLIB Boost::system websocketpp::websocketpp PkgConfig::HTTPLIB)
# cpp-httplib is packaged as a compiled library: every unit that includes httplib.h must see the
# same feature macros as the library itself, or its classes' layout differs.
target_compile_definitions(zarn_deps_fw INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
