// The terminal settings behind a serial port's framing, kept out of uart.h so that the termios
// macros reach only the code that needs them.
//
// Lock: none; pure functions.
#pragma once

#include <termios.h>

#include "drivers/board/uart.h"

namespace stl::driver::board {

// The speed code of a rate (B0 for a rate outside the table).
speed_t baudRateToSpeed(uint32_t baudRate);

// Turns `tio` into the raw settings of the framing: speed, data bits, parity, stop bits, receiver
// on, modem-control lines ignored, no line discipline, no output processing, VMIN 0 and VTIME 100
// (a read waits at most 10 s for its first byte). False for a parity above 2, a stop-bits code
// above 1 or a character-size code above 3, leaving `tio` partly changed.
bool applyUARTConfig(termios& tio, const UARTConfig& config);

}  // namespace stl::driver::board
