// YMODEM batch, following the published protocol: every file announced by a
// block 0 carrying its file header (name, length, modification time), the
// batch closed by an empty block 0.
//
// Receiving: files go into the download directory under the names their
// block 0 gives (made safe and DOS-shaped, see transfer_files.h), cut to the
// announced length and dated from the header; an existing file is replaced.
// Sending: every file that matches the entry (wildcards allowed), in the
// order the DOS find gives them; data blocks of 1024 bytes when the receiver
// asked for CRC-16 and the line is faster than 300 bits per second.
#pragma once
#include <cstdint>

#include "transfer/xmodem/xmodem.h"

constexpr int16_t kYmodemBatchSent = 0;
constexpr int16_t kYmodemBatchReceived = 1;

// kNothingAttempted (0x00FF) prompt left, kYmodemBatchSent, kYmodemBatchReceived,
// kXmodemFailed failure, kXmodemCarrierLost carrier lost; a send can also end
// with kXmodemTimeout when a start request never came.
int16_t ymodem_handler(char direction);
int16_t send_batch();
