// The DOS file services of platform.h over POSIX, shared by the host and the
// simulator. See dosfs.h for the view of the file system they give.
#include "platform/dosfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos_names.h"
#include "platform/platform.h"

// Null in the program; the simulator's faults set it until dosfs_reset.
const DosFsHooks* dosfs_hooks = nullptr;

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

// The directory a host path names an entry of.
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// stat(2), failing as it does for a name inside a directory without search permission.
int host_stat(const std::string& path, struct stat* st) {
    if (dosfs_hooks && dosfs_hooks->unsearchable(parent_of(path))) {
        errno = EACCES;
        return -1;
    }
    return stat(path.c_str(), st);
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

// Reads a host directory and gives every entry its DOS name. Valid 8.3 names
// keep their upper-case form (the first of a case-only collision in sorted
// order); the rest get BASE~N.EXT with N counted up in sorted order past every
// name already taken. Dot-names come last, so they never move a listed alias.
// `aliases` false: only the 8.3 names (enough to look up a name without "~",
// which no alias can be).
bool read_table(const std::string& dir, std::vector<Entry>* table, DosAliasMaker* names = nullptr,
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
    DosAliasMaker local;
    DosAliasMaker& m = names ? *names : local;
    m.taken.reserve(table->size());
    for (Entry& e : *table) {
        if (e.hidden || !dos_valid_83(e.host)) continue;
        std::string u = dos_upper_text(e.host);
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
    const std::string u = dos_upper_text(name);
    for (const Entry& e : table)
        if (usable(e) && !e.dos.empty() && e.dos == u) return &e;
    for (const Entry& e : table)
        if (usable(e) && dos_equal_nocase(e.host, name)) return &e;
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
        if (dos_upper(p[0]) != 'C') return s;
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
    if (!s.ok || !dos_creatable_name(s.last)) return false;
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

// ---- state for tests -----------------------------------------------------------

void dosfs_reset() {
    for (Handle& h : handles) {
        if (h.fd >= 0) close(h.fd);
        h = Handle{};
    }
    found_list.clear();
    found_next = 0;
    dosfs_hooks = nullptr;
}

bool dosfs_resolve(const char* dos_path, bool dot_directory_ok, std::string* host, struct stat* st) {
    return resolve_existing(dos_path, true, host, st, dot_directory_ok);
}

int dosfs_open_handles() {
    int n = 0;
    for (const Handle& h : handles) n += h.fd >= 0;
    return n;
}

// ---- names and dates -----------------------------------------------------------

bool dosfs_valid_name(const char* name) { return name && dos_valid_83(name); }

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
    if (dosfs_hooks && dosfs_hooks->create_fails()) return -1;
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
    DosAliasMaker names;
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
        if (dos_valid_83(name)) {
            name = dos_upper_text(name);   // as the aliases it must differ from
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
                if (lookup(table, c, true) == nullptr && !names.taken.count(dos_upper_text(c))) candidate = c;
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
    if (dosfs_hooks && dosfs_hooks->close_fails()) return -1;
    return r == 0 ? 0 : -1;
}

int plat_file_read(int handle, int count, void* buffer) {
    Handle* h = handle_of(handle);
    if (!h || count < 0) return -1;
    if (dosfs_hooks && dosfs_hooks->read_fails()) return -1;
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
    const int allowed = dosfs_hooks ? dosfs_hooks->write_room(count) : count;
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
    if (dosfs_hooks) dosfs_hooks->written(done);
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
    if (dosfs_hooks && dosfs_hooks->unsearchable(host)) return 3;
    if (chdir(host.c_str()) != 0) return 3;
    return 0;
}

uint64_t plat_disk_free_bytes(int drive) {
    if (drive != 0 && drive != 3) return 0;
    const int64_t given = dosfs_hooks ? dosfs_hooks->free_bytes() : -1;
    if (given >= 0) return uint64_t(given);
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
    dos_to_fcb(s.last, fcb);
    bool exact = !dos_has_wildcards(s.last);
    bool want_dirs = (attributes & 0x10) != 0;
    // "." and ".." exist in every directory but the root, listed first as DOS does.
    struct stat root, here;
    bool is_root = stat("/", &root) == 0 && host_stat(s.dir, &here) == 0 &&
                   root.st_dev == here.st_dev && root.st_ino == here.st_ino;
    if (want_dirs && !is_root) {
        for (const char* dot : {".", ".."}) {
            PlatFindData f;
            if (dos_fcb_match(fcb, dot) && fill_found(join(s.dir, dot), dot, true, &f))
                found_list.push_back(f);
        }
    }
    std::vector<const Entry*> hits;
    for (const Entry& e : table) {
        if (e.hidden || (e.dir && !want_dirs)) continue;
        if (dos_fcb_match(fcb, e.dos) || (exact && dos_equal_nocase(e.host, s.last))) hits.push_back(&e);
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
