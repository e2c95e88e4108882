// DOS file and directory helpers: thin wrappers over the platform's DOS services.
#include "base/dos.h"

#include "platform/platform.h"

char comspec[128];

int file_create(const char* path, int attribute) { return plat_file_create(path, attribute); }
int file_open(const char* path, int mode) { return plat_file_open(path, mode); }
int file_close(int handle) { return plat_file_close(handle); }
int file_read(int handle, int count, void* buffer) { return plat_file_read(handle, count, buffer); }
int file_write(int handle, int count, const void* buffer) { return plat_file_write(handle, count, buffer); }
int32_t file_seek(int handle, int32_t offset, int origin) { return plat_file_seek(handle, offset, origin); }
int file_set_time(int handle, uint16_t dos_date, uint16_t dos_time) { return plat_file_set_time(handle, dos_date, dos_time); }
int file_received_name(const char* path, bool fresh, char* stored, char* dos_name)
{
    return plat_received_name(path, fresh, stored, dos_name);
}
int file_host_name(const char* path, char* name, int size) { return plat_host_name(path, name, size); }
char current_drive() { return plat_current_drive(); }
void select_drive(char letter) { plat_select_drive(letter); }
int current_directory(char* buffer) { return plat_current_directory(buffer); }
int change_directory(const char* path) { return plat_change_directory(path); }

// Callers count drives from A = 0; the DOS service counts from A = 1 (0 is the default drive).
uint64_t disk_free_bytes(int drive) { return plat_disk_free_bytes(drive + 1); }

// The record is the program's own disk transfer area: filled whole on every
// find, the name zero-filled after its terminator.
static void fill_record(FindRecord* record, const PlatFindData& found)
{
    record->attribute = found.attribute;
    record->time = found.time;
    record->date = found.date;
    record->size = found.size;
    int i = 0;
    for (; i < 12 && found.name[i] != 0; ++i) record->name[i] = found.name[i];
    for (; i < 13; ++i) record->name[i] = 0;
}

int find_first(const char* pattern, FindRecord* record, int attributes)
{
    PlatFindData found{};
    int error = plat_find_first(pattern, attributes, &found);
    if (error == 0) fill_record(record, found);
    return error;
}

bool find_next(FindRecord* record)
{
    PlatFindData found{};
    if (!plat_find_next(&found)) return false;
    fill_record(record, found);
    return true;
}

int run_program(const char* program, const char* tail) { return plat_run_program(program, tail); }
