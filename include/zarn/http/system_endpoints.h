// The system endpoints: POST /system/exec runs one shell command of the request (the command text
// is the one argument of "/bin/sh -c") under a time limit and returns its exit status and outputs;
// POST /diagnostics/network runs fixed connectivity checks (echo tests to a public host and to the
// maker's service host, a route trace to the maker's host) as fixed argument vectors, never
// through a shell, and returns their outputs. Both run their children through the utility
// library's argument-vector runner (stl/system.h) and stay behind the API's access check.
//
// Lock: m_hostsLock (file-local) guards the diagnostics hosts; it is held only for a copy and is
// the innermost lock. The handlers share no other state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

// Bounds of POST /system/exec.
inline constexpr unsigned int kExecDefaultTimeoutSec = 30;
inline constexpr unsigned int kExecMaxTimeoutSec = 3600;
inline constexpr unsigned int kExecKillGraceMs = 5000;      // SIGTERM at the limit, SIGKILL this much later
inline constexpr size_t kExecMaxStreamBytes = 1024 * 1024;  // kept of each output stream
// Limit of one diagnostics check.
inline constexpr unsigned int kDiagnosticsCheckTimeoutMs = 30000;
// Output of a maker check while the build names no maker host.
inline constexpr const char* kMakerHostNotConfigured = "Maker host not configured";

// The hosts of the diagnostics: the build's settings unless a test replaced them.
struct DiagnosticsHosts {
    std::string echoHost;
    std::string makerHost;  // empty: the maker checks run nothing
};
DiagnosticsHosts diagnosticsHosts();
// The build's own hosts.
DiagnosticsHosts builtDiagnosticsHosts();
void setDiagnosticsHosts(const DiagnosticsHosts& hosts);

// The argument vectors of the three checks for a host.
std::vector<std::string> echoCheckArguments(const std::string& host);
std::vector<std::string> routeTraceArguments(const std::string& host);

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string& text);

void handleSystemExec(const httplib::Request& request, httplib::Response& response);
void handleNetworkDiagnostics(const httplib::Request& request, httplib::Response& response);

void registerSystemRoutes(Router& router);

}  // namespace zarn::http
