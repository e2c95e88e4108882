// The DOS file services' faults: their state, and the hooks the services
// consult through dosfs_hooks. See sim_dosfs.h.
#include "sim/sim_dosfs.h"

#include <string>

#include <sys/stat.h>

#include "platform/dosfs.h"

namespace {

// A service that fails by count: `before` calls still go through, then `times` fail.
struct CallFault {
    int before = -1;        // -1: no fault
    int times = 0;          // -1: for ever
};

struct Faults {
    int64_t   fail_after = -1;          // bytes still writable before the disk is "full"; -1 no fault
    int64_t   free_bytes = -1;          // -1: the real figure
    CallFault read, close, create;
    // A directory that can be read but not searched (no x permission): its
    // names list, yet nothing in it can be looked at or entered. Root ignores
    // the permission, so tests name the directory here instead.
    bool  unsearchable_set = false;
    dev_t unsearchable_dev = 0;
    ino_t unsearchable_ino = 0;
};

Faults faults;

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

int write_room(int count) {
    return faults.fail_after >= 0 && faults.fail_after < count ? int(faults.fail_after) : count;
}

void written(int bytes) {
    if (faults.fail_after >= 0) faults.fail_after -= bytes;
}

bool unsearchable(const std::string& dir) {
    if (!faults.unsearchable_set) return false;
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && st.st_dev == faults.unsearchable_dev &&
           st.st_ino == faults.unsearchable_ino;
}

constexpr DosFsHooks kHooks = {
    [] { return call_fails(faults.read); },
    [] { return call_fails(faults.close); },
    [] { return call_fails(faults.create); },
    write_room,
    written,
    unsearchable,
    [] { return faults.free_bytes; },
};

// The faults in force. Hooking them in afresh starts them clear: dosfs_reset
// unhooked them, and nothing set before it may come back.
Faults& in_force() {
    if (dosfs_hooks != &kHooks) {
        faults = Faults{};
        dosfs_hooks = &kHooks;
    }
    return faults;
}

}  // namespace

void dosfs_fail_after(int64_t bytes) { in_force().fail_after = bytes < 0 ? -1 : bytes; }

void dosfs_fail_read_after(int calls, int times) { set_call_fault(in_force().read, calls, times); }
void dosfs_fail_close_after(int calls, int times) { set_call_fault(in_force().close, calls, times); }
void dosfs_fail_create_after(int calls, int times) { set_call_fault(in_force().create, calls, times); }

bool dosfs_make_unwritable(const char* dos_path) {
    std::string host;
    struct stat st;
    if (!dosfs_resolve(dos_path, false, &host, &st)) return false;
    return chmod(host.c_str(), st.st_mode & 07555) == 0;
}

bool dosfs_make_unsearchable(const char* dos_path) {
    in_force().unsearchable_set = false;
    if (!dos_path) return true;
    std::string host;
    struct stat st;
    if (!dosfs_resolve(dos_path, true, &host, &st) || !S_ISDIR(st.st_mode)) return false;
    faults.unsearchable_dev = st.st_dev;
    faults.unsearchable_ino = st.st_ino;
    faults.unsearchable_set = true;
    return true;
}

void dosfs_set_free_bytes(int64_t bytes) { in_force().free_bytes = bytes; }
