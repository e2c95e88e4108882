// The one large buffer of the program: the capture file collects displayed
// bytes in it between writes, and the file transfers build and take apart
// their blocks in it. Both reach it here, neither through the other.
#pragma once
#include <cstdint>

constexpr int kTransferBufferSize = 11264;
extern uint8_t transfer_buffer[kTransferBufferSize];
