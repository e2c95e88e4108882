// The DOS file services of platform.h over POSIX, shared by the host and the
// simulator. See dosfs.h for the view of the file system they give.
#include "platform/dosfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// DOS gives a program 20 handles, five of them taken by the standard devices;
// numbering from 5 keeps 0 free, which callers use for "no file".
constexpr int kMaxHandles = 15;
constexpr int kFirstHandle = 5;

struct Handle {
    int     fd = -1;
    bool    time_set = false;   // a date was set: it is put back at close, after the last write
    int64_t mtime = 0;
};

Handle handles[kMaxHandles];

int64_t fail_after = -1;        // bytes still writable before the disk is "full"; -1 no fault
int64_t free_bytes_override = -1;

// A service that fails by count: `before` calls still go through, then `times` fail.
struct CallFault {
    int before = -1;        // -1: no fault
    int times = 0;          // -1: for ever
};
CallFault read_fault, close_fault, create_fault;

bool call_fails(CallFault& f) {
    if (f.before < 0) return false;
    if (f.before > 0) {
        --f.before;
        return false;
    }
    if (f.times > 0 && --f.times == 0) f.before = -1;   // the last failure: the fault is spent
    return true;
}

void set_call_fault(CallFault& f, int calls, int times) {
    f = (calls < 0 || times == 0) ? CallFault{} : CallFault{calls, times < 0 ? -1 : times};
}
// A directory that can be read but not searched (no x permission): its names
// list, yet nothing in it can be looked at or entered. Root ignores the
// permission, so tests name the directory here instead.
bool  unsearchable_set = false;
dev_t unsearchable_dev = 0;
ino_t unsearchable_ino = 0;

// Current directory texts are 64 characters at most, as DOS keeps them.
constexpr size_t kCurrentDirectoryMax = 64;

struct Entry {
    std::string host;   // name on the host
    std::string dos;    // 8.3 name in upper case, or alias
    bool        dir = false;
    bool        hidden = false;   // a dot-name: never listed, reached only as a directory
};

// The one search in progress, as with one disk transfer area.
std::vector<PlatFindData> found_list;
size_t found_next = 0;

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool in_unsearchable(const std::string& path) {
    if (!unsearchable_set) return false;
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && st.st_dev == unsearchable_dev && st.st_ino == unsearchable_ino;
}

// stat(2), failing as it does for a name inside a directory without search permission.
int host_stat(const std::string& path, struct stat* st) {
    if (in_unsearchable(path)) {
        errno = EACCES;
        return -1;
    }
    return stat(path.c_str(), st);
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// DOS name characters (ASCII only: host names are UTF-8, and a byte above 127
// would show as a different glyph in code page 437).
bool name_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool valid_83(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base) if (!name_char(c)) return false;
    for (char c : ext) if (!name_char(c)) return false;
    return true;
}

std::string upper_text(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = upper(c);
    return r;
}

// The characters of a long name that survive into its alias: spaces and dots
// dropped, other characters DOS refuses (and each non-ASCII character) as "_".
std::string alias_clean(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if ((c & 0xC0) != 0x80) r += '_';   // one "_" per UTF-8 character
            continue;
        }
        if (c == ' ' || c == '.') continue;
        r += name_char(char(c)) ? upper(char(c)) : '_';
    }
    return r;
}

// Whether a last component may be created (or written) as it stands: not
// empty, not "." or "..", no dot-name, no control byte, no DOS wildcard (a
// name holding one could not be told from a pattern), at most 255 bytes (the
// host's limit). The long name is the file's real name; the DOS view lists it
// under its alias.
constexpr size_t kHostNameMax = 255;
bool creatable_name(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > kHostNameMax) return false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '*' || c == '?') return false;
    }
    return true;
}

bool entry_kind(const struct dirent* d, const std::string& dir, bool* is_dir) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return false;
    unsigned char type = d->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st;
        if (host_stat(dir + "/" + n, &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISREG(st.st_mode)) type = DT_REG;
        else return false;
    }
    if (type != DT_DIR && type != DT_REG) return false;
    *is_dir = type == DT_DIR;
    return true;
}

// Aliases BASE~N.EXT. Every alias of one stem (the base cut to leave room for
// "~N") and extension is handed out in rising N, so the next N to try is
// remembered per stem: each taken name is passed over at most once, and a
// directory of n long names costs n log n (the sort) rather than n squared.
struct AliasMaker {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> next_n;   // stem "|" extension -> next N to try

    std::string make(const std::string& host) {
        size_t dot = host.rfind('.');
        if (dot == 0) dot = std::string::npos;   // ".config": all name
        std::string base = alias_clean(dot == std::string::npos ? host : host.substr(0, dot));
        std::string ext = dot == std::string::npos ? std::string() : alias_clean(host.substr(dot + 1));
        if (base.empty()) base = "_";
        if (ext.size() > 3) ext.resize(3);
        return make(base, ext);
    }

    std::string make(const std::string& base, const std::string& ext) {
        int first = 1;   // smallest N with this many digits
        for (int digits = 1; digits <= 6; ++digits, first *= 10) {
            std::string stem = base.substr(0, size_t(8 - 1 - digits));
            std::string key = stem + "|" + ext;
            int& n = next_n[key];
            if (n < first) n = first;
            for (; n < first * 10; ++n) {
                std::string alias = stem + "~" + std::to_string(n);
                if (!ext.empty()) alias += "." + ext;
                if (taken.insert(alias).second) {
                    ++n;
                    return alias;
                }
            }
        }
        return std::string();   // a million aliases of one stem: the name stays unreachable
    }
};

// Reads a host directory and gives every entry its DOS name. Valid 8.3 names
// keep their upper-case form (the first of a case-only collision in sorted
// order); the rest get BASE~N.EXT with N counted up in sorted order past every
// name already taken. Dot-names come last, so they never move a listed alias.
// `aliases` false: only the 8.3 names (enough to look up a name without "~",
// which no alias can be).
bool read_table(const std::string& dir, std::vector<Entry>* table, AliasMaker* names = nullptr,
                bool aliases = true) {
    table->clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (const struct dirent* e = readdir(d)) {
        bool is_dir = false;
        if (!entry_kind(e, dir, &is_dir)) continue;
        table->push_back(Entry{e->d_name, std::string(), is_dir, e->d_name[0] == '.'});
    }
    closedir(d);
    std::sort(table->begin(), table->end(), [](const Entry& a, const Entry& b) {
        if (a.hidden != b.hidden) return b.hidden;
        return a.host < b.host;
    });
    AliasMaker local;
    AliasMaker& m = names ? *names : local;
    m.taken.reserve(table->size());
    for (Entry& e : *table) {
        if (e.hidden || !valid_83(e.host)) continue;
        std::string u = upper_text(e.host);
        if (m.taken.insert(u).second) e.dos = u;
    }
    if (!aliases) return true;
    for (Entry& e : *table)
        if (e.dos.empty()) e.dos = m.make(e.host);
    return true;
}

// The table that looking up `name` needs.
bool read_table_for(const std::string& dir, const std::string& name, std::vector<Entry>* table) {
    return read_table(dir, table, nullptr, name.find('~') != std::string::npos);
}

// The entry a DOS name (or the host's own name) stands for. Dot-names are
// found only where the caller allows them (a directory the user names).
const Entry* lookup(const std::vector<Entry>& table, const std::string& name, bool hidden_ok) {
    auto usable = [&](const Entry& e) { return hidden_ok || !e.hidden; };
    for (const Entry& e : table)
        if (usable(e) && e.host == name) return &e;
    const std::string u = upper_text(name);
    for (const Entry& e : table)
        if (usable(e) && !e.dos.empty() && e.dos == u) return &e;
    for (const Entry& e : table)
        if (usable(e) && equal_nocase(e.host, name)) return &e;
    return nullptr;
}

struct Split {
    bool ok = false;
    std::string dir;                 // host directory ("/..." or "." based)
    std::string last;                // final component as given ("" when the path ends there)
};

// Splits a DOS path into its host directory and the final component, resolving
// every directory component on the way. `allow_up`: ".." may appear. A
// directory component may be a dot-directory: only the user's own paths carry
// directories (a received name is reduced to its last component before it
// gets here, and that component is checked by the caller).
Split resolve_dir(const char* path, bool allow_up) {
    Split s;
    std::string p = path ? path : "";
    size_t i = 0;
    if (p.size() >= 2 && p[1] == ':') {
        if (upper(p[0]) != 'C') return s;
        i = 2;
    }
    std::string cur = ".";
    if (i < p.size() && is_sep(p[i])) cur = "";
    std::vector<std::string> comps;
    std::string c;
    for (; i <= p.size(); ++i) {
        if (i == p.size() || is_sep(p[i])) {
            if (!c.empty()) comps.push_back(c);
            c.clear();
        } else {
            c += p[i];
        }
    }
    bool trailing_sep = !p.empty() && is_sep(p.back());
    std::string last;
    if (!comps.empty() && !trailing_sep) {
        last = comps.back();
        comps.pop_back();
    }
    std::vector<Entry> table;
    for (const std::string& comp : comps) {
        if (comp == ".") continue;
        if (comp == "..") {
            if (!allow_up) return s;
            cur += "/..";
            continue;
        }
        std::string here = cur.empty() ? "/" : cur;
        // The host's own name needs no table: an exact name is what a lookup
        // finds first. It keeps a path through a big directory cheap.
        struct stat st;
        std::string direct = here == "/" ? "/" + comp : here + "/" + comp;
        if (comp.find_first_of("*?") == std::string::npos && host_stat(direct, &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            cur = direct;
            continue;
        }
        if (!read_table_for(here, comp, &table)) return s;
        const Entry* e = lookup(table, comp, true);
        if (!e || !e->dir) return s;
        cur = here == "/" ? "/" + e->host : here + "/" + e->host;
        if (host_stat(cur, &st) != 0) return s;   // listed, but not to be entered
    }
    s.ok = true;
    s.dir = cur.empty() ? "/" : cur;
    s.last = last;
    return s;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Host path of an existing regular file or directory named by a DOS path.
// "." and ".." as the last component name the directory itself. `hidden_ok`:
// the last component may be a dot-directory (a directory the user names).
bool resolve_existing(const char* path, bool allow_up, std::string* host, struct stat* st,
                      bool hidden_ok = false) {
    Split s = resolve_dir(path, allow_up);
    if (!s.ok) return false;
    if (s.last.empty() || s.last == ".") {
        *host = s.dir;
    } else if (s.last == "..") {
        if (!allow_up) return false;
        *host = join(s.dir, "..");
    } else {
        std::vector<Entry> table;
        if (!read_table_for(s.dir, s.last, &table)) return false;
        const Entry* e = lookup(table, s.last, hidden_ok);
        if (!e || (e->hidden && !e->dir)) return false;
        *host = join(s.dir, e->host);
    }
    if (host_stat(*host, st) != 0) return false;
    return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
}

// Where a name handed to create or to an open for writing lands: the host
// directory and the last component as given. False for "..", a dot-name, a
// name create refuses or a path that does not resolve.
bool resolve_for_writing(const char* path, std::string* dir, std::string* name) {
    Split s = resolve_dir(path, false);
    if (!s.ok || !creatable_name(s.last)) return false;
    *dir = s.dir;
    *name = s.last;
    return true;
}

Handle* handle_of(int h) {
    int i = h - kFirstHandle;
    if (i < 0 || i >= kMaxHandles || handles[i].fd < 0) return nullptr;
    return &handles[i];
}

int new_handle(int fd) {
    for (int i = 0; i < kMaxHandles; ++i) {
        if (handles[i].fd < 0) {
            handles[i] = Handle{fd, false, 0};
            return i + kFirstHandle;
        }
    }
    close(fd);
    return -1;
}

// FCB form of a name or pattern: 8 + 3 characters, blank-padded, upper case.
// In a pattern "*" fills the rest of its part with "?" and ends that part;
// characters past 8 (or 3) are ignored, as DOS parses a file-control block.
void to_fcb(const std::string& name, char out[11]) {
    std::memset(out, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return;
    }
    size_t i = 0;
    int n = 0;
    for (; i < name.size() && name[i] != '.'; ++i) {
        if (name[i] == '*') {
            while (n < 8) out[n++] = '?';
        } else if (n < 8) {
            out[n++] = upper(name[i]);
        }
    }
    if (i < name.size()) ++i;   // the dot
    n = 0;
    for (; i < name.size() && name[i] != '.'; ++i) {
        if (name[i] == '*') {
            while (n < 3) out[8 + n++] = '?';
        } else if (n < 3) {
            out[8 + n++] = upper(name[i]);
        }
    }
}

bool fcb_match(const char pattern[11], const std::string& dos_name) {
    char n[11];
    to_fcb(dos_name, n);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != n[i]) return false;
    return true;
}

bool has_wildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

void to_dos_time_tm(const struct tm& t, uint16_t* date, uint16_t* time_) {
    *date = uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time_ = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

bool fill_found(const std::string& host, const std::string& dos, bool dir, PlatFindData* f) {
    struct stat st;
    if (host_stat(host, &st) != 0) return false;
    std::memset(f, 0, sizeof *f);
    f->attribute = dir ? 0x10 : uint8_t(0x20 | (read_only(st) ? 0x01 : 0));
    f->size = dir ? 0 : (st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size));
    dosfs_to_dos_time(st.st_mtime, &f->date, &f->time);
    std::strncpy(f->name, dos.c_str(), 12);
    return true;
}

}  // namespace

// ---- hooks -------------------------------------------------------------------

void dosfs_reset() {
    for (Handle& h : handles) {
        if (h.fd >= 0) close(h.fd);
        h = Handle{};
    }
    found_list.clear();
    found_next = 0;
    fail_after = -1;
    free_bytes_override = -1;
    read_fault = close_fault = create_fault = CallFault{};
    unsearchable_set = false;
}

void dosfs_fail_after(int64_t bytes) { fail_after = bytes < 0 ? -1 : bytes; }

void dosfs_fail_read_after(int calls, int times) { set_call_fault(read_fault, calls, times); }
void dosfs_fail_close_after(int calls, int times) { set_call_fault(close_fault, calls, times); }
void dosfs_fail_create_after(int calls, int times) { set_call_fault(create_fault, calls, times); }

bool dosfs_make_unwritable(const char* dos_path) {
    std::string host;
    struct stat st;
    if (!resolve_existing(dos_path, true, &host, &st)) return false;
    return chmod(host.c_str(), st.st_mode & 07555) == 0;
}

bool dosfs_make_unsearchable(const char* dos_path) {
    unsearchable_set = false;
    if (!dos_path) return true;
    std::string host;
    struct stat st;
    if (!resolve_existing(dos_path, true, &host, &st, true) || !S_ISDIR(st.st_mode)) return false;
    unsearchable_dev = st.st_dev;
    unsearchable_ino = st.st_ino;
    unsearchable_set = true;
    return true;
}

void dosfs_set_free_bytes(int64_t bytes) { free_bytes_override = bytes; }

int dosfs_open_handles() {
    int n = 0;
    for (const Handle& h : handles) n += h.fd >= 0;
    return n;
}

bool dosfs_valid_name(const char* name) { return name && valid_83(name); }

void dosfs_to_dos_time(int64_t unix_seconds, uint16_t* dos_date, uint16_t* dos_time) {
    constexpr int64_t kMin = 315532800;     // 1980-01-01 00:00:00 UTC
    constexpr int64_t kMax = 4354819198;    // 2107-12-31 23:59:58 UTC
    int64_t s = std::clamp<int64_t>(unix_seconds, kMin, kMax);
    time_t t = time_t(s);
    struct tm tm_utc;
    gmtime_r(&t, &tm_utc);
    to_dos_time_tm(tm_utc, dos_date, dos_time);
}

int64_t dosfs_from_dos_time(uint16_t dos_date, uint16_t dos_time) {
    struct tm t = {};
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = ((dos_date >> 5) & 15) - 1;
    t.tm_mday = dos_date & 31;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 63;
    t.tm_sec = (dos_time & 31) * 2;
    // timegm normalises fields out of range (month 0, day 0) as a date would.
    return int64_t(timegm(&t));
}

// ---- file services -------------------------------------------------------------

int plat_file_create(const char* path, int attribute) {
    if (call_fails(create_fault)) return -1;
    std::string dir, name;
    if (!resolve_for_writing(path, &dir, &name)) return -1;
    struct stat dst;
    if (host_stat(dir, &dst) != 0 || read_only(dst)) return -1;
    std::vector<Entry> table;
    if (!read_table_for(dir, name, &table)) return -1;
    const Entry* e = lookup(table, name, false);
    int fd;
    if (e) {
        // An existing file is truncated; a directory or a read-only file refuses.
        std::string host = join(dir, e->host);
        struct stat st;
        if (e->dir || host_stat(host, &st) != 0 || read_only(st)) return -1;
        fd = open(host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    } else {
        mode_t mode = (attribute & 0x01) ? 0444 : 0666;
        fd = open(join(dir, name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }
    if (fd < 0) return -1;
    return new_handle(fd);
}

int plat_file_open(const char* path, int mode) {
    if (mode < 0 || mode > 2) return -1;
    std::string host;
    struct stat st;
    if (mode == 0) {
        if (!resolve_existing(path, true, &host, &st)) return -1;
    } else {
        // Writing reaches the entry create would replace: by its DOS name
        // (alias included) or by its own long name.
        std::string dir, name;
        if (!resolve_for_writing(path, &dir, &name)) return -1;
        std::vector<Entry> table;
        if (!read_table_for(dir, name, &table)) return -1;
        const Entry* e = lookup(table, name, false);
        if (!e) return -1;
        host = join(dir, e->host);
        if (host_stat(host, &st) != 0 || read_only(st)) return -1;
    }
    if (!S_ISREG(st.st_mode)) return -1;
    static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = open(host.c_str(), kFlags[mode] | O_CLOEXEC);
    if (fd < 0) return -1;
    return new_handle(fd);
}

int plat_received_name(const char* path, bool fresh, char* stored, char* dos_name) {
    stored[0] = 0;
    dos_name[0] = 0;
    std::string dir, name;
    if (!resolve_for_writing(path, &dir, &name)) return -1;
    std::vector<Entry> table;
    AliasMaker names;
    if (!read_table(dir, &table, &names)) return -1;
    const Entry* e = lookup(table, name, false);
    if (e && !fresh) {
        std::memcpy(stored, e->host.c_str(), e->host.size() + 1);
        std::memcpy(dos_name, e->dos.c_str(), e->dos.size() + 1);
        return 1;
    }
    if (e) {
        // A variant that is no name in the directory at all, hidden ones
        // included, so that no alias moves when it is created. A DOS name
        // gives way to a free alias-like name (NOTES~1.TXT); a long one keeps
        // its length: BASE~N.EXT, N the first free.
        size_t dot = name.rfind('.');
        if (valid_83(name)) {
            name = upper_text(name);   // as the aliases it must differ from
            dot = name.find('.');
            name = names.make(name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1));
        } else {
            const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
            std::string base = name.substr(0, dot);
            std::string candidate;
            for (int n = 1; candidate.empty() && n < 1000000; ++n) {
                const std::string mark = "~" + std::to_string(n);
                std::string b = base;
                if (b.size() + mark.size() + ext.size() > kHostNameMax) {
                    b.resize(kHostNameMax - mark.size() - ext.size());
                    // Not in the middle of a UTF-8 character.
                    while (!b.empty() && (static_cast<unsigned char>(b.back()) & 0xC0) == 0x80) b.pop_back();
                    if (!b.empty() && static_cast<unsigned char>(b.back()) >= 0xC0) b.pop_back();
                }
                const std::string c = b + mark + ext;
                if (lookup(table, c, true) == nullptr && !names.taken.count(upper_text(c))) candidate = c;
            }
            name = candidate;
        }
        if (name.empty()) return -1;
    }
    std::memcpy(stored, name.c_str(), name.size() + 1);
    return 0;
}

int plat_host_name(const char* path, char* name, int size) {
    name[0] = 0;
    std::string host;
    struct stat st;
    if (!resolve_existing(path, true, &host, &st) || !S_ISREG(st.st_mode)) return -1;
    const std::string last = host.substr(host.rfind('/') + 1);
    if (last.size() + 1 > size_t(size)) return -1;
    std::memcpy(name, last.c_str(), last.size() + 1);
    return 0;
}

int plat_file_close(int handle) {
    Handle* h = handle_of(handle);
    if (!h) return -1;
    if (h->time_set) {
        struct timespec ts[2];
        ts[0].tv_sec = 0; ts[0].tv_nsec = UTIME_OMIT;
        ts[1].tv_sec = time_t(h->mtime); ts[1].tv_nsec = 0;
        futimens(h->fd, ts);
    }
    int r = close(h->fd);
    *h = Handle{};
    if (call_fails(close_fault)) return -1;
    return r == 0 ? 0 : -1;
}

int plat_file_read(int handle, int count, void* buffer) {
    Handle* h = handle_of(handle);
    if (!h || count < 0) return -1;
    if (call_fails(read_fault)) return -1;
    int done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = read(h->fd, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += int(n);
    }
    return done;
}

int plat_file_write(int handle, int count, const void* buffer) {
    Handle* h = handle_of(handle);
    if (!h || count < 0) return -1;
    if (count == 0) {
        off_t pos = lseek(h->fd, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(h->fd, pos) != 0) return -1;
        return 0;
    }
    int allowed = count;
    if (fail_after >= 0 && fail_after < allowed) allowed = int(fail_after);
    int done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < allowed) {
        ssize_t n = write(h->fd, p + done, size_t(allowed - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A full disk is a short count, as DOS reports it; other errors fail.
            if (done > 0 || errno == ENOSPC) break;
            return -1;
        }
        done += int(n);
    }
    if (fail_after >= 0) fail_after -= done;
    return done;
}

int32_t plat_file_seek(int handle, int32_t offset, int origin) {
    Handle* h = handle_of(handle);
    if (!h || origin < 0 || origin > 2) return -1;
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t pos = lseek(h->fd, off_t(offset), kWhence[origin]);
    if (pos < 0 || pos > 0x7FFFFFFF) return -1;
    return int32_t(pos);
}

int plat_file_set_time(int handle, uint16_t dos_date, uint16_t dos_time) {
    Handle* h = handle_of(handle);
    if (!h) return -1;
    h->time_set = true;
    h->mtime = dosfs_from_dos_time(dos_date, dos_time);
    struct timespec ts[2];
    ts[0].tv_sec = 0; ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = time_t(h->mtime); ts[1].tv_nsec = 0;
    return futimens(h->fd, ts) == 0 ? 0 : -1;
}

int dosfs_file_time(int handle, uint16_t* dos_date, uint16_t* dos_time) {
    Handle* h = handle_of(handle);
    if (!h) return -1;
    struct stat st;
    if (fstat(h->fd, &st) != 0) return -1;
    dosfs_to_dos_time(h->time_set ? h->mtime : int64_t(st.st_mtime), dos_date, dos_time);
    return 0;
}

// ---- drives and directories ----------------------------------------------------

char plat_current_drive() { return 'C'; }

// There is only drive C; DOS ignores a select of a drive that is not there.
void plat_select_drive(char) {}

int plat_current_directory(char* buffer) {
    buffer[0] = 0;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    // Each component by its DOS name in its parent (the alias of a long one,
    // dot-directories included), so the text leads back to this directory.
    std::string out = "\\";
    std::string dir = "/";
    std::vector<Entry> table;
    for (const char* p = cwd; *p;) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* q = p;
        while (*q && *q != '/') ++q;
        std::string comp(p, size_t(q - p));
        if (!read_table(dir, &table)) return -1;
        std::string dos;
        for (const Entry& e : table)
            if (e.host == comp) dos = e.dos;
        if (dos.empty()) return -1;
        if (out.size() > 1) out += '\\';
        out += dos;
        // A cut text could name another directory: none rather than a wrong one.
        if (out.size() > kCurrentDirectoryMax) return -1;
        dir = join(dir, comp);
        p = q;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
}

int plat_change_directory(const char* path) {
    if (!path || !*path) return 3;
    std::string host;
    struct stat st;
    if (!resolve_existing(path, true, &host, &st, true) || !S_ISDIR(st.st_mode)) return 3;
    if (unsearchable_set && st.st_dev == unsearchable_dev && st.st_ino == unsearchable_ino) return 3;
    if (chdir(host.c_str()) != 0) return 3;
    return 0;
}

uint64_t plat_disk_free_bytes(int drive) {
    if (drive != 0 && drive != 3) return 0;
    if (free_bytes_override >= 0) return uint64_t(free_bytes_override);
    struct statvfs v;
    if (statvfs(".", &v) != 0) return 0;
    return uint64_t(v.f_bavail) * v.f_frsize;
}

// ---- find first / next ---------------------------------------------------------

int plat_find_first(const char* pattern, int attributes, PlatFindData* found) {
    found_list.clear();
    found_next = 0;
    Split s = resolve_dir(pattern, true);
    if (!s.ok) return 3;
    if (s.last.empty()) return 3;
    if (s.last[0] == '.' && s.last != "." && s.last != "..") return 18;
    std::vector<Entry> table;
    if (!read_table(s.dir, &table)) return 3;
    // Readable but not searchable: the names are there, nothing about them is.
    struct stat self;
    if (host_stat(join(s.dir, "."), &self) != 0) return 3;
    char fcb[11];
    to_fcb(s.last, fcb);
    bool exact = !has_wildcards(s.last);
    bool want_dirs = (attributes & 0x10) != 0;
    // "." and ".." exist in every directory but the root, listed first as DOS does.
    struct stat root, here;
    bool is_root = stat("/", &root) == 0 && host_stat(s.dir, &here) == 0 &&
                   root.st_dev == here.st_dev && root.st_ino == here.st_ino;
    if (want_dirs && !is_root) {
        for (const char* dot : {".", ".."}) {
            PlatFindData f;
            if (fcb_match(fcb, dot) && fill_found(join(s.dir, dot), dot, true, &f))
                found_list.push_back(f);
        }
    }
    std::vector<const Entry*> hits;
    for (const Entry& e : table) {
        if (e.hidden || (e.dir && !want_dirs)) continue;
        if (fcb_match(fcb, e.dos) || (exact && equal_nocase(e.host, s.last))) hits.push_back(&e);
    }
    std::sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) { return a->dos < b->dos; });
    for (const Entry* e : hits) {
        PlatFindData f;
        if (fill_found(join(s.dir, e->host), e->dos, e->dir, &f)) found_list.push_back(f);
    }
    if (found_list.empty()) return 18;
    *found = found_list[0];
    found_next = 1;
    return 0;
}

bool plat_find_next(PlatFindData* found) {
    if (found_next >= found_list.size()) return false;
    *found = found_list[found_next++];
    return true;
}
