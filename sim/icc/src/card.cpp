/*
 * Turns a card script into rules and faults, then plays the card's side of the line byte by byte.
 * receive() gathers the terminal's bytes in in_, handles a PPS request if one opens the session,
 * and passes the rest to the T=0 or T=1 engine. The engines look the command up in rules_ and
 * append their answer to out_, which pop() drains. A script is loaded first, then reset() powers
 * the card and queues its ATR; until then receive() ignores its input. In fuzz mode the engines
 * are bypassed and pop() reads from the given bytes.
 */
#include "simicc/card.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace simicc {

// The most bytes a stalling card sends for one command before it falls silent.
constexpr size_t kStallBytes = 200000;

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast matters: tolower() is undefined for a negative char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits at white space only, so "=>" and ";" in an apdu statement are recognised only when they
// stand as separate words.
std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    std::string x;
    while (in >> x) w.push_back(x);
    return w;
}

// Data bytes with "HH*N" repetitions.
bool parse_bytes(const std::vector<std::string> &toks, std::vector<uint8_t> *out) {
    for (auto &t : toks) {
        size_t star = t.find('*');
        if (star != std::string::npos) {
            std::vector<uint8_t> b;
            // Exactly one byte may stand before the star: "00*3" adds three zero bytes, while
            // "0011*3" is refused.
            if (!parse_hex(t.substr(0, star), &b) || b.size() != 1) return false;
            char *end = nullptr;
            long n = strtol(t.c_str() + star + 1, &end, 10);
            if (*end || n < 0 || n > 4096) return false;
            out->insert(out->end(), static_cast<size_t>(n), b[0]);
        } else if (!parse_hex(t, out)) {
            return false;
        }
    }
    return true;
}

// Joins the words first, so spacing has no meaning: "00 A4 *" and "00A4*" give the same pattern. A
// lone "*" is refused because no bytes remain.
bool parse_pattern(const std::vector<std::string> &toks, Rule *r) {
    std::string s;
    for (auto &t : toks) s += t;
    if (!s.empty() && s.back() == '*') {
        r->rest = true;
        s.pop_back();
    }
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (s[i] == '?' && s[i + 1] == '?') {
            r->pattern.push_back(-1);
            continue;
        }
        int a = hexval(s[i]), b = hexval(s[i + 1]);
        if (a < 0 || b < 0) return false;
        r->pattern.push_back(a * 16 + b);
    }
    return !r->pattern.empty();
}

// With upto below the pattern length only the first upto bytes are compared, so a 7-byte pattern
// can match a bare 5-byte header. Otherwise the lengths must agree exactly, unless the pattern
// ends in "*".
bool matches(const Rule &r, const std::vector<uint8_t> &cmd, size_t upto) {
    size_t n = r.pattern.size();
    if (upto < n) n = upto;  // header-only check
    else if (!r.rest && cmd.size() != r.pattern.size()) return false;
    if (cmd.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (r.pattern[i] >= 0 && r.pattern[i] != cmd[i]) return false;
    return true;
}

// XOR of the bytes. Run over a block that already includes its LRC it gives 0, which is how
// on_t1_block() checks what it receives.
uint8_t lrc_of(const std::vector<uint8_t> &b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    return x;
}

}  // namespace

std::string hex(const uint8_t *p, size_t n, const char *sep) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Appends to out without clearing it, which parse_bytes() relies on to join words. On failure the
// bytes read before the bad character stay in out.
bool parse_hex(const std::string &text, std::vector<uint8_t> *out) {
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = hexval(c);
        if (v < 0) return false;
        if (hi < 0) {
            hi = v;
        } else {
            out->push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return hi < 0;
}

// Statements take effect as they are read, so after a failure those above the bad line remain
// applied.
bool Card::load(const std::string &script, std::string *err) {
    std::istringstream in(script);
    std::string line;
    int no = 0;
    bool proto_set = false;
    auto bad = [&](const std::string &why) {
        if (err) *err = "line " + std::to_string(no) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++no;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        auto w = words(line);
        if (w.empty()) continue;
        std::vector<std::string> rest(w.begin() + 1, w.end());
        const std::string &k = w[0];
        if (k == "atr" || k == "warm") {
            // A silent ATR leaves the byte list empty and sets a flag, so an empty list without
            // "silent" can be reported as an error.
            bool silent = rest.size() == 1 && rest[0] == "silent";
            std::vector<uint8_t> b;
            if (!silent && (!parse_bytes(rest, &b) || b.empty())) return bad("ATR bytes expected");
            if (k == "atr") {
                atr_cold_ = b;
                cold_silent_ = silent;
            } else {
                atr_warm_ = b;
                warm_silent_ = silent;
                warm_set_ = true;
            }
        } else if (k == "pps") {
            if (rest.size() == 1 && (rest[0] == "echo" || rest[0] == "silent")) {
                pps_mode_ = rest[0];
            } else {
                pps_answer_.clear();
                if (!parse_bytes(rest, &pps_answer_) || pps_answer_.empty()) return bad("pps echo|silent|HEX");
                pps_mode_ = "answer";
            }
        } else if (k == "ifs") {
            if (rest.size() != 1 || (rest[0] != "echo" && rest[0] != "silent")) return bad("ifs echo|silent");
            ifs_silent_ = rest[0] == "silent";
        } else if (k == "default") {
            std::vector<uint8_t> b;
            if (!parse_bytes(rest, &b) || b.size() != 2) return bad("default SW1SW2");
            def_sw1_ = b[0];
            def_sw2_ = b[1];
        } else if (k == "protocol") {
            if (rest.size() != 1 || (rest[0] != "0" && rest[0] != "1")) return bad("protocol 0|1");
            protocol_ = rest[0] == "1";
            proto_set = true;
        } else if (k == "apdu") {
            Rule r;
            auto arrow = std::find(rest.begin(), rest.end(), std::string("=>"));
            if (arrow == rest.end()) return bad("apdu PATTERN => RESPONSE");
            auto semi = std::find(arrow, rest.end(), std::string(";"));
            if (!parse_pattern(std::vector<std::string>(rest.begin(), arrow), &r)) return bad("bad command pattern");
            // t0_answer() splits the status off with end() - 2, so a shorter response must never
            // reach rules_.
            if (!parse_bytes(std::vector<std::string>(arrow + 1, semi), &r.response) || r.response.size() < 2)
                return bad("the response needs at least SW1 SW2");
            for (auto it = semi == rest.end() ? semi : semi + 1; it != rest.end(); ++it) {
                if (*it == ";") continue;
                if (*it == "each") r.each = true;
                else if (*it == "raw") r.raw = true;
                else if (*it == "in") r.in = true;
                else if (*it == "abort") r.srequests.push_back({0xC2});
                else if ((*it == "proc" || *it == "wtx" || *it == "sreq" || *it == "stall") &&
                         it + 1 != rest.end()) {
                    // Steps from the option's name to its value, and the loop's own ++it then
                    // passes the value. The value is a single word, so several bytes are written
                    // together, as in "proc 6060".
                    std::string opt = *it++;
                    std::vector<uint8_t> b;
                    if (opt != "wtx" && (!parse_hex(*it, &b) || b.empty())) return bad("bad value for " + opt);
                    if (opt == "proc") r.proc = b;
                    else if (opt == "stall") r.stall = b;
                    else if (opt == "sreq") r.srequests.push_back(b);
                    else {
                        char *end = nullptr;
                        long n = strtol(it->c_str(), &end, 10);
                        if (*end || n < 0 || n > 255) return bad("wtx N");
                        // 0xC3 is the S(WTX request) PCB, with the multiplier as its one
                        // information byte.
                        r.srequests.push_back({0xC3, static_cast<uint8_t>(n)});
                    }
                } else {
                    return bad("unknown option " + *it);
                }
            }
            rules_.push_back(std::move(r));
        } else if (k == "fault") {
            if (rest.size() != 2) return bad("fault N[-[M]] KIND");
            Fault f;
            const std::string &range = rest[0];
            char *end = nullptr;
            f.from = static_cast<int>(strtol(range.c_str(), &end, 10));
            if (f.from < 1) return bad("fault blocks count from 1");
            if (*end == '-') {
                // "2-4" covers blocks 2 to 4 and "2-" leaves to at 0, meaning no end; a plain "2"
                // sets both ends to 2 below.
                f.to = end[1] ? static_cast<int>(strtol(end + 1, &end, 10)) : 0;
                if (end[0] && end[0] != '-') return bad("bad fault range");
            } else if (*end) {
                return bad("bad fault range");
            } else {
                f.to = f.from;
            }
            static const std::string kinds[] = {"lrc", "nad", "len", "silent", "cut", "seq"};
            if (std::find(std::begin(kinds), std::end(kinds), rest[1]) == std::end(kinds))
                return bad("fault kinds: lrc nad len silent cut seq");
            f.kind = rest[1];
            faults_.push_back(f);
        } else {
            return bad("unknown statement " + k);
        }
    }
    if (!proto_set && atr_cold_.size() >= 2) {
        // The protocol TD1 names.
        uint8_t t0 = atr_cold_[1];
        // TD1 follows whichever of TA1, TB1 and TC1 the high bits of T0 announce. For 3B 90 11 01,
        // T0 = 90 announces TA1 and TD1, so i = 3 and the byte 01 selects T=1.
        size_t i = 2 + ((t0 >> 4) & 1) + ((t0 >> 5) & 1) + ((t0 >> 6) & 1);
        if ((t0 & 0x80) && i < atr_cold_.size()) protocol_ = atr_cold_[i] & 15;
        if (protocol_ > 1) protocol_ = 0;
    }
    // Done after the last line so that "warm" and "atr" may come in either order.
    if (!warm_set_) {
        atr_warm_ = atr_cold_;
        warm_silent_ = cold_silent_;
    }
    return true;
}

// Copies the bytes, so the caller's buffer need not outlive the call. reset() does not rewind
// fuzz_pos_, so the stream runs on across resets.
void Card::load_fuzz(const uint8_t *data, size_t size) {
    fuzz_ = true;
    fuzz_bytes_.assign(data, data + size);
    fuzz_pos_ = 0;
}

void Card::reset(bool warm) {
    out_.clear();
    in_.clear();
    powered_ = true;
    // Opens the window for a PPS request, which receive() accepts only as the first thing after a
    // reset.
    fresh_ = true;
    t0_rule_ = nullptr;
    t0_cmd_.clear();
    t0_want_ = 0;
    stall_.clear();
    stall_left_ = 0;
    ns_ = nr_ = 0;
    ifsd_ = 32;
    blocks_ = 0;
    t1_cmd_.clear();
    t1_resp_.clear();
    t1_chaining_ = false;
    t1_last_.clear();
    t1_sreq_.clear();
    if (fuzz_) return;
    if (!(warm ? warm_silent_ : cold_silent_)) emit(warm ? atr_warm_ : atr_cold_);
}

void Card::deactivate() {
    powered_ = false;
    out_.clear();
    in_.clear();
}

bool Card::pop(uint8_t *b) {
    if (fuzz_) {
        if (fuzz_pos_ >= fuzz_bytes_.size()) return false;
        *b = fuzz_bytes_[fuzz_pos_++];
        return true;
    }
    if (powered_ && out_.empty() && stall_left_) {
        // Refills one round of the stall pattern at a time, and only when out_ is empty, so the
        // whole run is never queued at once. The inner check cuts the last round: a 3-byte pattern
        // ends after 66666 rounds and 2 bytes.
        for (uint8_t s : stall_) {
            if (!stall_left_) break;
            out_.push_back(s);
            --stall_left_;
        }
    }
    if (!powered_ || out_.empty()) return false;
    *b = out_.front();
    out_.pop_front();
    return true;
}

void Card::receive(const uint8_t *p, size_t n) {
    if (!powered_ || fuzz_) return;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        in_.push_back(b);
        // Any first byte other than FF, the PPSS, means the terminal skipped PPS, and the window
        // stays shut until the next reset.
        if (fresh_ && in_.size() == 1 && b != 0xFF) fresh_ = false;
        if (fresh_) {
            // A PPS request: PPSS, PPS0, PPS1..3 as PPS0 announces, PCK.
            if (in_.size() < 2) continue;
            // PPSS, PPS0 and PCK make three bytes, plus one for each parameter announced in PPS0.
            // FF 11 95 7B has PPS0 = 11, so need is 4.
            size_t need = 3 + ((in_[1] >> 4) & 1) + ((in_[1] >> 5) & 1) + ((in_[1] >> 6) & 1);
            if (in_.size() < need) continue;
            // In silent mode nothing is sent but the request is still consumed. The engine stays
            // the one in protocol_, whatever protocol the request names.
            if (pps_mode_ == "echo") emit(in_);
            else if (pps_mode_ == "answer") emit(pps_answer_);
            in_.clear();
            fresh_ = false;
            continue;
        }
        if (protocol_ == 1) {
            // A block is three prologue bytes, LEN information bytes and one LRC byte, so it is
            // complete at 4 + LEN.
            if (in_.size() >= 4 && in_.size() == 4u + in_[2]) on_t1_block();
        } else {
            on_t0_byte(b);
        }
    }
}

// The first match in script order wins, so a specific rule must stand above a wildcard that also
// covers it. The pointer refers into rules_ and lasts only while that vector is unchanged.
const Rule *Card::find(const std::vector<uint8_t> &cmd, bool header_only) const {
    for (auto &r : rules_)
        if (matches(r, cmd, header_only ? 5 : SIZE_MAX)) return &r;
    return nullptr;
}

// ---- T=0 ----------------------------------------------------------------------------------

void Card::on_t0_byte(uint8_t) {
    // No rule held and no data wanted means a new command, whose five header bytes are CLA INS P1
    // P2 P3.
    if (!t0_rule_ && t0_want_ == 0) {
        if (in_.size() < 5) return;
        t0_cmd_ = in_;
        in_.clear();
        const Rule *r = find(t0_cmd_, true);
        uint8_t ins = t0_cmd_[1], p3 = t0_cmd_[4];
        // A T=0 header does not say which way the data goes, so the rule decides: a pattern with
        // bytes beyond the header, or a "*" right after it, means the terminal sends P3 bytes.
        bool data_in = r && !r->raw && (r->in || r->pattern.size() > 5 || (r->rest && r->pattern.size() == 5));
        if (r) emit(r->proc);
        if (r && !r->stall.empty()) {
            // A card that never ends the command: the stall bytes again and again (a bounded
            // number of them, then silence), whatever the terminal sends.
            stall_ = r->stall;
            stall_left_ = kStallBytes;
            t0_rule_ = nullptr;
            return;
        }
        if (data_in && p3 > 0) {
            t0_rule_ = r;
            t0_want_ = p3;
            // INS as the procedure byte asks for all the data at once, its complement for one
            // byte: for INS A4 that is A4 or 5B.
            emit({static_cast<uint8_t>(r->each ? ins ^ 0xFF : ins)});
            return;
        }
        t0_rule_ = r;
        t0_answer();
        return;
    }
    // Command data arriving.
    if (in_.size() < (t0_rule_->each ? 1u : t0_want_)) return;
    t0_cmd_.insert(t0_cmd_.end(), in_.begin(), in_.end());
    t0_want_ -= in_.size();
    in_.clear();
    // Reached with bytes outstanding in the byte-by-byte mode; the complement of INS asks for the
    // next one.
    if (t0_want_) {
        emit({static_cast<uint8_t>(t0_cmd_[1] ^ 0xFF)});
        return;
    }
    // The header picked a rule only provisionally. Now that the data is here, rules with the same
    // header but different data can be told apart.
    t0_rule_ = find(t0_cmd_, false);
    if (!t0_rule_) {
        // A rule that matched the header but not the data: the first header-only match.
        for (auto &r : rules_)
            if (matches(r, t0_cmd_, 5) && r.pattern.size() <= 5) t0_rule_ = &r;
    }
    t0_answer();
}

void Card::t0_answer() {
    const Rule *r = t0_rule_;
    t0_rule_ = nullptr;
    t0_want_ = 0;
    uint8_t ins = t0_cmd_[1];
    std::vector<uint8_t> data, sw = {def_sw1_, def_sw2_};
    bool got_data = t0_cmd_.size() > 5;
    if (r) {
        data.assign(r->response.begin(), r->response.end() - 2);
        sw.assign(r->response.end() - 2, r->response.end());
    } else if (ins == 0xC0 && !t0_pending_.empty()) {
        // P3 = 0 in GET RESPONSE asks for 256 bytes. With 300 pending, 256 go out and the status
        // is 61 2C, for the 44 left; 61 00 means more than 255 remain.
        size_t n = t0_cmd_[4] ? t0_cmd_[4] : 256;
        if (n > t0_pending_.size()) n = t0_pending_.size();
        data.assign(t0_pending_.begin(), t0_pending_.begin() + static_cast<long>(n));
        t0_pending_.erase(t0_pending_.begin(), t0_pending_.begin() + static_cast<long>(n));
        sw = t0_pending_.empty() ? std::vector<uint8_t>{0x90, 0x00}
                                 : std::vector<uint8_t>{0x61, static_cast<uint8_t>(t0_pending_.size() > 255 ? 0 : t0_pending_.size())};
    }
    if (got_data && !data.empty()) {
        // Data for a command that brought data: kept for GET RESPONSE.
        t0_pending_ = data;
        emit({0x61, static_cast<uint8_t>(data.size() > 255 ? 0 : data.size())});
        return;
    }
    if (!data.empty() && !(r && r->raw)) {
        if (r && r->each) {
            // Each data byte is preceded by the complement of INS, so the terminal takes them one
            // at a time; the other branch sends INS once and then all the data.
            for (uint8_t b : data) emit({static_cast<uint8_t>(ins ^ 0xFF), b});
        } else {
            emit({ins});
            emit(data);
        }
    }
    emit(sw);
}

// ---- T=1 ----------------------------------------------------------------------------------

void Card::t1_send(uint8_t pcb, const std::vector<uint8_t> &inf, bool fresh) {
    // The vector starts zeroed, which makes the NAD 0.
    std::vector<uint8_t> blk(3 + inf.size());
    blk[1] = pcb;
    blk[2] = static_cast<uint8_t>(inf.size());
    std::copy(inf.begin(), inf.end(), blk.begin() + 3);
    blk.push_back(lrc_of(blk));
    // Saved before the faults are applied, so a repeat request gets the intact block.
    if (fresh) t1_last_ = blk;
    // Repeats and silenced blocks count too, so a fault on block 2 alone lets the repeat, block 3,
    // through.
    int no = ++blocks_;
    for (auto &f : faults_) {
        if (no < f.from || (f.to && no > f.to)) continue;
        if (f.kind == "silent") return;
        if (f.kind == "lrc") blk.back() ^= 0x5A;
        if (f.kind == "cut") blk.resize(2);
        if (f.kind == "nad" || f.kind == "len" || f.kind == "seq") {
            // These faults drop the LRC and compute a new one, so the checksum is right and the
            // terminal must notice the wrong field itself.
            blk.pop_back();
            if (f.kind == "nad") blk[0] = 0x01;
            // Flips N(R) in an R-block or N(S) in an I-block, which keep their sequence numbers in
            // different bits.
            if (f.kind == "seq") blk[1] ^= (blk[1] & 0x80) ? 0x10 : 0x40;
            if (f.kind == "len") {
                if (!(blk[1] & 0x80)) {
                    // An I-block is padded to really hold 255 information bytes; other blocks grow
                    // by one, so LEN still agrees with the bytes sent.
                    blk[2] = 255;
                    blk.resize(3 + 255, 0);
                } else {
                    blk[2]++;
                    blk.push_back(0);
                }
            }
            blk.push_back(lrc_of(blk));
        }
    }
    emit(blk);
}

void Card::t1_send_chunk() {
    size_t left = t1_resp_.size() - t1_off_;
    size_t n = left < static_cast<size_t>(ifsd_) ? left : static_cast<size_t>(ifsd_);
    bool more = left > n;
    std::vector<uint8_t> inf(t1_resp_.begin() + static_cast<long>(t1_off_),
                             t1_resp_.begin() + static_cast<long>(t1_off_ + n));
    // Bit 0x40 is N(S) and 0x20 says more follows. With ifsd_ 32 and N(S) starting at 0, a 70-byte
    // response goes out as 32, 32 and 6 bytes with PCBs 20, 60 and 00.
    uint8_t pcb = static_cast<uint8_t>((ns_ << 6) | (more ? 0x20 : 0));
    t1_off_ += n;
    ns_ ^= 1;
    t1_chaining_ = more;
    t1_send(pcb, inf);
}

// Sends one queued S-request per call and starts the response once the queue is empty.
// on_t1_block() calls it for a finished command and again when the terminal answers a request.
void Card::t1_next_after_request() {
    if (!t1_sreq_.empty()) {
        auto s = t1_sreq_.front();
        t1_sreq_.pop_front();
        t1_send(s[0], {s.begin() + 1, s.end()});
        return;
    }
    t1_send_chunk();
}

void Card::on_t1_block() {
    std::vector<uint8_t> blk = in_;
    in_.clear();
    uint8_t pcb = blk[1];
    std::vector<uint8_t> inf(blk.begin() + 3, blk.end() - 1);
    if (lrc_of(blk) != 0 || blk[0] != 0) {
        // R-block reporting a checksum error. nr_ has not moved, so it still names the I-block the
        // card expects.
        t1_send(static_cast<uint8_t>(0x81 | (nr_ << 4)), {});
        return;
    }
    if (!(pcb & 0x80)) {
        int ns = (pcb >> 6) & 1;
        if (ns != nr_) {
            t1_send(static_cast<uint8_t>(0x80 | (nr_ << 4)), {});
            return;
        }
        nr_ ^= 1;
        t1_cmd_.insert(t1_cmd_.end(), inf.begin(), inf.end());
        // The terminal is chaining: acknowledge with the advanced N(R) and keep the part in
        // t1_cmd_ until a block without the more bit completes the command.
        if (pcb & 0x20) {
            t1_send(static_cast<uint8_t>(0x80 | (nr_ << 4)), {});
            return;
        }
        const Rule *r = find(t1_cmd_, false);
        t1_resp_ = r ? r->response : std::vector<uint8_t>{def_sw1_, def_sw2_};
        t1_off_ = 0;
        t1_cmd_.clear();
        t1_sreq_.clear();
        if (r)
            for (auto &s : r->srequests) t1_sreq_.push_back(s);
        t1_next_after_request();
        return;
    }
    if ((pcb & 0xC0) == 0x80) {
        int nr = (pcb >> 4) & 1;
        // ns_ already points at the next chunk, so an equal N(R) acknowledges the last one. Any
        // other R-block asks for a repeat of the last block, if there is one.
        if (t1_chaining_ && nr == ns_) t1_send_chunk();
        else if (!t1_last_.empty()) {
            std::vector<uint8_t> last = t1_last_;
            t1_send(last[1], {last.begin() + 3, last.end() - 1}, false);
        }
        return;
    }
    // S-blocks from the terminal.
    int type = pcb & 0x1F;
    if (pcb & 0x20) {
        // An answer to ABORT (type 2) is left out, so the card falls silent after it instead of
        // sending its response.
        if (type == 3 || type == 0 || type == 1) t1_next_after_request();
        return;
    }
    if (type == 1) {
        // The new size applies from the next chunk on, even when the script keeps the card from
        // answering the request.
        if (!inf.empty()) ifsd_ = inf[0];
        if (!ifs_silent_) t1_send(0xE1, inf);
    } else if (type == 0) {
        // RESYNCH puts both sequence numbers back to 0, so the terminal's next I-block must carry
        // N(S) = 0.
        ns_ = nr_ = 0;
        t1_send(0xE0, {});
    } else if (type == 2) {
        t1_chaining_ = false;
        t1_send(0xE2, inf);
    } else {
        t1_send(static_cast<uint8_t>(0xE0 | type), inf);
    }
}

}  // namespace simicc
