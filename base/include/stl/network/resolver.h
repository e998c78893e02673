// Name resolution and TCP reachability probes.
//
// Locking: none. Every call works on its arguments and its own locals and may run on several
// threads at once; the system resolver is safe for concurrent use.
#pragma once

#include <vector>

#include "stl/error.h"
#include "stl/network/address.h"
#include "stl/optional.h"
#include "stl/string.h"

namespace network {

// Resolves a host (a literal address is taken as it is) into `first`; when `all` is given, every
// answer is appended to it (IPv6 answers first for a request of IPv6, IPv4 answers first
// otherwise). 66 (InvalidParam) for an empty host, 80 (HostNotFound) when nothing resolves; then
// `first` is left as it was. Answers carry port 0.
stl::ErrorE resolve(const char* host, stl::Optional<NetworkAddress>& first, IPVerE version = IPVerE::Unspecified,
                    std::vector<NetworkAddress>* all = nullptr);
stl::ErrorE resolve(const stl::String& host, stl::Optional<NetworkAddress>& first, IPVerE version = IPVerE::Unspecified,
                    std::vector<NetworkAddress>* all = nullptr);

// Probes a TCP connect to the address within `timeoutMs`: Ok, 26 (OperationTimedOut), 71
// (ConnectionRefused), 79 (NetworkNotReachable) or 9 (UnknownError) when no socket could be made.
stl::ErrorE isReachable(const NetworkAddress& address, unsigned int timeoutMs);
// Resolves the host first (80 when it does not resolve); a non-zero port replaces the port of the
// resolved address.
stl::ErrorE isReachable(const char* host, unsigned short port, unsigned int timeoutMs);
stl::ErrorE isReachable(const stl::String& host, unsigned short port, unsigned int timeoutMs);

}  // namespace network
