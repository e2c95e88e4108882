// The DOS view of the host file system (dosfs.cpp): what the platform.h DOS
// services see, and the hooks tests use to inject faults at that seam.
//
// The view: drive C: is the host root, "\" and "/" both separate, names match
// without regard to case, find returns upper-case 8.3 names, and a host name that
// is not 8.3 gets a stable alias (LONGNA~1.TXT) that opens the same file. Aliases
// are numbered by the sorted order of the host names that need one, so the same
// directory contents always give the same aliases; building them costs n log n
// for a directory of n names.
//
// Dot-names are hidden: never listed, opened, created or written. A directory
// the user names may still be one (the program directory, the current one, a
// typed path): as a directory in a path, or to change to, a dot-directory is
// found by its own name or by its alias (.config: CONFIG~1), and the current
// directory names it so. Dot-names take their aliases after every listed name,
// so they never move a listed alias.
//
// Creating takes the last component as it stands, a long name included: the
// file's real name is the one given (numbers-list.txt stays numbers-list.txt)
// and the DOS view lists it under its alias like any long-named file. Opening
// for writing reaches the entry create would replace: by its DOS name, its
// alias or its own name, without regard to case. Create refuses a last
// component that is "..", a dot-name, empty, longer than 255 bytes, or holds a
// control byte or a wildcard ("*", "?"), and ".." anywhere in the path: the
// calls a received file name reaches never leave the directory given nor make
// a dot-file. ".." is accepted when changing directory, finding and opening
// for reading (the user's own paths).
//
// plat_received_name(const char* path, bool fresh, char* stored, char* dos_name)
// tells a receiver where a file lands. `path` is as it will be handed to
// create: the directory followed by the (already safe) name the sender gave.
// The result says whether an entry already has that name: 0 none (`stored`
// gets the name as given), 1 an existing file or directory (`stored` gets its
// host name, `dos_name` its DOS name), -1 refused (see create). With `fresh` a
// name already taken gives way to the first free variant, so a received file
// never replaces or extends one that is there: a DOS name as an alias is made
// (NOTES.TXT: NOTES~1.TXT), a long one with "~N" before its extension
// (numbers-list~1.txt); the result is then 0 or -1. `stored` holds 256 bytes,
// `dos_name` 13.
//
// plat_host_name(path, name, size) gives the host's own name of an existing
// file (what a sender announces, rather than its alias).
//
// The current directory is given with every component by its DOS name, so the
// text leads back to the same directory; when even that is longer than DOS's
// 64 characters, plat_current_directory fails (-1) rather than cut it.
//
// A host file without write permission bits is read-only (attribute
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

// A directory that can be read but not searched, as one without x permission
// is for anyone but root: its names can be read, but nothing in it can be
// looked at, opened or entered. nullptr removes the fault. False when the path
// names no directory.
bool dosfs_make_unsearchable(const char* dos_path);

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
