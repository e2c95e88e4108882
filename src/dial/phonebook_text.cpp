// The dialing directory as text. See phonebook_text.h for the forms; the
// notes here say why.
#include "dial/phonebook_text.h"

#include "base/text.h"
#include "platform/hayes.h"
#include "platform/utf8.h"
#include "setup/config_file.h"

namespace {

// Each limit is the field's size less one byte for the terminator, so the buffers below follow
// DialEntry. The fault texts spell out 25 and 30 themselves and do not follow.
constexpr int kNameMax = static_cast<int>(sizeof(DialEntry::name)) - 1;      // 25
constexpr int kNumberMax = static_cast<int>(sizeof(DialEntry::number)) - 1;  // 30
constexpr int kHostMax = 253;             // a DNS name; longer cannot fit a number anyway
constexpr int kUserMax = 64;
constexpr int kWhyMax = 48;

// The values are indexes into kLinks, kSchemeWords and the scheme table in make_number, and loops
// over 0-2 are cast back to Link, so these lists must keep one order. kTelnet must stay 0: a fresh
// Section is zeroed, and that makes Telnet the type of a board that names none.
enum class Link : uint8_t { kTelnet, kRaw, kSsh };

struct LinkRow {
    const char* word;       // ConnectionType, lower case
    const char* prefix;     // as the modem reads it; telnet needs none
    const char* shown;      // ConnectionType as written
    uint16_t    port;       // the modem's default for the scheme
};
constexpr LinkRow kLinks[] = {
    {"telnet", "", "Telnet", 23},
    {"raw", "raw://", "Raw", 23},
    {"ssh", "ssh://", "SSH", 22},
};
// Prefixes a plain list's address may carry.
constexpr const char* kSchemeWords[] = {"telnet://", "raw://", "ssh://"};

// One board while its lines are read: what each key said, -1 for a number
// that was not given.
struct Section {
    // Set by open_section and cleared by close_section, so closing twice places a board once.
    bool open;
    // Once set, the rest of the section is still read, but close_section reports the board instead
    // of placing it.
    bool bad;
    int  line;                          // where its header was
    char header[kNameMax + 1];          // the name as the header gives it
    char why[kWhyMax];                  // the first fault
    int  entry;                         // Entry= slot 0-44
    bool has_name, has_number;
    char name[kNameMax + 1];
    char number[kNumberMax + 1];
    // Sized for the whole field. How much of it really fits depends on the length of the text,
    // which is known when the section closes.
    uint8_t name_tail[sizeof(DialEntry::name)], number_tail[sizeof(DialEntry::number)];
    int  name_tail_len, number_tail_len;
    bool has_address;
    char address[kHostMax + 3];         // brackets of a v6 address included
    int  port;                          // 0: the scheme's own
    Link link;
    char user[kUserMax + 1];
    // Table indexes or 0/1 flags, not the values in the file. While one is -1, close_section
    // leaves what default_dial_entry set.
    int  rate, data, parity, stop, echo, linefeeds, protocol, bps_rate;
};

// The one import in progress, shared by the functions below. The order is book_import_start, then
// each line, then book_import_finish; counts and notes can be read afterwards, until the next
// start clears them.
struct BookState {
    BookCounts counts;
    int  line_number;
    bool in_sections;                   // a section has begun: no more plain lines
    Section s;
    char notes[kBookNotesMax][kBookNoteSize];
    // The notes form a ring: note_head is the oldest one waiting, and a new one goes note_count
    // places after it.
    int  note_head, note_count;
};
BookState book;

// ---- small text tools ----------------------------------------------------------------

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What a number from a list may hold: the modem's address forms and a phone
// number's dial characters. The dial string goes to whatever stands behind
// the port, a shell on an exec: line included, so no byte a shell or a modem
// acts on (; & | $ ` < > quotes, control bytes) comes in with a list.
bool dial_char(char c)
{
    // The scan stops at the terminator, so a zero byte, which an \x00 escape can produce, is not
    // found here and is refused like the other control bytes.
    constexpr char kOthers[] = " .-_:/@[],()*#+";
    if (alnum(c)) return true;
    for (const char* p = kOthers; *p != 0; ++p)
        if (c == *p) return true;
    return false;
}

// Case-blind equality of [text, text + length) and a word.
bool same_word(const char* text, int length, const char* word)
{
    int i = 0;
    for (; i < length && word[i] != 0; ++i)
        if (lower(text[i]) != lower(word[i])) return false;
    // Both must end together, or "tel" would pass for "telnet".
    return i == length && word[i] == 0;
}

// The text is a slice of a line with no terminator of its own, so the length is tested before each
// character is read.
bool starts_nocase(const char* text, int length, const char* word)
{
    int i = 0;
    for (; word[i] != 0; ++i)
        if (i >= length || lower(text[i]) != lower(word[i])) return false;
    return true;
}

void trim(const char*& text, int& length)
{
    while (length > 0 && blank(*text)) ++text, --length;
    while (length > 0 && blank(text[length - 1])) --length;
}

// A decimal of at most 5 digits in 1..high; -1 otherwise.
int read_number(const char* text, int length, int high)
{
    // Five digits keep n at 99999 or less, so the sum cannot overflow. Leading zeros count as
    // digits, so "000023" is refused.
    if (length == 0 || length > 5) return -1;
    int n = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        n = n * 10 + (text[i] - '0');
    }
    // Zero is refused along with values that are too high, which leaves 0 free to mean "no port
    // given" in the callers.
    return n >= 1 && n <= high ? n : -1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value with \xHH escapes into out (at most max bytes, no terminator);
// the length, or -1 when it does not fit.
int unescape(const char* text, int length, uint8_t* out, int max)
{
    int n = 0;
    for (int i = 0; i < length; ++i) {
        int c = static_cast<uint8_t>(text[i]);
        // An escape needs a lower-case x and two hex digits inside the text; anything less stays
        // as written. "\x41B" has length 5, so at i = 0 the digits at 2 and 3 are read, 'A' is
        // stored, i moves on to 'B', and the result is "AB".
        if (c == '\\' && i + 3 < length && text[i + 1] == 'x') {
            const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                c = hi * 16 + lo;
                i += 3;
            }
        }
        // Counted in decoded bytes, so a name of 25 characters fits even when its escapes make the
        // text four times as long.
        if (n >= max) return -1;
        out[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

// Hex pairs into out; the length, or -1.
int read_hex(const char* text, int length, uint8_t* out, int max)
{
    // An odd digit leaves half a byte, so it is refused. An empty text gives 0, a tail of no
    // bytes.
    if (length % 2 != 0 || length / 2 > max) return -1;
    for (int i = 0; i < length; i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return length / 2;
}

// The first word of a value text: " Ymodem (batch) " -> "Ymodem".
int first_word(const char* text, char* out, int max)
{
    while (*text == ' ') ++text;
    int n = 0;
    while (text[n] != 0 && text[n] != ' ' && n < max - 1) out[n] = text[n], ++n;
    out[n] = 0;
    return n;
}

// The index whose word is [text, text + length); -1 when none.
int word_index(const char* const* texts, int count, const char* text, int length)
{
    // Table texts are cut to 19 characters here, the same size word_of uses for the export, so the
    // words written are the words matched.
    char word[20];
    for (int i = 0; i < count; ++i) {
        first_word(texts[i], word, sizeof word);
        if (same_word(text, length, word)) return i;
    }
    return -1;
}

// ---- notes ------------------------------------------------------------------------

struct Out {
    // The next byte to write, where the terminator stands after each put.
    char* at;
    char* end;      // room for the terminator kept
    // Stays set once a character has been dropped. book_export_entry turns it into a failure; note
    // lets its text be cut.
    bool  full;
};

// Terminates the text after each call, so the buffer can be read at any point. As end lies one
// byte before the buffer's own end, the terminator still has a place when the text is full.
void put(Out& o, const char* text)
{
    for (; *text != 0; ++text) {
        if (o.at >= o.end) {
            o.full = true;
            break;
        }
        *o.at++ = *text;
    }
    *o.at = 0;
}

void put_byte(Out& o, char c)
{
    const char one[2] = {c, 0};
    put(o, one);
}

void put_number(Out& o, unsigned value)
{
    // Room for the ten digits of 4294967295 and a terminator.
    char digits[11];
    for (const char* d = format_u32_right(digits, value); *d != 0; ++d) put_byte(o, *d);
}

void put_hex(Out& o, uint8_t b)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    put_byte(o, kHex[b >> 4]);
    put_byte(o, kHex[b & 15]);
}

// Appends a message to the ring; the caller does the counting. An empty name leaves the brackets
// out, as for a plain line that has no name to show.
void note(int line, const char* name, const char* why)
{
    if (book.note_count == kBookNotesMax) return;   // counted, not told
    // The place wraps at the end of the array: with head 14 and 3 waiting, 17 % 16 puts the new
    // note in slot 1.
    char* slot = book.notes[(book.note_head + book.note_count) % kBookNotesMax];
    Out o{slot, slot + kBookNoteSize - 1, false};
    *slot = 0;
    put(o, "line ");
    put_number(o, static_cast<unsigned>(line));
    if (name[0] != 0) {
        put(o, " [");
        put(o, name);
        put(o, "]");
    }
    put(o, ": ");
    put(o, why);
    ++book.note_count;
}

// Keeps the first fault of a board, so a section with five bad keys gives one note and counts
// once. Reading goes on, and a Name= further down can still name the board in that note.
void section_fault(const char* why)
{
    if (book.s.bad) return;
    book.s.bad = true;
    text_copy(book.s.why, why);
}

// ---- addresses into numbers -----------------------------------------------------------

bool host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// The dot is for a v6 address that ends in v4 form, such as ::ffff:192.0.2.1.
bool v6_char(char c) { return hex_digit(c) >= 0 || c == ':' || c == '.'; }

// A host name or address as the modem looks it up: letters, digits, '-',
// '.', '_', or a v6 address (bracketed or not). *v6 tells which; the
// brackets are not part of host.
bool read_host(const char* text, int length, char* host, bool* v6)
{
    // The brackets go before the length is tested, so "[]" is refused as empty and a full
    // 253-character name may still stand in brackets.
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') ++text, length -= 2;
    if (length == 0 || length > kHostMax) return false;
    bool colon = false, plain = true, six = true;
    for (int i = 0; i < length; ++i) {
        colon = colon || text[i] == ':';
        plain = plain && host_char(text[i]);
        six = six && v6_char(text[i]);
    }
    *v6 = colon;
    // A colon decides which character set has to hold. "fe80::1" passes as v6; "bbs.example:23"
    // has a colon but also an 's', which is not hex, and fails, so callers split off a port first.
    // This checks characters, not the shape of the address; make_number has the modem's own parser
    // do that.
    if (colon ? !six : !plain) return false;
    for (int i = 0; i < length; ++i) host[i] = text[i];
    host[length] = 0;
    return true;
}

// A user name as SSH servers take them; nothing a dial string must not carry.
bool read_user(const char* text, int length, char* user)
{
    if (length == 0 || length > kUserMax) return false;
    for (int i = 0; i < length; ++i) {
        if (!alnum(text[i]) && text[i] != '.' && text[i] != '_' && text[i] != '-' && text[i] != '+') return false;
        user[i] = text[i];
    }
    user[length] = 0;
    return true;
}

// The number the modem dials for a board; nullptr when it is made, else why not.
const char* make_number(Link link, const char* user, const char* address, int address_length, int port,
                        char* number)
{
    char host[kHostMax + 1];
    bool v6 = false;
    if (!read_host(address, address_length, host, &v6)) return "not a host name or address";
    const LinkRow& row = kLinks[static_cast<int>(link)];
    // The longest text fits: 253 for the host, 64 for the user, and at most 15 for prefix, '@',
    // brackets and ":65535". Nothing is cut, which is why o.full is not looked at below.
    char text[kHostMax + kUserMax + 40];
    Out o{text, text + sizeof text - 1, false};
    text[0] = 0;
    put(o, row.prefix);
    // For Telnet and Raw a Username is dropped, as their number has no place for it.
    if (link == Link::kSsh && user[0] != 0) {
        put(o, user);
        put(o, "@");
    }
    // A v6 address needs its brackets back, or its own colons could not be told from the one
    // before the port.
    put(o, v6 ? "[" : "");
    put(o, host);
    put(o, v6 ? "]" : "");
    if (port != 0 && port != row.port) {
        put(o, ":");
        put_number(o, static_cast<unsigned>(port));
    }
    // Tested before the copy, so number is written only when the whole text fits and has passed
    // the check below.
    if (text_length(text) > kNumberMax) return "address longer than the 30-character number";
    // The number must dial what the list named, as the modem reads it.
    HayesAddress to{};
    constexpr HayesScheme kScheme[] = {HayesScheme::kTelnet, HayesScheme::kRaw, HayesScheme::kSsh};
    const unsigned want_port = port != 0 ? static_cast<unsigned>(port) : row.port;
    // The finished text is parsed back the way the dialer would read it, and the scheme and port
    // must come out as the list gave them. This catches a text that passes the character checks
    // but would be dialed as something else.
    if (!hayes_parse_address(text, &to) || to.scheme != kScheme[static_cast<int>(link)] || to.port != want_port)
        return "not an address the modem dials";
    text_copy(number, text);
    return nullptr;
}

// A plain list's "address[:port]", perhaps with a scheme and a user.
const char* plain_number(const char* text, int length, char* number)
{
    Link link = Link::kTelnet;
    for (int i = 0; i < 3; ++i) {
        if (starts_nocase(text, length, kSchemeWords[i])) {
            link = static_cast<Link>(i);
            const int n = text_length(kSchemeWords[i]);
            text += n;
            length -= n;
            break;
        }
    }
    char user[kUserMax + 1] = {};
    if (link == Link::kSsh) {
        int at = -1;
        for (int i = 0; i < length; ++i)
            if (text[i] == '@') at = i;
        if (at >= 0) {
            if (!read_user(text, at, user)) return "not a user name";
            text += at + 1;
            length -= at + 1;
        }
    }
    while (length > 0 && text[length - 1] == '/') --length;
    int host_length = length, port = 0;
    // Without brackets the count of colons decides: one separates host and port, two or more make
    // a bare v6 address with no port. "bbs.example:2323" has its colon at 11, so the host is the
    // first 11 characters and the port starts at 12; "::1" is taken whole.
    int colons = 0, last_colon = -1;
    for (int i = 0; i < length; ++i)
        if (text[i] == ':') ++colons, last_colon = i;
    const bool bracketed = length > 0 && text[0] == '[';
    if (bracketed) {
        int close = -1;
        for (int i = 0; i < length; ++i)
            if (text[i] == ']') close = i;
        if (close < 0) return "not a host name or address";
        // The host keeps its brackets here and read_host removes them. In "[::1]:23" the ']' is at
        // 4, so host_length is 5 and the port starts at 6.
        host_length = close + 1;
        if (close + 1 < length && text[close + 1] != ':') return "not a host name or address";
    } else if (colons == 1) {
        host_length = last_colon;
    }
    if (host_length < length) {
        // A colon with nothing after it gives an empty text, which read_number refuses, so "host:"
        // is a fault and not the default port.
        port = read_number(text + host_length + 1, length - host_length - 1, 65535);
        if (port < 0) return "not a port 1-65535";
    }
    return make_number(link, user, text, host_length, port, number);
}

// ---- placing an entry ----------------------------------------------------------------

int first_free()
{
    // The lowest free entry is taken, so boards without a slot of their own fill the directory in
    // list order around the entries in use.
    for (int i = 0; i < kDialEntries; ++i)
        if (book_entry_free(dial_directory[i])) return i;
    return -1;
}

// A board read whole goes to a free entry; one that describes a free entry
// only sets the free entry it names.
void place(const DialEntry& e, int wanted, int line, const char* shown)
{
    const bool in_range = wanted >= 0 && wanted < kDialEntries;
    // Such a section carries line settings and no board. It is dropped without a note when its
    // entry is missing or in use, and it must not go to another entry, where it would change
    // settings nobody named.
    if (book_entry_free(e)) {
        if (in_range && book_entry_free(dial_directory[wanted])) dial_directory[wanted] = e;
        return;
    }
    // A board just placed makes its entry count as used, so of two boards with Entry=3 the first
    // gets entry 3 and the second the lowest free one.
    const int slot = in_range && book_entry_free(dial_directory[wanted]) ? wanted : first_free();
    if (slot < 0) {
        ++book.counts.did_not_fit;
        note(line, shown, "no free entry left");
        return;
    }
    dial_directory[slot] = e;
    ++book.counts.imported;
}

// The count goes up even when the ring is full and the note is dropped, so the totals stay right.
void unreadable(int line, const char* shown, const char* why)
{
    ++book.counts.unreadable;
    note(line, shown, why);
}

// A section's name as a foreign list writes it: printable ASCII kept, any
// other character (UTF-8 or not) one '?', cut to the field.
void header_name(const char* text, int length, char* name)
{
    Utf8Decoder d;
    int n = 0;
    auto add = [&](char c) {
        // Characters past the 25th are dropped while the loop runs on, so a long name is cut and
        // not refused.
        if (n < kNameMax) name[n++] = c;
    };
    for (int i = 0; i < length; ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        // A byte goes past the decoder only when no UTF-8 sequence is open. Inside one, even an
        // ASCII byte must reach the decoder, which has to see that the sequence was cut off.
        if (!utf8_holding(d) && printable(b)) {
            add(static_cast<char>(b));
            continue;
        }
        switch (utf8_feed(d, b)) {
        case kUtf8More: break;
        case kUtf8Char:
            // One call per whole character gives one '?' however many bytes it took: "Café" is
            // five bytes and becomes "Caf?".
            add(d.value < 0x80 && printable(static_cast<uint8_t>(d.value)) ? static_cast<char>(d.value) : '?');
            break;
        case kUtf8Stray: add('?'); break;
        case kUtf8Cut:
            add('?');
            --i;   // the byte starts afresh
            break;
        }
    }
    // A sequence still open when the name ends also counts as one character.
    if (utf8_holding(d)) add('?');
    name[n] = 0;
}

// Turns what the keys said into an entry. This waits until the section ends because keys may come
// in any order: Port or ConnectionType can follow Address, and a tail can come before its text.
void close_section()
{
    Section& s = book.s;
    if (!s.open) return;
    s.open = false;
    // Name= wins over the header even when it is empty. An exported free entry has the header
    // "Entry 5" and an empty Name, and must come back without a name.
    const char* shown = s.has_name ? s.name : s.header;
    if (s.bad) return unreadable(s.line, shown, s.why);

    DialEntry e;
    default_dial_entry(e);
    text_copy(e.name, shown);
    // Number wins over Address. An exported section can hold both, and Number is the field's exact
    // text while Address is derived from it.
    if (s.has_number) {
        // Clears the whole field first, so nothing of the default number is left behind the
        // terminator of a shorter one.
        for (char& c : e.number) c = 0;
        text_copy(e.number, s.number);
    } else if (s.has_address) {
        const char* why = make_number(s.link, s.user, s.address, text_length(s.address), s.port, e.number);
        if (why != nullptr) return unreadable(s.line, shown, why);
    } else if (shown[0] != 0) {
        // A named board needs something to dial. Without a name the default number stays, the
        // entry counts as free, and place only takes its line settings.
        return unreadable(s.line, shown, "no Address");
    }
    // A tail fills only what its field has left after the text's terminator.
    const int name_room = static_cast<int>(sizeof e.name) - text_length(e.name) - 1;
    const int number_room = static_cast<int>(sizeof e.number) - text_length(e.number) - 1;
    if (s.name_tail_len > name_room || s.number_tail_len > number_room)
        return unreadable(s.line, shown, "a tail longer than its field");
    // The tail starts right after the terminator. A name of 10 characters in the 26-byte field
    // leaves a room of 15, so the first tail byte goes to 26 - 15 = 11, just past the terminator
    // at 10.
    for (int i = 0; i < s.name_tail_len; ++i) e.name[sizeof e.name - name_room + i] = static_cast<char>(s.name_tail[i]);
    for (int i = 0; i < s.number_tail_len; ++i)
        e.number[sizeof e.number - number_room + i] = static_cast<char>(s.number_tail[i]);

    // Our own Rate wins over BPSRate wherever the two stand in the section.
    if (s.rate >= 0) e.rate_index = static_cast<uint8_t>(s.rate);
    else if (s.bps_rate >= 0) e.rate_index = static_cast<uint8_t>(s.bps_rate);
    if (s.data >= 0) e.data_index = static_cast<uint8_t>(s.data);
    if (s.parity >= 0) e.parity_index = static_cast<uint8_t>(s.parity);
    if (s.stop >= 0) e.stop_index = static_cast<uint8_t>(s.stop);
    if (s.echo >= 0) e.local_echo = static_cast<uint8_t>(s.echo);
    if (s.linefeeds >= 0) e.add_linefeeds = static_cast<uint8_t>(s.linefeeds);
    if (s.protocol >= 0) e.protocol_index = static_cast<uint8_t>(s.protocol);
    place(e, s.entry, s.line, shown);
}

void open_section(const char* text, int length)
{
    // Must come first: the previous board is placed from book.s, which the reset below wipes.
    close_section();
    Section& s = book.s;
    s = Section{};
    s.open = true;
    s.line = book.line_number;
    s.entry = -1;
    s.rate = s.data = s.parity = s.stop = s.echo = s.linefeeds = s.protocol = s.bps_rate = -1;
    int close = -1;
    // The last ']' closes the name, so "[A [B]]" gives "A [B]", and text after it is ignored.
    for (int i = 1; i < length; ++i)
        if (text[i] == ']') close = i;
    const char* name = text + 1;
    // Without a ']' the rest of the line serves as the name, so that the note can say which board
    // is meant.
    int name_length = (close < 0 ? length : close) - 1;
    trim(name, name_length);
    header_name(name, name_length, s.header);
    // Comes after the reset, which would clear the fault. The section stays open, so the keys that
    // follow belong to this bad board and not to the one before.
    if (close < 0) section_fault("no ']' after the section name");
}

int on_off(const char* v, int n)
{
    if (same_word(v, n, "on") || same_word(v, n, "1") || same_word(v, n, "yes")) return 1;
    if (same_word(v, n, "off") || same_word(v, n, "0") || same_word(v, n, "no")) return 0;
    return -1;
}

// One Key=Value of the open section.
void section_key(const char* key, int kn, const char* v, int vn)
{
    Section& s = book.s;
    // Stores a value, or records the fault and leaves the field as it was. A key given twice takes
    // the later value, but a fault from the first stays.
    auto need = [&](int value, int* field, const char* why) {
        if (value < 0) section_fault(why);
        else *field = value;
    };
    if (same_word(key, kn, "address")) {
        // The two extra characters are the brackets of a v6 address. Only the length is tested
        // here; make_number checks the content once the whole section is known.
        if (vn > kHostMax + 2) return section_fault("not a host name or address");
        for (int i = 0; i < vn; ++i) s.address[i] = v[i];
        s.address[vn] = 0;
        s.has_address = true;
    } else if (same_word(key, kn, "port")) {
        need(read_number(v, vn, 65535), &s.port, "not a port 1-65535");
    } else if (same_word(key, kn, "connectiontype")) {
        for (int i = 0; i < 3; ++i) {
            if (same_word(v, vn, kLinks[i].word)) {
                s.link = static_cast<Link>(i);
                return;
            }
        }
        section_fault("a connection type the modem cannot make");
    } else if (same_word(key, kn, "username")) {
        // An empty Username= is taken as none given, since lists write the key for boards without
        // a user.
        if (vn > 0 && !read_user(v, vn, s.user)) section_fault("not a user name");
    } else if (same_word(key, kn, "bpsrate")) {
        // SyncTERM's emulated rate; 0 there is "as fast as it comes".
        for (int i = 0; i < kRateCount; ++i)
            if (read_number(v, vn, 0x7FFFFFFF) == static_cast<int>(rate_bps[i])) s.bps_rate = i;
    } else if (same_word(key, kn, "entry")) {
        const int n = read_number(v, vn, kDialEntries);
        // The file counts entries from 1 and the directory from 0, so Entry=45 becomes 44; a
        // refused number stays -1 for need.
        need(n < 0 ? -1 : n - 1, &s.entry, "Entry is not 1-45");
    } else if (same_word(key, kn, "name")) {
        uint8_t bytes[kNameMax];
        const int n = unescape(v, vn, bytes, kNameMax);
        if (n < 0) return section_fault("Name longer than 25 characters");
        // A zero byte would end the name early, and the rest would pass unseen into the bytes
        // after the terminator, which are NameTail's to set.
        for (int i = 0; i < n; ++i)
            if (bytes[i] == 0) return section_fault("a zero byte in Name");
        // Fills the buffer to its end, so a shorter second Name leaves nothing of the first.
        for (int i = 0; i <= kNameMax; ++i) s.name[i] = i < n ? static_cast<char>(bytes[i]) : 0;
        s.has_name = true;
    } else if (same_word(key, kn, "number")) {
        uint8_t bytes[kNumberMax];
        const int n = unescape(v, vn, bytes, kNumberMax);
        if (n < 0) return section_fault("Number longer than 30 characters");
        // Tested after unescaping, so a carriage return written as \x0D is refused like a raw one.
        for (int i = 0; i < n; ++i)
            if (!dial_char(static_cast<char>(bytes[i]))) return section_fault("a character a dial string must not carry");
        for (int i = 0; i <= kNumberMax; ++i) s.number[i] = i < n ? static_cast<char>(bytes[i]) : 0;
        s.has_number = true;
    } else if (same_word(key, kn, "nametail")) {
        s.name_tail_len = read_hex(v, vn, s.name_tail, sizeof s.name_tail);
        // Back to 0, as close_section compares and loops over this length.
        if (s.name_tail_len < 0) s.name_tail_len = 0, section_fault("NameTail is not hex");
    } else if (same_word(key, kn, "numbertail")) {
        s.number_tail_len = read_hex(v, vn, s.number_tail, sizeof s.number_tail);
        if (s.number_tail_len < 0) s.number_tail_len = 0, section_fault("NumberTail is not hex");
    } else if (same_word(key, kn, "rate")) {
        int found = -1;
        for (int i = 0; i < kRateCount; ++i)
            if (read_number(v, vn, 0x7FFFFFFF) == static_cast<int>(rate_bps[i])) found = i;
        need(found, &s.rate, "a Rate not in the rate list");
    } else if (same_word(key, kn, "databits")) {
        need(same_word(v, vn, "7") ? 0 : same_word(v, vn, "8") ? 1 : -1, &s.data, "DataBits is not 7 or 8");
    } else if (same_word(key, kn, "parity")) {
        // The full word is tried first, then a single letter, so a parity can be written either
        // way.
        int p = word_index(parity_texts, 5, v, vn);
        for (int i = 0; i < 5 && p < 0; ++i)
            if (vn == 1 && lower(v[0]) == lower(parity_letters[i])) p = i;
        need(p, &s.parity, "an unknown Parity");
    } else if (same_word(key, kn, "stopbits")) {
        need(same_word(v, vn, "1") ? 0 : same_word(v, vn, "2") ? 1 : -1, &s.stop, "StopBits is not 1 or 2");
    } else if (same_word(key, kn, "echo")) {
        need(on_off(v, vn), &s.echo, "Echo is not on or off");
    } else if (same_word(key, kn, "linefeeds")) {
        need(on_off(v, vn), &s.linefeeds, "Linefeeds is not on or off");
    } else if (same_word(key, kn, "protocol")) {
        need(word_index(protocol_texts, 5, v, vn), &s.protocol, "an unknown Protocol");
    }
    // Comment, Password and every other key: nothing an entry can hold.
}

void plain_line(const char* text, int length)
{
    int comma = -1;
    // The last comma splits the line, so a name may hold commas: "Bits, Bytes, bbs.example" has
    // the name "Bits, Bytes".
    for (int i = 0; i < length; ++i)
        if (text[i] == ',') comma = i;
    if (comma < 0) return unreadable(book.line_number, "", "not \"name, address\"");
    const char* name = text;
    int name_length = comma;
    trim(name, name_length);
    const char* address = text + comma + 1;
    int address_length = length - comma - 1;
    trim(address, address_length);
    DialEntry e;
    default_dial_entry(e);
    header_name(name, name_length, e.name);
    for (char& c : e.number) c = 0;
    if (const char* why = plain_number(address, address_length, e.number)) {
        text_copy(e.number, kDefaultNumber);
        return unreadable(book.line_number, e.name, why);
    }
    // A plain line has no way to name a slot, so it goes to the first free entry.
    place(e, -1, book.line_number, e.name);
}

// ---- export -------------------------------------------------------------------------

// A field's text the way a value or header holds it exactly.
void put_escaped(Out& o, const char* text)
{
    const int n = text_length(text);
    for (int i = 0; i < n; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const bool edge_blank = c == ' ' && (i == 0 || i == n - 1);   // blanks round a value are dropped
        // A backslash is escaped too: a name that really holds the four characters \x41 would
        // otherwise come back as "A".
        if (!printable(c) || c == '\\' || edge_blank) {
            put(o, "\\x");
            put_hex(o, c);
        } else {
            put_byte(o, static_cast<char>(c));
        }
    }
}

// The bytes after a field's terminator, up to the last one that is not 0.
template <int N>
void put_tail(Out& o, const char* key, const char (&field)[N])
{
    // Zero bytes between the terminator and the last other byte are kept, so the positions
    // survive. Text "AB", a terminator, a zero and 'X' gives start 3 and end 5, written as 0058. A
    // field with nothing but zeros there writes no key.
    const int start = text_length(field) + 1;
    int end = N;
    while (end > start && field[end - 1] == 0) --end;
    if (end <= start) return;
    put(o, key);
    put(o, "=");
    for (int i = start; i < end; ++i) put_hex(o, static_cast<uint8_t>(field[i]));
    put(o, "\n");
}

bool header_holds(const char* name)
{
    const int n = text_length(name);
    // The import trims blanks inside the brackets, and an empty header could not tell one entry
    // from another, so such names go into Name= instead.
    if (n == 0 || name[0] == ' ' || name[n - 1] == ' ') return false;
    for (int i = 0; i < n; ++i)
        if (!printable(static_cast<uint8_t>(name[i])) || name[i] == ']') return false;
    return true;
}

// Whether a number reads as a host rather than a telephone number (which
// the modem would also take as a host name: "555-1234").
bool names_a_host(const char* number, HayesAddress* to)
{
    if (!hayes_parse_address(number, to)) return false;
    // The first telling character decides. "555 1234" meets a space and is a telephone number,
    // "bbs.example" meets a letter and is a host, and "555-1234" meets neither and counts as a
    // telephone number.
    for (const char* p = number; *p != 0; ++p) {
        if (*p == ' ') return false;
        if (*p == '.' || *p == ':' || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) return true;
    }
    return false;
}

// The value goes out without escapes, so this is for table words and parsed hosts and users; free
// text goes through put_escaped.
void put_key(Out& o, const char* key, const char* value)
{
    put(o, key);
    put(o, "=");
    put(o, value);
    put(o, "\n");
}

// Returns the caller's own buffer, which must hold 20 bytes and is overwritten by the next call
// with it.
const char* word_of(const char* text, char* word)
{
    first_word(text, word, 20);
    return word;
}

}  // namespace

// ---- the interface ----------------------------------------------------------------------

bool book_entry_free(const DialEntry& e)
{
    if (e.name[0] != 0) return false;
    if (e.number[0] == 0) return true;
    // Compares up to and including the terminator. Bytes after it and the line settings do not
    // count, so an entry whose rate was changed is still free.
    for (int i = 0; i < kNumberMax + 1; ++i) {
        if (e.number[i] != kDefaultNumber[i]) return false;
        if (kDefaultNumber[i] == 0) return true;
    }
    return false;
}

void book_import_start() { book = BookState{}; }

void book_import_line(const char* line, int length)
{
    ++book.line_number;
    if (book.line_number == 1 && length >= 3 && static_cast<uint8_t>(line[0]) == 0xEF &&
        static_cast<uint8_t>(line[1]) == 0xBB && static_cast<uint8_t>(line[2]) == 0xBF) {
        line += 3;   // a UTF-8 byte order mark
        length -= 3;
    }
    // The length is tested before trimming, so blanks count. Inside a section the whole board is
    // refused, since the lost line may have held its address or port.
    if (length > kBookLineMax) {
        if (book.in_sections) return section_fault("a line too long");
        return unreadable(book.line_number, "", "a line too long");
    }
    trim(line, length);
    if (length == 0 || line[0] == ';' || line[0] == '#') return;
    if (line[0] == '[') {
        book.in_sections = true;
        return open_section(line, length);
    }
    if (!book.in_sections) return plain_line(line, length);
    int equals = -1;
    // The first '=' splits the line, so a value may hold more of them. A line that starts with '='
    // has no key and is a fault.
    for (int i = 0; i < length && equals < 0; ++i)
        if (line[i] == '=') equals = i;
    if (equals <= 0) return section_fault("a line that is not Key=Value");
    const char* key = line;
    int key_length = equals;
    trim(key, key_length);
    const char* value = line + equals + 1;
    int value_length = length - equals - 1;
    trim(value, value_length);
    section_key(key, key_length, value, value_length);
}

// No header follows the last board, so without this call it would be neither placed nor counted.
void book_import_finish() { close_section(); }

BookCounts book_counts() { return book.counts; }

bool book_take_note(char* out, int size)
{
    // Nothing is removed when there is no room to write. Otherwise the oldest note goes, even if
    // size cuts it, and its slot is free for a later problem.
    if (book.note_count == 0 || size <= 0) return false;
    const char* note_text = book.notes[book.note_head];
    int i = 0;
    for (; note_text[i] != 0 && i < size - 1; ++i) out[i] = note_text[i];
    out[i] = 0;
    book.note_head = (book.note_head + 1) % kBookNotesMax;
    --book.note_count;
    return true;
}

// Returns 0 for an index outside the directory or a buffer too small; in the second case out holds
// a cut section that must not be used.
int book_export_entry(int index, char* out, int size)
{
    if (index < 0 || index >= kDialEntries || size <= 0) return 0;
    const DialEntry& e = dial_directory[index];
    Out o{out, out + size - 1, false};
    out[0] = 0;
    const bool plain_header = header_holds(e.name);
    put(o, "[");
    if (plain_header) {
        put(o, e.name);
    } else {
        put(o, "Entry ");
        put_number(o, static_cast<unsigned>(index + 1));
    }
    put(o, "]\n");
    put(o, "Entry=");
    put_number(o, static_cast<unsigned>(index + 1));
    put(o, "\n");
    if (!plain_header) {
        put(o, "Name=");
        put_escaped(o, e.name);
        put(o, "\n");
    }
    put_tail(o, "NameTail", e.name);
    put(o, "Number=");
    put_escaped(o, e.number);
    put(o, "\n");
    put_tail(o, "NumberTail", e.number);

    HayesAddress to{};
    // These keys let other programs read the list; on import here Number takes precedence. A
    // telephone number or a free entry gets none of them.
    if (!book_entry_free(e) && names_a_host(e.number, &to)) {
        const int link = to.scheme == HayesScheme::kRaw ? 1 : to.scheme == HayesScheme::kSsh ? 2 : 0;
        put(o, "Address=");
        put(o, to.host);
        put(o, "\nPort=");
        put_number(o, to.port);
        put(o, "\n");
        put_key(o, "ConnectionType", kLinks[link].shown);
        if (to.user[0] != 0) put_key(o, "Username", to.user);
    }

    char word[20];
    put(o, "Rate=");
    // An index outside the rate table is written as the configured rate, so the table is not read
    // past its end. Parity and Protocol below guard their tables the same way.
    put_number(o, e.rate_index < kRateCount ? rate_bps[e.rate_index] : rate_bps[config.rate_index]);
    put(o, "\n");
    put_key(o, "DataBits", e.data_index == 0 ? "7" : "8");
    put_key(o, "Parity", word_of(parity_texts[e.parity_index < 5 ? e.parity_index : 0], word));
    put_key(o, "StopBits", e.stop_index == 0 ? "1" : "2");
    put_key(o, "Echo", e.local_echo ? "on" : "off");
    put_key(o, "Linefeeds", e.add_linefeeds ? "on" : "off");
    put_key(o, "Protocol", word_of(protocol_texts[e.protocol_index < 5 ? e.protocol_index : kDefaultProtocol], word));
    put(o, "\n");
    // A section that did not fit gives 0, so a cut one is not taken for a whole one.
    return o.full ? 0 : static_cast<int>(o.at - out);
}
