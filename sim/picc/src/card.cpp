// The scripted contactless cards and the reader's field (see card.h).
#include "card.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace simpicc {
namespace {

// A text of only blanks gives an empty string. "\r" counts as a blank, so a script with CRLF line
// ends parses the same.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Minus one marks a character that is not a hex digit; parse_hex tests for it before it combines
// digits.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole text must be one decimal number within lo..hi, both included. strtol on an empty text
// would yield 0, hence the first test, and *end refuses anything after the digits. *out is left
// alone on failure.
bool parse_int(const std::string &s, long lo, long hi, long *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Pattern: hex bytes, "??" any byte, a final "*" any rest.
bool parse_pattern(const std::string &text, Rule *r) {
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        // Nothing may follow "*", because matches() compares from the front and could not place
        // bytes after an open end.
        if (r->rest) return false;
        if (w == "*") { r->rest = true; continue; }
        if (w == "??") { r->pattern.push_back(-1); continue; }
        std::vector<uint8_t> b;
        if (!parse_hex(w, &b)) return false;
        r->pattern.insert(r->pattern.end(), b.begin(), b.end());
    }
    return true;
}

// Response: hex bytes, "HH*N" the byte N times.
bool parse_response(const std::string &text, std::vector<uint8_t> *out) {
    // Example: "FF*3 9000" gives FF FF FF 90 00. The count is decimal, 1 to 4096, and exactly one
    // byte may stand before the star.
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        size_t star = w.find('*');
        if (star != std::string::npos) {
            std::vector<uint8_t> b;
            long n = 0;
            if (!parse_hex(w.substr(0, star), &b) || b.size() != 1 || !parse_int(w.substr(star + 1), 1, 4096, &n))
                return false;
            out->insert(out->end(), static_cast<size_t>(n), b[0]);
        } else {
            std::vector<uint8_t> b;
            if (!parse_hex(w, &b)) return false;
            out->insert(out->end(), b.begin(), b.end());
        }
        // Tested after each word, so many repeats cannot pile up beyond the limit by more than the
        // last word.
        if (out->size() > 4096) return false;
    }
    return true;
}

// Without "*" the lengths must be equal; with it the command may be longer, or end exactly where
// the pattern does.
bool matches(const Rule &r, const std::vector<uint8_t> &cmd) {
    if (cmd.size() < r.pattern.size() || (!r.rest && cmd.size() != r.pattern.size())) return false;
    for (size_t i = 0; i < r.pattern.size(); ++i)
        if (r.pattern[i] >= 0 && r.pattern[i] != cmd[i]) return false;
    return true;
}

// The first match in script order wins, so a specific rule has to stand before a wildcard that
// also covers it. The pointer leads into the card's own rule list: copy the response before
// counted() can erase the card.
const Rule *find(const std::vector<Rule> &rules, const std::vector<uint8_t> &cmd) {
    for (auto &r : rules)
        if (matches(r, cmd)) return &r;
    return nullptr;
}

// MIFARE value layout: the value little-endian, its complement, the value again, then the address
// byte plain and inverted twice. For 100 at address 4: 64 00 00 00, 9B FF FF FF, 64 00 00 00, 04
// FB 04 FB.
void set_value(std::array<uint8_t, 16> &b, int32_t v, uint8_t addr) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        b[i] = b[8 + i] = static_cast<uint8_t>(u >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(~b[i]);
    }
    b[12] = b[14] = addr;
    b[13] = b[15] = static_cast<uint8_t>(~addr);
}

// The block counts as a value only when all three copies and the four address bytes agree. An
// all-zero block fails, since its complement would have to be FF, so a data block needs a "value"
// line or a fitting write before any arithmetic.
bool get_value(const std::array<uint8_t, 16> &b, int32_t *v) {
    for (int i = 0; i < 4; ++i)
        if (b[i] != b[8 + i] || b[4 + i] != static_cast<uint8_t>(~b[i])) return false;
    if (b[12] != b[14] || b[13] != b[15] || b[13] != static_cast<uint8_t>(~b[12])) return false;
    *v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// Clears all 64 blocks and gives each sector's last block the transport trailer: both keys FF,
// access bytes FF 07 80 69. access_of() reads those as condition 0 for the data blocks and 1 for
// the trailer, so either key has full use of the data and key A may rewrite the trailer.
void init_mifare(Card *c) {
    c->mifare = true;
    for (auto &b : c->blocks) b.fill(0);
    for (int s = 0; s < 16; ++s) {
        auto &t = c->blocks[static_cast<size_t>(s * 4 + 3)];
        t.fill(0xFF);
        t[6] = 0xFF; t[7] = 0x07; t[8] = 0x80; t[9] = 0x69;
    }
}

// Block 0: the UID, its check byte, SAK, ATQA and manufacturer bytes.
void make_block0(Card *c) {
    // The check byte is the XOR of the first four UID bytes: 01 02 03 04 gives 04. parse_card()
    // calls this after it has filled in the default SAK and ATQA, so the block agrees with what
    // the card answers at selection.
    auto &b = c->blocks[0];
    uint8_t bcc = 0;
    for (size_t i = 0; i < 4 && i < c->uid.size(); ++i) {
        b[i] = c->uid[i];
        bcc ^= c->uid[i];
    }
    b[4] = bcc;
    b[5] = c->sak.empty() ? 0x08 : c->sak[0];
    b[6] = c->atqa.size() > 0 ? c->atqa[0] : 0x04;
    b[7] = c->atqa.size() > 1 ? c->atqa[1] : 0x00;
    for (int i = 8; i < 16; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(0x60 + i);
}

// The access condition (C1 C2 C3 as 0..7) of block b (0..3) of a sector; false when the bytes
// contradict their complements.
bool access_of(const std::array<uint8_t, 16> &t, int b, int *cond) {
    // C1 sits in the high half of byte 7, C2 and C3 in the low and high halves of byte 8; the
    // inverted copies are in byte 6 and the low half of byte 7. With FF 07 80 69 and b = 3: C1 =
    // 0, C2 = 0, C3 = 1, so the condition is 1.
    int c1 = (t[7] >> (4 + b)) & 1, c2 = (t[8] >> b) & 1, c3 = (t[8] >> (4 + b)) & 1;
    if (((t[6] >> b) & 1) == c1 || ((t[6] >> (4 + b)) & 1) == c2 || ((t[7] >> b) & 1) == c3) return false;
    *cond = c1 << 2 | c2 << 1 | c3;
    return true;
}

// Data blocks: who may read, write, increment, decrement/transfer (1 key A, 2 key B).
enum { kRead, kWrite, kInc, kDec };
// The row is the condition from access_of(), the column the right, and the value a mask of keys.
// Row 6 lets key A read and decrement only, while key B may do everything.
constexpr uint8_t kDataRights[8][4] = {
    {3, 3, 3, 3},  // 000 transport
    {3, 0, 0, 3},  // 001 value, decrement only
    {3, 0, 0, 0},  // 010 read only
    {2, 2, 0, 0},  // 011
    {3, 2, 0, 0},  // 100
    {2, 0, 0, 0},  // 101
    {3, 2, 2, 3},  // 110 value block
    {0, 0, 0, 0},  // 111
};
// Trailers: who may write the trailer (its access bits), who may read key B.
constexpr uint8_t kTrailerWrite[8] = {0, 1, 0, 2, 0, 2, 0, 0};
// Under conditions 0 to 2 key B is readable; operate() then shows it only to a session opened with
// key A.
constexpr uint8_t kTrailerKeyBRead[8] = {1, 1, 1, 0, 0, 0, 0, 0};

// Looks only at access bits and at which key was used; the caller must first check that the
// session covers this block's sector. Access bytes that contradict themselves grant nothing. For a
// trailer only writing is decided here, as reading one is masked in operate() instead.
bool allowed(const Card &c, int block, int right) {
    int cond = 0;
    if (!access_of(c.blocks[static_cast<size_t>(block / 4 * 4 + 3)], block % 4, &cond)) return false;
    uint8_t who = c.auth_key == 'A' ? 1 : 2;
    if (block % 4 == 3) return right == kWrite && (kTrailerWrite[cond] & who);
    return kDataRights[cond][right] & who;
}

}  // namespace

// Upper case with a space between bytes and none at the end; no bytes give an empty string.
std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Blanks are dropped before pairing, so "0 A" is one byte. The bytes are appended to *out, which
// is touched only once the whole text has passed. An empty text succeeds with no bytes, so callers
// that need some check the size.
bool parse_hex(const std::string &text, std::vector<uint8_t> *out) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (hexval(c) < 0) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<uint8_t>(hexval(digits[i]) << 4 | hexval(digits[i + 1])));
    return true;
}

// Everything is built in a local card and copied to *card at the very end, so a script that fails
// leaves the caller's card as it was and only sets *err. Checks that depend on several statements
// wait until the whole script is read, which lets statements come in any order.
bool parse_card(const std::string &script, Card *card, std::string *err) {
    Card c;
    std::istringstream in(script);
    std::string line;
    int n = 0;
    struct Later { int kind; long a; char k; std::vector<uint8_t> v; };  // memory set after "mifare"
    std::vector<Later> later;
    auto fail = [&](const std::string &what) {
        *err = "line " + std::to_string(n) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++n;
        // A "#" starts a comment anywhere on the line, also after a statement.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::istringstream w(line);
        std::string verb;
        w >> verb;
        std::string rest;
        std::getline(w, rest);
        rest = trim(rest);
        std::vector<uint8_t> bytes;
        if (verb == "type") {
            if (rest != "A" && rest != "B") return fail("type A|B");
            c.type = rest[0];
        } else if (verb == "uid" || verb == "atqa" || verb == "sak" || verb == "ats" || verb == "atqb" ||
                   verb == "attrib") {
            if (!parse_hex(rest, &bytes) || bytes.empty()) return fail("bad hex");
            size_t sz = bytes.size();
            if (verb == "uid" && sz != 4 && sz != 7 && sz != 10) return fail("uid of 4, 7 or 10 bytes");
            if ((verb == "atqa" && sz != 2) || ((verb == "sak" || verb == "attrib") && sz != 1) ||
                (verb == "atqb" && sz != 12))
                return fail(verb + ": wrong length");
            // The ATS carries its own length in its first byte, counting that byte: 05 78 80 70 02
            // is five bytes long.
            if (verb == "ats" && (bytes[0] != sz || sz > 254)) return fail("ats: its first byte is its length");
            (verb == "uid" ? c.uid : verb == "atqa" ? c.atqa : verb == "sak" ? c.sak : verb == "ats" ? c.ats
             : verb == "atqb" ? c.atqb : c.attrib) = bytes;
        } else if (verb == "mifare") {
            if (rest != "1k") return fail("mifare 1k");
            c.mifare = true;
        } else if (verb == "block" || verb == "value" || verb == "key" || verb == "access") {
            std::istringstream a(rest);
            std::string num, second, tail;
            // The second word is split off because "value" and "key" need it alone; for "block"
            // and "access" it is already the first hex, so it is joined with the tail again.
            a >> num >> second;
            std::getline(a, tail);
            Later l{0, 0, 0, {}};
            if (verb == "block") {
                l.kind = 0;
                if (!parse_int(num, 0, 63, &l.a) || !parse_hex(second + tail, &l.v) || l.v.size() != 16)
                    return fail("block N <16 bytes>");
            } else if (verb == "value") {
                long v = 0;
                l.kind = 1;
                // Block 0 and the trailers (3, 7, 11, ...) cannot hold a value. The number is kept
                // as four little-endian bytes until the memory is set up.
                if (!parse_int(num, 1, 63, &l.a) || l.a % 4 == 3 || !parse_int(second, INT32_MIN, INT32_MAX, &v))
                    return fail("value N VALUE (a data block)");
                l.v.resize(4);
                for (int i = 0; i < 4; ++i) l.v[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
            } else if (verb == "key") {
                l.kind = 2;
                if (!parse_int(num, 0, 15, &l.a) || (second != "A" && second != "B") || !parse_hex(tail, &l.v) ||
                    l.v.size() != 6)
                    return fail("key SECTOR A|B <6 bytes>");
                l.k = second[0];
            } else {
                l.kind = 3;
                if (!parse_int(num, 0, 15, &l.a) || !parse_hex(second + tail, &l.v) || l.v.size() != 4)
                    return fail("access SECTOR <4 bytes>");
            }
            later.push_back(l);
        } else if (verb == "default") {
            if (!parse_hex(rest, &bytes) || bytes.size() != 2) return fail("default SW1SW2");
            c.sw[0] = bytes[0];
            c.sw[1] = bytes[1];
        } else if (verb == "apdu" || verb == "frame") {
            size_t arrow = rest.find("=>");
            Rule r;
            if (arrow == std::string::npos || !parse_pattern(rest.substr(0, arrow), &r) ||
                !parse_response(rest.substr(arrow + 2), &r.response))
                return fail(verb + " PATTERN => RESPONSE");
            // Only APDU answers need a status word; a raw "frame" answer may be any length, even
            // empty.
            if (verb == "apdu" && r.response.size() < 2) return fail("apdu: the response ends with SW1 SW2");
            (verb == "apdu" ? c.apdus : c.frames).push_back(r);
        } else if (verb == "fault") {
            std::istringstream a(rest);
            std::string kind, arg;
            a >> kind >> arg;
            long v = 0;
            // "timeout N" silences the Nth APDU after an activation, "leave N" takes the card away
            // after its Nth counted operation. Zero is refused because it means "off" in both
            // fields.
            if (kind == "activation" && arg == "silent") c.silent_activation = true;
            else if (kind == "timeout" && parse_int(arg, 1, 1000000, &v)) c.timeout_at = static_cast<int>(v);
            else if (kind == "leave" && parse_int(arg, 1, 1000000, &v)) c.leave_after = static_cast<int>(v);
            else return fail("fault activation silent | timeout N | leave N");
        } else {
            return fail("unknown statement " + verb);
        }
    }
    if (c.uid.empty()) return fail("no uid");
    if (c.type == 'B' && c.uid.size() != 4) return fail("type B: a 4-byte PUPI");
    if (c.type == 'B' && c.mifare) return fail("MIFARE Classic is type A");
    // The top two bits of the first ATQA byte tell the UID size: 04 for 4 bytes (00), 44 for 7
    // (01), 84 for 10 (10). The next check holds a scripted ATQA to the same rule.
    if (c.atqa.empty()) c.atqa = {static_cast<uint8_t>(c.uid.size() == 4 ? 0x04 : c.uid.size() == 7 ? 0x44 : 0x84), 0x00};
    if (c.type == 'A' && ((c.atqa[0] >> 6) & 3) != (c.uid.size() == 4 ? 0 : c.uid.size() == 7 ? 1 : 2))
        return fail("atqa: its size bits do not fit the uid");
    // Bit 20 of the SAK announces ISO 14443-4, which activate() requires; the MIFARE default 08
    // lacks it, so such a card refuses activation unless the script sets another SAK.
    if (c.sak.empty()) c.sak = {static_cast<uint8_t>(c.mifare ? 0x08 : 0x20)};
    if (c.ats.empty()) c.ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    // Twelve bytes as in a type B answer: 50, the four-byte PUPI taken from the UID, then seven
    // bytes of application and protocol data.
    if (c.atqb.empty()) {
        c.atqb = {0x50};
        c.atqb.insert(c.atqb.end(), c.uid.begin(), c.uid.end());
        c.atqb.insert(c.atqb.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x85});
    }
    if (c.attrib.empty()) c.attrib = {0x00};
    if (!later.empty() && !c.mifare) return fail("block, value, key and access need \"mifare 1k\"");
    if (c.mifare) {
        // The order matters: init_mifare() wipes the memory, block 0 is written over that, and the
        // script's own lines come last in script order, so they can replace block 0 and a later
        // line overrides an earlier one.
        init_mifare(&c);
        make_block0(&c);
        for (auto &l : later) {
            // For "key" and "access" l.a is a sector number, otherwise a block number: sector 2
            // has its trailer in block 11.
            auto &t = c.blocks[static_cast<size_t>(l.kind >= 2 ? l.a * 4 + 3 : l.a)];  // a trailer for key/access
            if (l.kind == 0) std::memcpy(c.blocks[static_cast<size_t>(l.a)].data(), l.v.data(), 16);
            else if (l.kind == 1)
                set_value(c.blocks[static_cast<size_t>(l.a)],
                          static_cast<int32_t>(l.v[0] | l.v[1] << 8 | l.v[2] << 16 | static_cast<uint32_t>(l.v[3]) << 24),
                          static_cast<uint8_t>(l.a));
            else if (l.kind == 2) std::memcpy(t.data() + (l.k == 'A' ? 0 : 10), l.v.data(), 6);
            else std::memcpy(t.data() + 6, l.v.data(), 4);
        }
    }
    *card = c;
    return true;
}

// A card enters idle, so the reader has to poll before it can select it. Cards add up, and poll()
// reports a collision from two on. Growing the list invalidates pointers obtained from selected().
void Field::put(Card c) {
    c.state = State::Idle;
    note("enter " + std::string(1, c.type) + " uid " + hex(c.uid));
    cards_.push_back(std::move(c));
}

void Field::remove_all() {
    if (!cards_.empty()) note("remove " + std::to_string(cards_.size()));
    cards_.clear();
}

// Finds the card that is activated (true) or merely selected (false). The pointer goes into cards_
// and lasts until a card is added or erased.
Card *Field::selected(bool active) {
    for (auto &c : cards_)
        if (c.state == (active ? State::Active : State::Selected)) return &c;
    return nullptr;
}

// Call this last: it may erase the card, after which c and references into it are dead. With
// "leave 3" the third operation is still answered and logged, then the card goes. Polls, removal
// calls and carrier resets do not count, and the tally survives a new selection.
void Field::counted(Card *c) {
    ++c->ops;
    if (c->leave_after && c->ops >= c->leave_after) {
        note("leave uid " + hex(c->uid));
        cards_.erase(cards_.begin() + (c - cards_.data()));
    }
}

// Lets authority() and operate() tell a card that was halted (kNoAuth) from no selected card at
// all (kTimeout).
bool Field::halted() const {
    for (auto &c : cards_)
        if (c.state == State::Halt) return true;
    return false;
}

Answer Field::poll() {
    Answer a;
    if (cards_.empty()) a.rc = kNoCard;
    else if (cards_.size() > 1) a.rc = kMulti;
    else {
        Card &c = cards_[0];
        // A poll takes the card back from any state, halted included, and ends its selection and
        // sector login. With two cards in the field neither changes state.
        c.state = State::Polled;
        c.auth_sector = -1;
        a.type = c.type;
        a.data = c.type == 'A' ? c.atqa : c.atqb;
    }
    note("poll = " + std::to_string(a.rc) + (a.rc ? "" : " " + std::string(1, a.type) + " " + hex(a.data)));
    return a;
}

// Reports only whether a type B card is present; no state changes, so a selection still needs
// poll() first.
Answer Field::b_request() {
    Answer a;
    a.rc = kNoCard;
    for (auto &c : cards_)
        if (c.type == 'B') a.rc = 0;
    note("reqb = " + std::to_string(a.rc));
    return a;
}

Answer Field::antisel(char type, uint8_t atq0) {
    Answer a;
    a.rc = kNoCard;
    for (auto &c : cards_) {
        if (c.state != State::Polled || c.type != type) continue;
        // For type A the caller must hand back the first ATQA byte that the poll returned; another
        // value selects nothing.
        if (type == 'A' && atq0 != c.atqa[0]) break;
        c.state = State::Selected;
        a.rc = 0;
        a.data = c.uid;
        // The answer is the UID with one byte more, the SAK for type A or 0 for type B.
        a.data.push_back(type == 'A' ? c.sak[0] : 0);
        note("select " + std::string(1, type) + " = 0 uid " + hex(c.uid) + (type == 'A' ? " sak " + hex(c.sak) : ""));
        counted(&c);
        return a;
    }
    note("select " + std::string(1, type) + " = " + std::to_string(a.rc));
    return a;
}

Answer Field::activate() {
    Answer a;
    Card *c = selected(false);
    if (!c) a.rc = kNoCard;
    else if (c->silent_activation || (c->type == 'A' && !(c->sak[0] & 0x20))) {
        // A refused activation drops the card to idle, so the reader must poll and select it
        // again.
        a.rc = kActivate;
        c->state = State::Idle;
    } else {
        c->state = State::Active;
        // Restarting the count here makes "timeout N" apply afresh to each activation.
        c->apdus_seen = 0;
        a.data = c->type == 'A' ? c->ats : c->attrib;
    }
    note("activate = " + std::to_string(a.rc) + (a.rc ? "" : " " + hex(a.data)));
    if (c) counted(c);
    return a;
}

Answer Field::apdu(int cid, const std::vector<uint8_t> &command) {
    Answer a;
    Card *c = selected(true);
    std::string head = "apdu cid " + std::to_string(cid) + " " + hex(command);
    if (!c) {
        a.rc = kTimeout;
        note(head + " = " + std::to_string(a.rc));
        return a;
    }
    ++c->apdus_seen;
    // Compared for equality, so just the Nth APDU stays unanswered and the next one is served
    // again.
    if (c->timeout_at && c->apdus_seen == c->timeout_at) {
        a.rc = kTimeout;
    } else if (const Rule *r = find(c->apdus, command)) {
        a.data = r->response;
    } else {
        // A command that no rule covers gets the card's default status word.
        a.data = {c->sw[0], c->sw[1]};
    }
    note(head + " = " + std::to_string(a.rc) + (a.rc ? "" : " " + hex(a.data)));
    counted(c);
    return a;
}

Answer Field::removal(char mode, int cid) {
    Answer a;
    // Mode "R" only asks whether the field is empty. The other modes halt the active card, or else
    // the selected one; the card itself stays in the field until remove_all() or its "leave"
    // count.
    if (mode == 'R') {
        a.rc = cards_.empty() ? 0 : kStillThere;
    } else {
        Card *c = selected(true);
        if (!c) c = selected(false);
        if (c) c->state = State::Halt;
    }
    note("remove " + std::string(1, mode) + " cid " + std::to_string(cid) + " = " + std::to_string(a.rc));
    return a;
}

// Losing the carrier sends every card back to idle and ends sector logins, so the sequence starts
// again from poll().
Answer Field::reset_carrier() {
    for (auto &c : cards_) {
        c.state = State::Idle;
        c.auth_sector = -1;
    }
    note("carrier reset");
    return {};
}

Answer Field::transfer(const std::vector<uint8_t> &frame) {
    Answer a;
    // Raw frames work on an active card and on one that is just selected. A frame without a rule
    // is met with silence, as a timeout.
    Card *c = selected(true);
    if (!c) c = selected(false);
    const Rule *r = c ? find(c->frames, frame) : nullptr;
    if (!r) a.rc = kTimeout;
    else a.data = r->response;
    note("frame " + hex(frame) + " = " + std::to_string(a.rc) + (a.rc ? "" : " " + hex(a.data)));
    if (c) counted(c);
    return a;
}

Answer Field::authority(const std::vector<uint8_t> &serial, int block, char key_type,
                        const std::vector<uint8_t> &key) {
    Answer a;
    Card *c = selected(false);
    std::string head = "auth block " + std::to_string(block) + " key " + std::string(1, key_type);  // the key stays out
    // A selected card that is not MIFARE, or one halted earlier, gives kNoAuth; with neither there
    // is nothing to answer, hence the timeout.
    if (!c || !c->mifare) a.rc = c || halted() ? kNoAuth : kTimeout;
    else if (block < 0 || block > 63 || (key_type != 'A' && key_type != 'B') || key.size() != 6 || serial.size() != 4)
        a.rc = kArg;
    else {
        const auto &t = c->blocks[static_cast<size_t>(block / 4 * 4 + 3)];
        // The serial must equal the first four UID bytes; its size was checked above. Key A lies
        // in bytes 0 to 5 of the trailer, key B in 10 to 15.
        bool ok = std::equal(serial.begin(), serial.end(), c->uid.begin()) &&
                  std::memcmp(t.data() + (key_type == 'A' ? 0 : 10), key.data(), 6) == 0;
        if (ok) {
            c->auth_sector = block / 4;
            c->auth_key = key_type;
        } else {
            // A wrong key halts the card, as a real one does: another try needs poll(), antisel()
            // and then the login.
            a.rc = kWrongKey;
            c->auth_sector = -1;
            c->state = State::Halt;
        }
    }
    note(head + " = " + std::to_string(a.rc));
    if (c) counted(c);
    return a;
}

Answer Field::operate(char op, int block, const std::vector<uint8_t> &data, int target) {
    Answer a;
    Card *c = selected(false);
    std::string head = std::string("block ") + op + " " + std::to_string(block);
    // Every exit goes through here, so each operation is logged and counted once. An error carries
    // no data, and counted() comes last because it may erase the card that c and b refer to.
    auto done = [&](int rc) {
        a.rc = rc;
        if (rc) a.data.clear();
        note(head + " = " + std::to_string(rc) + (a.data.empty() ? "" : " " + hex(a.data)));
        if (c) counted(c);
        return a;
    };
    if (op == '+' || op == '-' || op == '>') head += " -> " + std::to_string(target);
    if (op == 'W' || op == '+' || op == '-') head += " " + hex(data);
    if (!c) return done(halted() ? kNoAuth : kTimeout);
    if (block < 0 || block > 63) return done(kArg);
    // A login covers one sector: after authenticating block 5, blocks 4 to 7 are open and block 8
    // is refused.
    if (!c->mifare || c->auth_sector != block / 4) return done(kNoAuth);
    auto &b = c->blocks[static_cast<size_t>(block)];
    if (op == 'R') {
        // Trailers skip this test because allowed() refuses any trailer right but writing; their
        // keys are masked below.
        if (block % 4 != 3 && !allowed(*c, block, kRead)) return done(kNoAuth);
        a.data.assign(b.begin(), b.end());
        if (block % 4 == 3) {  // key A never reads; key B only where the access bits say so
            int cond = 0;
            bool keyb = access_of(b, 3, &cond) && kTrailerKeyBRead[cond] && c->auth_key == 'A';
            std::fill(a.data.begin(), a.data.begin() + 6, 0);
            if (!keyb) std::fill(a.data.begin() + 10, a.data.end(), 0);
        }
        return done(0);
    }
    if (op == 'W') {
        if (data.size() != 16) return done(kArg);
        if (block == 0) return done(kBlockZero);
        if (!allowed(*c, block, kWrite)) return done(kNoAuth);
        if (block % 4 == 3) {
            std::array<uint8_t, 16> t;
            std::memcpy(t.data(), data.data(), 16);
            int cond = 0;
            // All four conditions must agree with their complements before anything is stored, so
            // a refused trailer leaves the old one in force.
            for (int i = 0; i < 4; ++i)
                if (!access_of(t, i, &cond)) return done(kArg);  // would lock the sector for good
        }
        std::memcpy(b.data(), data.data(), 16);
        return done(0);
    }
    if (op != '+' && op != '-' && op != '>') return done(kArg);
    // Result and source must be data blocks of the same sector, since the login covers no other.
    // Copying with ">" also requires the four operand bytes, though it does not use them.
    if (data.size() != 4 || target < 1 || target > 63 || target / 4 != block / 4 || target % 4 == 3 ||
        block % 4 == 3)
        return done(kArg);
    int32_t v = 0;
    if (!get_value(b, &v)) return done(kValue);
    // The source needs the right for the operation, and the target the decrement/transfer right,
    // as the result is stored there.
    if (!allowed(*c, block, op == '+' ? kInc : kDec) || !allowed(*c, target, kDec)) return done(kNoAuth);
    // The operand is signed and little-endian, so FF FF FF FF is -1 and "+" with it lowers the
    // value by one. The sum is made in 64 bits, so leaving the 32-bit range is caught below and
    // the target stays unchanged.
    int64_t operand = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    int64_t r = v;
    if (op == '+') r += operand;
    if (op == '-') r -= operand;
    if (r < INT32_MIN || r > INT32_MAX) return done(kValue);
    // For ">" r is still the source's value, so this is a plain copy. The address byte comes from
    // the source, not from the target's block number.
    set_value(c->blocks[static_cast<size_t>(target)], static_cast<int32_t>(r), b[12]);
    return done(0);
}

std::string Field::dump() const {
    // Indexed by the numeric value of State, so this order must follow the enum.
    static const char *names[] = {"idle", "polled", "selected", "active", "halt"};
    std::string out;
    for (auto &c : cards_) {
        out += "card " + std::string(1, c.type) + " uid " + hex(c.uid) + " state " +
               names[static_cast<int>(c.state)] + "\n";
        if (c.mifare)
            for (size_t i = 0; i < c.blocks.size(); ++i) {
                char n[8];
                std::snprintf(n, sizeof n, "%02zu ", i);
                out += n + hex(c.blocks[i].data(), 16) + "\n";
            }
    }
    return out;
}

}  // namespace simpicc
