// DOS names (dos_names.cpp): the rules by which the DOS view names, matches
// and makes file names, with no file system behind them. dosfs.cpp applies
// them to real directories.
//
// A DOS name is 8.3: a base of 1-8 characters, optionally "." and an
// extension of 1-3, from the DOS set of name characters (ASCII only: host
// names are UTF-8, and a byte above 127 would show as a different glyph in
// code page 437). Case does not count; the view shows names in upper case.
//
// A host name that is not 8.3 is shown under an alias BASE~N.EXT: the
// characters of its name that survive (dos_alias_clean), the base cut to
// leave room for "~N", the extension to 3. A DosAliasMaker hands aliases out
// for one directory: N counts up from 1 per stem and extension, past every
// name already taken, and the stem gives up a character each time N needs
// another digit (~9, then ~10). It remembers the next N per stem, so each
// taken name is passed over at most once: n names cost n log n, not n squared.
//
// A pattern matches in FCB form: name and extension are compared separately,
// each blank-padded; "*" fills the rest of its part with "?" (what follows it
// in that part is ignored), "?" matches one character or the blank after a
// shorter part.
//
//   dos_upper(c), dos_upper_text(s)   ASCII letters in upper case, the rest as they are.
//   dos_equal_nocase(a, b)            the same name but for the case of ASCII letters.
//   dos_name_char(c)                  c may stand in a DOS name.
//   dos_valid_83(name)                name is a valid 8.3 DOS name, in any case.
//   dos_alias_clean(s)                what of s goes into an alias: spaces and dots
//                                     dropped, other characters DOS refuses (and each
//                                     non-ASCII character) as "_", in upper case.
//   dos_creatable_name(name)          a last component may be created as it stands.
//   dos_to_fcb(name, out)             the 11-character FCB form of a name or pattern.
//   dos_fcb_match(pattern, name)      a DOS name matches a pattern in FCB form.
//   dos_has_wildcards(s)              s holds "*" or "?".
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The host's limit on one name, in bytes.
constexpr size_t kHostNameMax = 255;

char        dos_upper(char c);
std::string dos_upper_text(const std::string& s);
bool        dos_equal_nocase(const std::string& a, const std::string& b);
bool        dos_name_char(char c);
bool        dos_valid_83(const std::string& name);
std::string dos_alias_clean(const std::string& s);

// Not empty, not "." or "..", no dot-name, no control byte, no DOS wildcard
// (a name holding one could not be told from a pattern), at most kHostNameMax
// bytes. A long name is the file's real name; the view lists it under its alias.
bool dos_creatable_name(const std::string& name);

// The FCB form: 8 + 3 characters, blank-padded, upper case; "." and ".." keep
// their form. Characters past 8 (or 3) are ignored, as DOS parses a
// file-control block.
void dos_to_fcb(const std::string& name, char out[11]);
bool dos_fcb_match(const char pattern[11], const std::string& dos_name);
bool dos_has_wildcards(const std::string& s);

// Aliases for one directory. `taken` holds every DOS name already given
// (upper case); each alias made joins it.
struct DosAliasMaker {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> next_n;   // stem "|" extension -> next N to try

    // The alias of a host name (".config": all base, CONFIG~1).
    std::string make(const std::string& host);
    // The first free BASE~N.EXT of a base and extension already clean;
    // "" after a million of one stem (the name stays unreachable).
    std::string make(const std::string& base, const std::string& ext);
};
