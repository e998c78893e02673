// Start-up of the utility library, called once by the main program after the logger exists and
// before any service starts.
//
// Locking: none; it runs on the main thread before any other thread exists.
#pragma once

namespace stl {

// Initialises the network layer (and with it the TLS library). 0 on success; 1 after logging
// "Could not init network library", which the main program treats as fatal.
int init();

}  // namespace stl
