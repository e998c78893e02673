// The socket layer in one include: addresses, resolution, interfaces, sockets, the TCP server
// loop and the network library's start-up.
#pragma once

#include "stl/network/address.h"
#include "stl/network/client_socket.h"
#include "stl/network/interfaces.h"
#include "stl/network/resolver.h"
#include "stl/network/server_socket.h"
#include "stl/network/socket_base.h"
#include "stl/network/tcp_server.h"
#include "stl/network/tls.h"
