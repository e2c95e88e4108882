// The DOS view of the host file system (dosfs.cpp): what the platform.h DOS
// services see, and the seam where tests inject faults into them. The rules
// for the names themselves (8.3, aliases, patterns) are in dos_names.h.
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

// Closes every open handle, ends any search and drops the fault hooks (below).
void dosfs_reset();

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

// ---- the fault seam ------------------------------------------------------------
// The simulator's fault hooks (sim/sim_dosfs.h: a full disk, failed reads,
// closes and creates, a directory that cannot be searched, a given free-space
// figure) keep their state and setters in the simulator library, so the program
// carries none of them. The services consult them here: while dosfs_hooks is
// null, as it always is in the program, every service runs as it does on the
// host. Setting a fault sets it; dosfs_reset makes it null again.
struct DosFsHooks {
    bool    (*read_fails)();                         // each read, before it moves anything
    bool    (*close_fails)();                        // each close, after its handle is freed
    bool    (*create_fails)();                       // each create, before anything else
    int     (*write_room)(int count);                // of `count` bytes, how many may be written
    void    (*written)(int bytes);                   // a write put `bytes` on the disk
    bool    (*unsearchable)(const std::string& dir); // `dir` (a host path) cannot be searched
    int64_t (*free_bytes)();                         // the figure to report; negative: the real one
};
extern const DosFsHooks* dosfs_hooks;

struct stat;

// The host path and stat(2) of the existing file or directory a DOS path
// names, as opening for reading finds it (`dot_directory_ok`: the last
// component may be a dot-directory, as a directory the user names). False
// when it does not resolve. For hooks that act on a file the test names.
bool dosfs_resolve(const char* dos_path, bool dot_directory_ok, std::string* host, struct stat* st);
