// The DOS view of the host file system (dosfs.cpp): what the platform.h DOS
// services see, and the hooks tests use to inject faults at that seam.
//
// The view: drive C: is the host root, "\" and "/" both separate, names match
// without regard to case, find returns upper-case 8.3 names, and a host name that
// is not 8.3 gets a stable alias (LONGNA~1.TXT) that opens the same file. Aliases
// are numbered by the sorted order of the host names that need one, so the same
// directory contents always give the same aliases. Dot-files are never listed,
// opened or created. Creating and opening for writing take only valid DOS names:
// an alias reaches its long-named file, the long name itself does not. ".." is
// accepted when changing directory, finding and opening for reading (the user's
// own paths); never when creating or opening for writing, the calls a received
// file name reaches. A host file without write permission bits is read-only (attribute
// 0x01): it lists with that attribute and cannot be opened for writing or
// replaced, even for root. Only regular files and directories are visible.
#pragma once
#include <cstdint>
#include <string>

// Closes every open handle, ends any search and clears every hook below.
void dosfs_reset();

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

// The figure plat_disk_free_bytes reports; negative: the real one (statvfs).
void dosfs_set_free_bytes(int64_t bytes);

// Handles now open (a test can see that a file was closed).
int dosfs_open_handles();

// The DOS date and time an open handle reports: a stamp set through it, else
// the file's modification time (tests read stamps back); 0, or -1 for a bad handle.
int dosfs_file_time(int handle, uint16_t* dos_date, uint16_t* dos_time);

// Whether `name` is a valid DOS file name (1-8 characters, optionally "." and
// 1-3 more, from the DOS set of name characters).
bool dosfs_valid_name(const char* name);

// DOS date and time <-> seconds since 1970, UTC. Out-of-range times clamp to
// 1980-01-01 and 2107-12-31.
void    dosfs_to_dos_time(int64_t unix_seconds, uint16_t* dos_date, uint16_t* dos_time);
int64_t dosfs_from_dos_time(uint16_t dos_date, uint16_t dos_time);
