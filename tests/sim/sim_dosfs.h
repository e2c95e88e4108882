// Faults of the DOS file services, injected at the seam of the shared DOS view
// (platform/dosfs.h). They live here, in the simulator library, so that the
// program carries none of them; the first one set hooks them in, and
// dosfs_reset (fresh_platform calls it) unhooks them and so clears them all.
#pragma once
#include <cstdint>

// Disk full: once `bytes` more bytes have been written (all handles together),
// writes come up short. A negative value removes the fault.
void dosfs_fail_after(int64_t bytes);

// Read, close and create faults by count: once `calls` more calls of that
// service have gone through, the next `times` calls fail with -1 (`times` -1:
// every call from then on), then the service works again. A negative `calls`
// removes the fault. A refused close still frees its handle, as a host close
// does; the file keeps what was written to it.
void dosfs_fail_read_after(int calls, int times = 1);
void dosfs_fail_close_after(int calls, int times = 1);
void dosfs_fail_create_after(int calls, int times = 1);

// Clears the write permission bits of the file or directory the DOS path names,
// so that it cannot be written (a file) or created in (a directory). False when
// the path does not resolve.
bool dosfs_make_unwritable(const char* dos_path);

// A directory that can be read but not searched, as one without x permission
// is for anyone but root: its names can be read, but nothing in it can be
// looked at, opened or entered. nullptr removes the fault. False when the path
// names no directory.
bool dosfs_make_unsearchable(const char* dos_path);

// The figure plat_disk_free_bytes reports; negative: the real one (statvfs).
void dosfs_set_free_bytes(int64_t bytes);
