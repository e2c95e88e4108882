/*
 * Sets aside the shared buffer in static storage, zeroed at start.
 */
#include "base/transfer_buffer.h"

uint8_t transfer_buffer[kTransferBufferSize];
