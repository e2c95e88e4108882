// DOS file and directory helpers, thin wrappers over the platform's DOS
// services. Each returns -1 for a failed call unless noted.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct FindRecord {
    uint8_t  attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char     name[13];
};
#pragma pack(pop)
static_assert(sizeof(FindRecord) == 22);

int      file_create(const char* path, int attribute);
int      file_open(const char* path, int mode);          // 0 read, 1 write, 2 read/write
int      file_close(int handle);
int      file_read(int handle, int count, void* buffer);
int      file_write(int handle, int count, const void* buffer); // 0 cuts the file here
int32_t  file_seek(int handle, int32_t offset, int origin);   // 0 start, 2 end
int      file_set_time(int handle, uint16_t dos_date, uint16_t dos_time);
// Where `path`'s last component would be stored: `stored` (256 bytes) the
// entry's own name, `dos_name` (13 bytes) its DOS name when it exists. 0 free,
// 1 taken, -1 refused; with `fresh` a taken name gives way to a free
// BASE~N.EXT variant (see platform/dosfs.h).
int      file_received_name(const char* path, bool fresh, char* stored, char* dos_name);
// The long name (host's own, at most size - 1 bytes) of the file `path` names: 0, or -1.
int      file_host_name(const char* path, char* name, int size);
char     current_drive();
void     select_drive(char letter);
int      current_directory(char* buffer);                 // "\" + path, no drive, 65 bytes; 0, or -1 (too long: "")
int      change_directory(const char* path);              // 0, or DOS error code
uint64_t disk_free_bytes(int drive);                      // 0 = A; the whole figure, past 4 GiB too
int      find_first(const char* pattern, FindRecord* record, int attributes); // 0 found, else error
bool     find_next(FindRecord* record);
int      run_program(const char* program, const char* tail); // -1 started, 0 refused

// The command interpreter from COMSPEC= (start-up sets it); a value longer than
// 127 characters counts as none.
extern char comspec[128];
