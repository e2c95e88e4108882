// DOS names: 8.3 names, aliases and FCB patterns. See dos_names.h.
#include "platform/dos_names.h"

#include <cstring>

// Turns host names into DOS ones: tests whether a name is already 8.3, builds the blank-padded
// form patterns are compared in, and makes BASE~N.EXT aliases. An alias starts from the cleaned
// parts of the host name, then a counter kept per stem and extension finds a number whose result
// is not in the taken set. Case folding touches ASCII only and ignores the locale.
char dos_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string dos_upper_text(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = dos_upper(c);
    return r;
}

bool dos_equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (dos_upper(a[i]) != dos_upper(b[i])) return false;
    return true;
}

bool dos_name_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero, so a NUL byte must be excluded separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool dos_valid_83(const std::string& name) {
    // Splitting at the first dot leaves a second one in the extension, where dos_name_char refuses
    // it: A.B.C fails.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base) if (!dos_name_char(c)) return false;
    for (char c : ext) if (!dos_name_char(c)) return false;
    return true;
}

std::string dos_alias_clean(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if ((c & 0xC0) != 0x80) r += '_';   // one "_" per UTF-8 character
            continue;
        }
        if (c == ' ' || c == '.') continue;
        r += dos_name_char(char(c)) ? dos_upper(char(c)) : '_';
    }
    return r;
}

bool dos_creatable_name(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > kHostNameMax) return false;
    for (char ch : name) {
        // Where char is signed, UTF-8 bytes would be negative and fail the control-byte test
        // below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '*' || c == '?') return false;
    }
    return true;
}

void dos_to_fcb(const std::string& name, char out[11]) {
    std::memset(out, ' ', 11);
    // The split below would stop at the leading dot and leave both names all blank.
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
            out[n++] = dos_upper(name[i]);
        }
    }
    if (i < name.size()) ++i;   // the dot
    n = 0;
    for (; i < name.size() && name[i] != '.'; ++i) {
        if (name[i] == '*') {
            while (n < 3) out[8 + n++] = '?';
        } else if (n < 3) {
            out[8 + n++] = dos_upper(name[i]);
        }
    }
}

bool dos_fcb_match(const char pattern[11], const std::string& dos_name) {
    char n[11];
    dos_to_fcb(dos_name, n);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != n[i]) return false;
    return true;
}

bool dos_has_wildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

std::string DosAliasMaker::make(const std::string& host) {
    // The last dot splits here, and cleaning drops earlier ones: archive.tar.gz becomes
    // ARCHIV~1.GZ.
    size_t dot = host.rfind('.');
    if (dot == 0) dot = std::string::npos;   // ".config": all name
    std::string base = dos_alias_clean(dot == std::string::npos ? host : host.substr(0, dot));
    std::string ext = dot == std::string::npos ? std::string() : dos_alias_clean(host.substr(dot + 1));
    if (base.empty()) base = "_";
    if (ext.size() > 3) ext.resize(3);
    return make(base, ext);
}

std::string DosAliasMaker::make(const std::string& base, const std::string& ext) {
    int first = 1;   // smallest N with this many digits
    for (int digits = 1; digits <= 6; ++digits, first *= 10) {
        std::string stem = base.substr(0, size_t(8 - 1 - digits));
        // Cleaned parts cannot contain "|", so different pairs never share a key.
        std::string key = stem + "|" + ext;
        int& n = next_n[key];
        // A new stem starts at 0 and is raised to 1, 10, 100; a short base keeps its stem and
        // count across digit lengths.
        if (n < first) n = first;
        for (; n < first * 10; ++n) {
            std::string alias = stem + "~" + std::to_string(n);
            if (!ext.empty()) alias += "." + ext;
            // The insert both tests and reserves the alias.
            if (taken.insert(alias).second) {
                ++n;
                return alias;
            }
        }
    }
    return std::string();
}
