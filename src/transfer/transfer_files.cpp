// The disk side of every transfer: prompt, received names, open and close,
// the file header, the transfer buffer, DOS dates against Unix seconds.
#include "transfer/transfer_files.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/text.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/timer.h"
#include "transfer/block_check.h"
#include "transfer/session.h"

const char kWriteFailedText[] = "Can't Write File.";

namespace {

constexpr int kEntryWidth = 78;
constexpr uint8_t kPromptErrorTicks = 19;
constexpr int kDosFindNoMoreFiles = 18;

constexpr uint32_t kEpoch1980 = 315532800;   // 1970-01-01 to 1980-01-01 in seconds
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint8_t  kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int      kLastDosYear = 127;        // 2107

Window prompt_window{1, 11, 78, 1, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t prompt_save[window_save_size(78, 1)];
char entry[kEntryWidth + 1];

// Names written by the batch in progress (their stored long form). Past the
// table's end every further file takes a fresh name: it may then not resume,
// but it can never replace one of this batch.
constexpr int kBatchNames = 256;
char batch_names[kBatchNames][kStoredNameSize];
int  batch_count = 0;

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (upper_ascii(*a) != upper_ascii(*b)) return false;
    return *a == *b;
}

bool written_in_batch(const char* name)
{
    if (batch_count >= kBatchNames) return true;
    for (int i = 0; i < batch_count; ++i)
        if (same_name(batch_names[i], name)) return true;
    return false;
}

void remember_name(const char* name)
{
    if (batch_count < kBatchNames) text_copy(batch_names[batch_count++], name);
}

// The received file being settled: the directory of path followed by its
// stored name (path itself has no room for a long one), and, while the caller
// checks whether the file there is the start of the offer, that file's length.
char     received_path[kTransferPathSize + kStoredNameSize];
char*    received_name = received_path;
uint32_t existing_length = 0;

void set_received_name(const char* name)
{
    const TransferSession& s = transfer_session;
    char* end = received_path;
    for (int i = 0; i < s.name_part; ++i) *end++ = s.path[i];
    received_name = end;
    text_copy(end, name);
}

// The window shows the name stored, as far as 68 cells go; a non-ASCII
// character is one "_", as in its DOS alias.
void show_file_name(const char* name)
{
    char shown[69];
    int n = 0;
    for (const char* p = name; *p != 0 && n < 68; ++p) {
        const auto c = static_cast<uint8_t>(*p);
        if (c < 0x80) shown[n++] = *p;
        else if ((c & 0xC0) != 0x80) shown[n++] = '_';
    }
    shown[n] = 0;
    terminal.current_attr = video.active_colours[kLabelColour];
    fill_at(0, 1, ' ', 68);
    print_at(0, 1, shown, kValueColour);
}

// The file at received_path is open as file_handle: path names it by its DOS
// name (an alias when the name is long), the batch remembers it.
int16_t received_file_opened(int handle)
{
    TransferSession& s = transfer_session;
    s.file_handle = handle;
    char stored[kStoredNameSize];
    char dos_name[kDosNameSize];
    if (file_received_name(received_path, false, stored, dos_name) == 1) text_copy(s.path + s.name_part, dos_name);
    else s.path[s.name_part] = 0;
    remember_name(received_name);
    return 0;
}

// A name no entry has (the first free BASE~N.EXT variant when this one is
// taken), created: 0 open, -1 no such name or the create failed.
int16_t create_fresh()
{
    char stored[kStoredNameSize];
    char dos_name[kDosNameSize];
    if (file_received_name(received_path, true, stored, dos_name) != 0) return -1;
    text_copy(received_name, stored);
    show_file_name(received_name);
    const int handle = file_create(received_path, 0);
    if (handle == -1) return -1;
    return received_file_opened(handle);
}

void prompt_error(const char* text)
{
    window_clear();
    print_at(0, 0, text, kValueColour);
    wait_ticks(kPromptErrorTicks);
    window_clear();
}

void show_size_field(uint32_t value)
{
    char number[11];
    format_u32_right(number, value);
    print_at(3, 17, number, kValueColour);
}

}  // namespace

int base_name(const char* path)
{
    int start = 0;
    for (int i = 0; path[i] != 0; ++i)
        if (is_separator(path[i])) start = i + 1;
    return start;
}

namespace {

// The home directory for a leading "~", from HOME= of the environment.
const char* home_directory()
{
    for (int i = 0; const char* e = plat_environment(i); ++i)
        if (text_starts_with(e, "HOME=")) return e + 5;
    return nullptr;
}

// A name of DOS form (8.3, no Linux separator or "~"): typed in any case, it
// stands for the capitals DOS would have made of it. Anything else (a Linux
// path, a long name) names the file exactly as typed.
bool dos_form(const char* text)
{
    int base = 0, ext = -1;
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '/' || *c == '~' || *c == ' ') return false;
        if (*c == '\\' || *c == ':') {
            base = 0;
            ext = -1;
        } else if (*c == '.') {
            if (ext >= 0) return false;
            ext = 0;
        } else if (ext >= 0) {
            if (++ext > 3) return false;
        } else if (++base > 8) {
            return false;
        }
    }
    return true;
}

// The entry as the file services take it, into `to` (kTransferPathSize bytes):
// "~" expanded, a bare name joined to the directory before name_part; false
// when the result does not fit, since a cut path would name another file.
bool entry_path(const char* typed, char* to)
{
    const TransferSession& s = transfer_session;
    int n = 0;
    auto append = [&](const char* text, int count) {
        for (int i = 0; i < count && text[i] != 0; ++i) {
            if (n >= kTransferPathSize - 1) return false;
            to[n++] = text[i];
        }
        to[n] = 0;
        return true;
    };
    to[0] = 0;
    if (typed[0] == '~' && (typed[1] == '/' || typed[1] == 0)) {
        const char* home = home_directory();
        if (home == nullptr || *home == 0) home = "/";
        return append(home, kTransferPathSize) && append(typed + 1, kTransferPathSize);
    }
    if (base_name(typed) == 0 && !append(s.path, s.name_part)) return false;
    if (!append(typed, kTransferPathSize)) return false;
    if (dos_form(to))
        for (int i = 0; to[i] != 0; ++i)
            if (to[i] >= 'a' && to[i] <= 'z') to[i] = static_cast<char>(to[i] - 'a' + 'A');
    return true;
}

}  // namespace

// Linux paths (absolute, relative, "~/"), long names and DOS names alike. The
// entry is kept as typed through errors and edited again from its end.
int16_t prompt_transfer_file(char direction)
{
    TransferSession& s = transfer_session;
    prompt_window.save_area = prompt_save;
    window_open(&prompt_window);
    window_title(2, "Enter Filename To Transfer:");
    entry[0] = 0;
    uint8_t start = 0;
    for (;;) {
        terminal.current_attr = video.active_colours[kValueColour];
        const int16_t length = edit_line_from(0, 0, entry, kEntryWidth, start);
        start = kEntryWidth;
        if (length <= 0) {
            window_close();
            return -1;
        }
        char path[kTransferPathSize];
        if (!entry_path(entry, path)) {
            prompt_error("Filename Too Long");
            continue;
        }
        const int error = find_first(path, &s.send_file_info, 0);
        if (error != 0 && !(direction == 'r' && error == kDosFindNoMoreFiles)) {
            prompt_error(error == kDosFindNoMoreFiles ? "File Not Found" : "Invalid Path");
            continue;
        }
        window_close();
        text_copy(s.path, path);
        s.name_part = base_name(s.path);
        return 0;
    }
}

bool parse_file_header(const uint8_t* header, int size, ReceivedHeader* out)
{
    out->name[0] = 0;
    out->length = 0;
    out->date = 0;
    out->time = 0;
    out->has_fields = false;
    int name_end = 0;
    while (name_end < size && header[name_end] != 0) ++name_end;
    if (name_end >= size) return false;   // no end within the block
    out->has_fields = name_end + 1 < size && header[name_end + 1] != 0;
    if (out->has_fields)
        parse_header_fields(header + name_end + 1, header + size, &out->length, &out->date, &out->time);

    // The last component only ('/' is the protocols' separator): a received
    // name never reaches another directory. Leading dots go (never a
    // dot-file), so do trailing dots and spaces, which no DOS name ends in.
    int start = 0;
    for (int i = 0; i < name_end; ++i)
        if (header[i] == '/') start = i + 1;
    while (start < name_end && header[start] == '.') ++start;
    int end = name_end;
    while (end > start && (header[end - 1] == '.' || header[end - 1] == ' ')) --end;
    if (end - start > kStoredNameSize - 1) {
        end = start + kStoredNameSize - 1;
        // Not in the middle of a UTF-8 character.
        while (end > start && (header[end] & 0xC0) == 0x80) --end;
    }
    int n = 0;
    for (int i = start; i < end; ++i) {
        const uint8_t c = header[i];
        // What would be a separator, a wildcard or a control in the DOS view.
        const bool unsafe = c < 0x20 || c == 0x7F || is_separator(static_cast<char>(c)) || c == '*' || c == '?';
        out->name[n++] = unsafe ? '_' : static_cast<char>(c);
    }
    out->name[n] = 0;
    return n > 0;
}

void transfer_names_reset() { batch_count = 0; }

int16_t open_received_file(const uint8_t* header, int size, bool replace)
{
    TransferSession& s = transfer_session;
    s.byte_count = 0;
    s.file_date = 0;
    s.file_time = 0;
    ReceivedHeader h;
    bool accepted = parse_file_header(header, size, &h);
    if (h.has_fields) {
        s.byte_count = h.length;
        s.file_date = h.date;
        s.file_time = h.time;
        show_size_field(s.byte_count);
    }
    if (s.byte_count == 0) print_at(3, 17, "   Unknown", kValueColour);
    if (!accepted && !s.resume_allowed) {
        // YMODEM cannot skip a file: a name with nothing usable left still
        // gets one, so the batch goes on.
        text_copy(h.name, "_");
        accepted = true;
    }
    if (!accepted) return -2;
    set_received_name(h.name);
    show_file_name(received_name);

    char stored[kStoredNameSize];
    char dos_name[kDosNameSize];
    // The name itself is safe by now: a refusal here is the directory's (it
    // does not resolve), which no other name would mend.
    const int taken = file_received_name(received_path, false, stored, dos_name);
    if (taken < 0) return -1;
    if (taken == 0 || written_in_batch(stored)) return create_fresh();
    // A file of that name was there before: only the sender's word replaces
    // it, only a check that it is the start of the offer continues it.
    text_copy(received_name, stored);
    if (s.resume_allowed && replace) {
        // A directory or a read-only file by that name stays: the new file
        // goes beside it.
        show_file_name(received_name);
        const int handle = file_create(received_path, 0);
        return handle == -1 ? create_fresh() : received_file_opened(handle);
    }
    if (s.resume_allowed && s.byte_count != 0) {
        const int handle = file_open(received_path, 0);
        if (handle != -1) {
            const int32_t length = file_seek(handle, 0, 2);
            file_close(handle);
            if (length > 0 && static_cast<uint32_t>(length) <= s.byte_count) {
                existing_length = static_cast<uint32_t>(length);
                show_file_name(received_name);
                return kReceivedCheck;
            }
        }
    }
    return create_fresh();
}

uint32_t existing_received_length() { return existing_length; }

int16_t existing_received_crc(uint32_t* crc)
{
    const int handle = file_open(received_path, 0);
    if (handle == -1) return -1;
    uint32_t value = 0xFFFFFFFFu;
    uint32_t left = existing_length;
    int16_t result = 0;
    while (left > 0) {
        const int want = left < kTransferBufferSize ? static_cast<int>(left) : kTransferBufferSize;
        const int got = file_read(handle, want, transfer_buffer);
        if (got <= 0) {
            result = -1;
            break;
        }
        for (int i = 0; i < got; ++i) value = crc32_update(value, transfer_buffer[i]);
        left -= static_cast<uint32_t>(got);
    }
    file_close(handle);
    *crc = ~value;
    return result;
}

int16_t settle_received_file(bool same_start)
{
    TransferSession& s = transfer_session;
    if (!same_start) return create_fresh();
    if (existing_length == s.byte_count) {
        remember_name(received_name);
        return kReceivedWhole;
    }
    const int handle = file_open(received_path, 2);
    if (handle == -1 || file_seek(handle, 0, 2) != static_cast<int32_t>(existing_length)) {
        if (handle != -1) file_close(handle);
        return create_fresh();
    }
    window_title(60, "RESUMED");
    return received_file_opened(handle);
}

int16_t flush_received_buffer()
{
    TransferSession& s = transfer_session;
    const int waiting = s.buffer_pos;
    s.buffer_pos = 0;
    if (waiting <= 0) return 0;
    return file_write(s.file_handle, waiting, transfer_buffer) == waiting ? 0 : -1;
}

int16_t close_received_file()
{
    TransferSession& s = transfer_session;
    refresh_transfer_counters();
    if (s.file_handle == 0) return 0;
    const int16_t written = flush_received_buffer();
    if (s.file_date != 0 || s.file_time != 0) file_set_time(s.file_handle, s.file_date, s.file_time);
    if (file_close(s.file_handle) != 0) return -1;
    s.file_handle = 0;
    return written == 0 ? 0 : -2;
}

int16_t store_received_block(int count)
{
    TransferSession& s = transfer_session;
    s.buffer_pos += count;
    int16_t result = 0;
    if (s.buffer_pos > kReceiveWriteThreshold) result = flush_received_buffer();
    refresh_transfer_counters();
    return result;
}

int build_file_header(uint8_t* destination, int capacity)
{
    const TransferSession& s = transfer_session;
    char digits[11];
    const char* number = format_u32_right(digits, s.send_file_info.size);
    char octal[12];
    const char* octal_end = format_unix_time(s.send_file_info.date, s.send_file_info.time, octal);
    const int fields = text_length(number) + 1 + static_cast<int>(octal_end - octal) + 3;

    // The long name when it has room; a DOS name as DOS gives it (upper case)
    // goes in lower case.
    char long_name[kStoredNameSize];
    const char* name = s.path + s.name_part;
    if (file_host_name(s.path, long_name, kStoredNameSize) == 0 && text_length(long_name) + fields <= capacity)
        name = long_name;
    bool all_upper = true;
    for (const char* n = name; *n != 0; ++n)
        if (*n >= 'a' && *n <= 'z') all_upper = false;
    uint8_t* p = destination;
    for (const char* n = name; *n != 0; ++n)
        *p++ = static_cast<uint8_t>(all_upper && *n >= 'A' && *n <= 'Z' ? *n - 'A' + 'a' : *n);
    *p++ = 0;
    while (*number != 0) *p++ = static_cast<uint8_t>(*number++);
    *p++ = ' ';
    for (const char* o = octal; o < octal_end; ++o) *p++ = static_cast<uint8_t>(*o);
    *p++ = 0;
    *p++ = 0;
    return static_cast<int>(p - destination);
}

int fill_send_buffer()
{
    TransferSession& s = transfer_session;
    uint32_t offset;
    if (s.file_position >= s.buffer_file_offset && s.file_position - s.buffer_file_offset < kSendBufferWindow) {
        offset = s.file_position - s.buffer_file_offset;
    } else {
        int got = -1;
        if (file_seek(s.file_handle, static_cast<int32_t>(s.file_position), 0) >= 0)
            got = file_read(s.file_handle, kSendBufferWindow, transfer_buffer);
        s.buffer_fill = static_cast<uint16_t>(got < 0 ? 0 : got);
        s.buffer_file_offset = s.file_position;
        offset = 0;
    }
    s.buffer_pos = static_cast<int>(offset);
    const int available = s.buffer_fill > offset ? static_cast<int>(s.buffer_fill - offset) : 0;
    return available < s.block_size ? available : s.block_size;
}

void parse_header_fields(const uint8_t* text, const uint8_t* end, uint32_t* length, uint16_t* date,
                         uint16_t* time)
{
    uint32_t value = 0;
    while (text < end && *text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
    *length = value;
    if (text < end) ++text;   // the separator, whatever it is
    parse_unix_time(text, end, date, time);
}

void parse_unix_time(const uint8_t* text, const uint8_t* end, uint16_t* date, uint16_t* time)
{
    uint32_t value = 0;
    while (text < end && *text >= '0' && *text <= '7') value = value * 8 + static_cast<uint32_t>(*text++ - '0');
    *date = 0;
    *time = 0;
    // A DOS date cannot hold a time before 1980: such a file keeps the date
    // the disk gives it.
    if (value < kEpoch1980) return;
    value -= kEpoch1980;
    const uint32_t seconds = value % 60, minutes = (value / 60) % 60, hours = (value / 3600) % 24;
    uint32_t days = value / 86400;
    uint32_t year = 0;
    for (;;) {
        const uint32_t in_year = year % 4 == 0 ? 366 : 365;
        if (days < in_year) break;
        days -= in_year;
        ++year;
    }
    if (year > kLastDosYear) return;
    uint32_t month = 0;
    for (; month < 11; ++month) {
        const uint32_t in_month = kDaysInMonth[month] + (month == 1 && year % 4 == 0 ? 1u : 0u);
        if (days < in_month) break;
        days -= in_month;
    }
    *date = static_cast<uint16_t>(year * 512 + (month + 1) * 32 + days + 1);
    *time = static_cast<uint16_t>(hours * 2048 + minutes * 32 + seconds / 2);
}

char* format_unix_time(uint16_t date, uint16_t time, char* out)
{
    const uint32_t year = date >> 9;
    uint32_t month = (date >> 5) & 0x0F;
    uint32_t day = date & 0x1F;
    // Fields a valid DOS date never holds are taken at their nearest valid value.
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    if (day < 1) day = 1;
    uint32_t leap_days = year / 4 + 1;
    if (year % 4 == 0 && month <= 2) --leap_days;
    const uint32_t days = year * 365 + (day - 1) + kDaysBeforeMonth[month - 1] + leap_days;
    const uint32_t value = kEpoch1980 + (time >> 11) * 3600u + ((time >> 5) & 0x3F) * 60u + 2u * (time & 0x1F) +
                           days * 86400u;
    char reversed[11];
    int n = 0;
    uint32_t v = value;
    do {
        reversed[n++] = static_cast<char>('0' + (v & 7));
        v >>= 3;
    } while (v != 0);
    char* p = out;
    while (n > 0) *p++ = reversed[--n];
    *p = 0;
    return p;
}

int open_batch_send_file()
{
    TransferSession& s = transfer_session;
    text_copy(s.path + s.name_part, s.send_file_info.name);
    char long_name[kStoredNameSize];
    show_file_name(file_host_name(s.path, long_name, kStoredNameSize) == 0 ? long_name : s.path + s.name_part);
    show_size_field(s.send_file_info.size);
    return file_open(s.path, 0);
}
