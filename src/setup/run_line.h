// The line the run was started on: the platform's run port and rate (host:
// `palvero DEVICE -b RATE`) stand over the configuration for this run only.
//
// run_line_apply puts them into the in-memory ConfigRecord just before the
// port opens, after the data files are loaded (and made, on a first run, from
// the configuration the user left), so neither file takes them on the way
// in. Saving must not take them either: run_line_for_file gives the record to
// write the file's own port and rate back wherever the run still uses the
// command line's; a port or rate the user changed since (in the menu, or the
// dialer from an entry) is saved as usual.
//
// Operations:
//   run_line_rate_index(bps)   index of bps in rate_bps, -1 when the list lacks it
//   run_line_apply()           the run's port and rate into config; the file's remembered
//   run_line_for_file(record)  record (a copy of config) with the file's own port and
//                              rate where config still holds the run's
#pragma once
#include <cstdint>

#include "base/config.h"

int  run_line_rate_index(uint32_t bps);
void run_line_apply();
void run_line_for_file(ConfigRecord* record);
