// The PIN pad's answers and its control words.
#include "pinpadpeer/pinpadpeer.h"

#include <errno.h>
#include <stdio.h>
#include <iconv.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "sim/client.h"
#include "sim/protocol.h"

namespace pinpadpeer {

// The 16-byte key K1 K2 becomes K1 K2 K1, the 24 bytes the three-key cipher expects. A shorter key
// is filled with zeros and a longer one cut. Input past the last whole block is ignored: 20 bytes
// in give 16 out.
Bytes tdes_ecb(const Bytes &key16, const Bytes &in, bool encipher) {
    Bytes k(key16);
    k.resize(16, 0);
    k.insert(k.end(), k.begin(), k.begin() + 8);
    Bytes out(in.size() + 8);
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k.data(), nullptr, encipher ? 1 : 0);
    // Without this, enciphering would append a padding block and deciphering would expect one.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size() / 8 * 8));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes default_link_master() {
    Bytes b;
    serialpeer::parse_hex("4F2A91C6D03B7E58A1C4962F0BD8E375", &b);
    return b;
}
Bytes default_link_auth() {
    Bytes b;
    serialpeer::parse_hex("B8E1537A0C92D64F1E7A3B5C9D2608F4", &b);
    return b;
}

// Joins PIN and PAN into one 8-byte field and enciphers it. PIN 1234 gives 04 12 34 FF FF FF FF
// FF; the fixed digits give 00 00 12 34 56 78 98 76; their XOR is 04 12 26 CB A9 87 67 89. The PIN
// must be digits, 14 at most, to stay inside the field; answer() stops at 12.
static Bytes pin_block(const Bytes &key, const std::string &pin, const Bytes &pan_item) {
    // The PAN text up to its first NUL; the 12 digits left of its check digit from 13 digits up,
    // else the fixed digits.
    std::string pan;
    for (uint8_t c : pan_item) {
        if (c == 0) break;
        pan += static_cast<char>(c);
    }
    // A 16-digit PAN starts at offset 3 and a 13-digit one at offset 0; both leave out the last
    // digit.
    const std::string digits = pan.size() >= 13 ? pan.substr(pan.size() - 13, 12) : "123456789876";
    Bytes field(8, 0xFF);
    field[0] = static_cast<uint8_t>(pin.size());
    for (size_t i = 0; i < pin.size(); ++i) {
        // Even positions fill the high half of a byte and odd ones the low half, and the other
        // half is kept. An odd PIN thus ends in a filler: 12345 becomes 12 34 5F.
        uint8_t &b = field[1 + i / 2];
        const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
        b = i % 2 == 0 ? static_cast<uint8_t>(d << 4 | (b & 0x0F)) : static_cast<uint8_t>((b & 0xF0) | d);
    }
    const std::string pf = "0000" + digits;
    for (size_t i = 0; i < 8; ++i)
        field[i] ^= static_cast<uint8_t>((pf[2 * i] - '0') << 4 | (pf[2 * i + 1] - '0'));
    return tdes_ecb(key, field, true);
}

Pad::Pad() { link_keys(default_link_master(), default_link_auth()); }

// Drops every written key and asks for a new challenge before key writes are taken. The master key
// is held twice: link_master serves the 0x98 check, and slot {2, 1} deciphers the keys that
// sub-command 10 writes.
void Pad::link_keys(const Bytes &master, const Bytes &auth) {
    std::lock_guard<std::mutex> hold(mu_);
    state_.link_master = master;
    state_.link_auth = auth;
    state_.challenge_ok = false;
    state_.keys.clear();
    state_.keys[{2, 1}] = master;
}

// Covers from up to but not including to, cut at the end of the bytes; an empty range gives 0.
uint8_t lrc(const Bytes &bytes, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i < bytes.size() && i < to; ++i) x ^= bytes[i];
    return x;
}

namespace {
// The length is one byte, so the data may be 255 bytes at most. Version "1.05" under command 0x90
// gives 90 04 31 2E 30 35 8E, where 8E is the XOR of all before it.
Bytes classic(uint8_t command, const Bytes &data) {
    Bytes f{command, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(lrc(f));
    return f;
}

// A two-byte big-endian length goes before the data: "AB" becomes 00 02 41 42.
Bytes item(const Bytes &data) {
    Bytes b{static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The length counts class, sub-command, four status bytes and items, but not the check byte. Class
// 1, sub-command 1, status 0 without items is FF 00 06 01 01 00 00 00 00 F9. A negative status
// goes out in two's complement.
Bytes ff(uint8_t cls, uint8_t sub, int32_t status, const Bytes &items) {
    size_t n = items.size() + 6;
    Bytes f{0xFF, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), cls, sub};
    uint32_t s = static_cast<uint32_t>(status);
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(s >> (8 * i)));
    f.insert(f.end(), items.begin(), items.end());
    f.push_back(lrc(f));
    return f;
}

// An 0xF1 answer: the command, a 16-bit status and the data.
Bytes f1(uint8_t command, int status, const Bytes &data) {
    // Three bytes are counted besides the data: the command and the status, of which just the low
    // 16 bits are sent.
    size_t n = data.size() + 3;
    Bytes f{0xF1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), command,
            static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(lrc(f));
    return f;
}

// Takes what is there when fewer than four bytes came: 01 02 reads as 258 and an empty item as 0.
// Bytes after the fourth are ignored.
uint32_t be32(const Bytes &b) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < b.size(); ++i) v = v << 8 | b[i];
    return v;
}

// The items of a sequence; a cut last item is kept as it is.
std::vector<Bytes> split_items(const Bytes &data) {
    // For 00 01 05 00 03 AA the result is {05} and {AA}: the second item claims three bytes but
    // one is left. A single byte at the end, too short for a length, is dropped. Each round moves
    // on by at least two bytes, so items of length 0 cannot stall the loop.
    std::vector<Bytes> out;
    size_t off = 0;
    while (off + 2 <= data.size()) {
        size_t len = static_cast<size_t>(data[off] << 8 | data[off + 1]);
        size_t end = std::min(data.size(), off + 2 + len);
        out.emplace_back(data.begin() + static_cast<long>(off + 2), data.begin() + static_cast<long>(end));
        off = end;
    }
    return out;
}

// The name goes into the log and has no part in the answering; an unlisted command is logged as
// "classic".
const char *classic_name(uint8_t c) {
    switch (c) {
        case 0x88: return "VQPPScrCls";
        case 0x89: return "VQPPScrClrLine";
        case 0x8A: return "VQPPScrPrint";
        case 0x8B: return "VQPPScrWrData";
        case 0x8C: return "VQPPInput";
        case 0x8D: return "VQPPHwSetup";
        case 0x8E: return "VQPPCancel";
        case 0x8F: return "VQPPUpdateLogo";
        case 0x90: return "VQPPReadVerInfo";
        case 0x91: return "VQPPDispMenu";
        case 0x92: return "VQPPInputAmt";
        case 0x93: return "VQPPSwSetup";
        case 0x94: return "VQPPUpdateLogoRefresh";
        case 0x97: return "VQPPScrWrDataFarsi2";
        case 0x98: return "ExPPVerifyVK20";
        case 0x99: return "VQPPScrWrDataFarsi";
        case 0x9A: return "VQPPScrPrint2";
        case 0xB0: return "VQPPReadSN";
        case 0xB5: return "VQPPInputCipher";
        case 0xB6: return "VQPPBeef";
        case 0xB7: return "VQPPLight";
        case 0xBA: return "VQPPGetTermInfo";
        case 0xBC: return "VQPPKbTest";
        default: return "classic";
    }
}

const char *system_name(int sub) {
    static const char *const names[] = {"", "ExSetTime", "ExGetTime", "ExTimerSet", "ExTimerCheck", "ExBeep",
                                        "ExInstallFile", "ExUninstallFile", "ExFirmwareGetVersion",
                                        "ExFirmwareUpgrade", "ExVerifySign", "ExVerifySignExternal", "ExGetSysVer",
                                        "ExRegSetValue", "ExRegGetValue", "ExReset"};
    return sub >= 1 && sub <= 15 ? names[sub] : "system";
}

const char *ped_name(int sub) {
    static const char *const names[] = {
        "", "ExPedOpen", "ExPedGetVer", "ExPedSetInterval", "ExPedVerifyPlainPin", "ExPedVerifyCipherPin",
        "ExPedEraseKeys", "ExPedSetFunctionKey", "ExPedClose", "ExPedCancelPinEntry", "ExPedWriteKey",
        "ExPedWriteTIK", "ExPedWriteKeyVar", "ExPedSetAsteriskLayout", "ExPedSetPinIconLayout", "ExPedGetPinBlock",
        "ExPedUpdatePinBlock", "ExPedGetMac", "ExPedDes", "ExPedGetKcv", "ExPedDeriveKey", "ExPedGetPinDukpt",
        "ExPedGetMacDukpt", "ExPedDesDukpt", "ExPedGetKsnDukpt", "ExPedIncreaseKsnDukpt", "ExPedReadRsaKey",
        "ExPedWriteRsaKey", "ExPedRsaRecover", "ExPedReadCipherRsaKey", "ExPedWriteCipherRsaKey", "ExPedWriteAesKey",
        "ExPedAes", "ExPedGenSM2Pair", "ExPedWriteSM2Key", "ExPedSM2Sign", "ExPedSM2Verify", "ExPedSM2Recover",
        "ExPedSM3", "ExPedSM4", "ExPedGetMacSM", "ExPedGetPinBlockSM4", "ExPedGetOkCancel", "ExPedCancel",
        "ExPedLanguage", "ExPedFontSize", "ExPedSetMerchantName", "", "ExPedWaitTimer", "ExPedSetEventCheck",
        "ExPedSetNFCFlag"};
    // This sub-command lies outside the table. Entry 47 is empty, which makes it "ped" like the
    // numbers out of range.
    if (sub == 159) return "ExPedGetPinBlockCustom";
    return sub >= 1 && sub <= 50 && names[sub][0] ? names[sub] : "ped";
}

// The PED members whose send data are raw bytes, not items.
bool raw_member(int sub) { return sub == 44 || sub == 45 || sub == 46 || sub == 49 || sub == 50; }

// Windows-1256 bytes as UTF-8 (bytes it cannot convert become '?').
std::string cp1256_to_utf8(const Bytes &in) {
    iconv_t cd = iconv_open("UTF-8", "CP1256");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in.begin(), in.end());
    std::string out;
    // Converting one byte at a time limits a failure to a single '?' and leaves the rest of the
    // text readable.
    for (uint8_t b : in) {
        char src[1] = {static_cast<char>(b)};
        char dst[8];
        char *ip = src, *op = dst;
        size_t il = 1, ol = sizeof dst;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) out += '?';
        else out.append(dst, static_cast<size_t>(op - dst));
    }
    iconv_close(cd);
    return out;
}

std::string join(const std::vector<std::string> &lines) {
    std::string s;
    for (auto &l : lines) s += l + "\n";
    return s;
}

// On failure *out keeps its value, so callers can set a default before the call.
bool to_int(const std::string &text, int64_t lo, int64_t hi, int64_t *out) {
    auto v = sim::parse_int(text, lo, hi);
    if (!v) return false;
    *out = *v;
    return true;
}
}  // namespace

Bytes detection_answer(const simpicc::Card &card) {
    Bytes d{1, static_cast<uint8_t>(card.uid.size())};
    d.insert(d.end(), card.uid.begin(), card.uid.end());
    d.push_back(0);  // CID
    d.push_back(0);  // flag
    d.push_back(card.mifare ? 0 : 'm');
    return d;
}

// The contactless reader's commands (0xF1) on the field's card. Called with mu_ held.
std::optional<Bytes> Pad::picc(const Bytes &r) {
    // Five bytes are the lead, two length bytes, the command and the check byte; with fewer, the
    // data range below would run backwards. The check byte has been verified by answer().
    if (r.size() < 5) return std::nullopt;
    const uint8_t command = r[3];
    const Bytes data(r.begin() + 4, r.end() - 1);
    state_.log.push_back("picc " + std::to_string(command) + (data.empty() ? "" : " " + serialpeer::hex(data)));
    auto scripted = status_.find({0xF1, command});
    // Builds every answer, so scripts apply to each command after the field has been worked on.
    // Scripted items set the status to 0, then a scripted status overrides that. The items are
    // joined without lengths, unlike in answer(), and are used up; the status stays for later
    // requests.
    auto done = [&](int status, const Bytes &out) -> std::optional<Bytes> {
        auto next_items = items_.find({0xF1, command});
        if (next_items != items_.end()) status = 0;  // a scripted answer is a good one
        if (scripted != status_.end()) status = scripted->second;
        if (next_items != items_.end()) {
            Bytes raw;
            for (auto &i : next_items->second) raw.insert(raw.end(), i.begin(), i.end());
            items_.erase(next_items);
            return f1(command, status, raw);
        }
        return f1(command, status, out);
    };
    switch (command) {
        case 179: {  // detection: the field's one card, selected (and activated unless MIFARE)
            // The order matters: poll() finds the card's type, antisel() selects with it, and then
            // comes activation. A failure at any step gives status 1 without data.
            simpicc::Answer a = field_.poll();
            if (a.rc != 0 || a.data.empty()) return done(1, {});
            simpicc::Answer s = field_.antisel(a.type, a.data[0]);
            if (s.rc != 0) return done(1, {});
            const simpicc::Card *card = current_card();
            if (!card) return done(1, {});
            if (!card->mifare && field_.activate().rc != 0) return done(1, {});
            return done(0, detection_answer(*card));
        }
        case 180: {  // cid, header, Lc (2), data, Le (2)
            // Nine bytes are the cid, four header bytes, Lc and Le with no data between them. The
            // data starts at offset 7, which puts Le at 7 + lc.
            if (data.size() < 9) return done(2, {});
            const size_t lc = static_cast<size_t>(data[5] << 8 | data[6]);
            if (data.size() < 9 + lc) return done(2, {});
            // Rebuilds the command in its short form, with Lc and Le as single bytes that are left
            // out when zero. An Le of 01 00 is appended as 00, which in the short form asks for
            // 256 bytes.
            Bytes apdu(data.begin() + 1, data.begin() + 5);
            if (lc) {
                apdu.push_back(static_cast<uint8_t>(lc));
                apdu.insert(apdu.end(), data.begin() + 7, data.begin() + 7 + static_cast<long>(lc));
            }
            const int le = data[7 + lc] << 8 | data[8 + lc];
            if (le) apdu.push_back(static_cast<uint8_t>(le));
            simpicc::Answer a = field_.apdu(data[0], apdu);
            if (a.rc != 0 || a.data.size() < 2) return done(1, {});
            // The length leaves out the two status bytes of the card, though they follow the data:
            // a bare 90 00 is returned as 00 00 90 00.
            const size_t n = a.data.size() - 2;
            Bytes out{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            out.insert(out.end(), a.data.begin(), a.data.end());
            return done(0, out);
        }
        case 181: {  // mode, cid: 6 while the card stays
            simpicc::Answer a = field_.removal(data.empty() ? 'R' : static_cast<char>(data[0]), data.size() > 1 ? data[1] : 0);
            return done(a.rc == 0 ? 0 : 6, {});
        }
        case 183: {  // key type, block, key (6), serial (10)
            if (data.size() < 18) return done(2, {});
            const char type = data[0] == 'b' || data[0] == 'B' ? 'B' : 'A';
            Bytes serial(data.begin() + 8, data.begin() + 18);
            const simpicc::Card *card = current_card();
            // The request's serial field is always ten bytes; it is cut to the length of the
            // card's own UID before the check.
            if (card) serial.resize(card->uid.size());
            simpicc::Answer a = field_.authority(serial, data[1], type, Bytes(data.begin() + 2, data.begin() + 8));
            return done(a.rc == 0 ? 0 : 1, {});
        }
        case 184: {
            if (data.empty()) return done(2, {});
            simpicc::Answer a = field_.operate('R', data[0], {}, 0);
            return done(a.rc == 0 ? 0 : 1, a.data);
        }
        case 185: {  // block, 16 bytes, zeros to 31
            if (data.size() < 17) return done(2, {});
            simpicc::Answer a = field_.operate('W', data[0], Bytes(data.begin() + 1, data.begin() + 17), 0);
            return done(a.rc == 0 ? 0 : 1, {});
        }
        default:  // 177 open, 178 setup, 182 close and the rest
            return done(0, {});
    }
}

const simpicc::Card *Pad::current_card() {
    return card_ ? &*card_ : nullptr;
}

// Runs under mu_ from start to end, which picc() relies on. State changes and used-up scripts
// stand even when run() then withholds or damages the answer. No value means that nothing is to be
// sent.
std::optional<Bytes> Pad::answer(const Bytes &r) {
    std::lock_guard<std::mutex> hold(mu_);
    // Cleared first, so the wait of an earlier PIN or key is not added to this answer.
    answer_after_ms_ = 0;
    if (r.size() < 3) return std::nullopt;
    uint8_t lead = r[0];
    // The 0x02 request's check byte leaves the 0x02 out.
    uint8_t want = lead == 0x02 ? lrc(r, 1, r.size() - 1) : lrc(r, 0, r.size() - 1);
    if (want != r.back()) {
        state_.log.push_back("bad check byte");
        return std::nullopt;
    }
    if (lead == 0xFF) {
        // The smallest frame here is the lead, two length bytes, class, sub-command and check
        // byte; this keeps the data range below valid.
        if (r.size() < 6) return std::nullopt;
        uint8_t cls = r[3], sub = r[4];
        Bytes data(r.begin() + 5, r.end() - 1);
        // The raw members' bytes stay one item, since splitting would take their first two bytes
        // for a length.
        std::vector<Bytes> in = cls == 2 && raw_member(sub) ? std::vector<Bytes>{data} : split_items(data);
        std::string line = cls == 1 ? system_name(sub) : cls == 2 ? ped_name(sub) : "class " + std::to_string(cls);
        if (cls != 1 && cls != 2) line += " sub " + std::to_string(sub);
        for (auto &i : in) line += " [" + serialpeer::hex(i) + "]";
        state_.log.push_back(line);
        auto first = [&](size_t n) { return in.size() > n ? in[n] : Bytes(); };

        int32_t status = 0;
        // A scripted status outlasts this request. The cases below test it again where a scripted
        // outcome must leave keys, PINs or swipes alone.
        auto scripted = status_.find({cls, sub});
        if (scripted != status_.end()) status = scripted->second;
        Bytes out;
        if (cls == 1) {
            switch (sub) {
                case 1: state_.clock = first(0); break;
                case 2: if (status == 0) out = item(state_.clock); break;
                case 3: {
                    // The value counts 100 ms units on the simulated clock; the record is the
                    // timer's number and its end, both big-endian.
                    int64_t end = sim::mono_ns() + static_cast<int64_t>(be32(first(0))) * 100000000;
                    // Timer numbers start at 1. A value of 30 ends 3 seconds from now, 30 times
                    // 100,000,000 ns. The record is twelve bytes, four for the number and eight
                    // for the end.
                    uint32_t id = next_timer_++;
                    timers_[id] = end;
                    Bytes rec;
                    for (int i = 3; i >= 0; --i) rec.push_back(static_cast<uint8_t>(id >> (8 * i)));
                    for (int i = 7; i >= 0; --i) rec.push_back(static_cast<uint8_t>(static_cast<uint64_t>(end) >> (8 * i)));
                    if (status == 0) out = item(rec);
                    break;
                }
                case 4:
                    if (scripted == status_.end()) {
                        auto t = timers_.find(be32(first(0)));
                        // 1 while the timer runs; 0 once it is over and also for an unknown
                        // number.
                        status = t != timers_.end() && sim::mono_ns() < t->second ? 1 : 0;
                    }
                    break;
                case 15: ++state_.resets; state_.lines.clear(); break;
                default: break;
            }
        } else if (cls == 2) {
            switch (sub) {
                case 3: state_.interval = static_cast<int32_t>(be32(first(0))); break;
                case 10: {
                    // A format-3 block: the key enciphered under master slot 1 (source index 1)
                    // or in clear (0); refused until a good challenge.
                    Bytes b = first(0);
                    // Even a scripted status of 0 stops here, so no key is stored.
                    if (scripted != status_.end()) break;
                    // In the block, byte 0 is the format, byte 2 the source index, byte 3 the
                    // index to store under, byte 11 the key type, byte 12 the key length, and the
                    // key starts at byte 13. Status 1 means no good challenge yet, 2 a block that
                    // does not fit.
                    if (!state_.challenge_ok) {
                        status = 1;
                    } else if (b.size() != 184 || b[0] != 3 || b[12] != 16 || b[2] > 1) {
                        status = 2;
                    } else {
                        Bytes key(b.begin() + 13, b.begin() + 29);
                        // Reads the slot, not link_master: a write to type 2, index 1 changes the
                        // key that later writes are deciphered under, while the challenge check
                        // goes on using link_master.
                        if (b[2] == 1) key = tdes_ecb(state_.keys[{2, 1}], key, false);
                        state_.keys[{b[11], b[3]}] = key;
                    }
                    break;
                }
                case 15: case 159: {
                    // Key index, [the PAN item], the lengths text "1,min,max", mode, time-out.
                    if (scripted != status_.end() || !pin_) break;
                    const auto typed = *pin_;
                    // The typed PIN is used up before the checks, so a refused entry needs a new
                    // one.
                    pin_.reset();
                    answer_after_ms_ = typed.second;
                    if (typed.first == "cancel") {
                        status = 27;
                        break;
                    }
                    // The PAN item is optional and shifts those after it. Five items mean it is
                    // present and the lengths are item 2; with four they are item 1.
                    const bool has_pan = in.size() >= 5;
                    const Bytes pan_item = has_pan ? in[1] : Bytes();
                    const Bytes lengths = has_pan ? first(2) : first(1);
                    int lo = 0, hi = 0;
                    const std::string text(lengths.begin(), lengths.end());
                    // The first number is skipped. From "1,4,12" come lo 4 and hi 12, so a PIN of
                    // 123 ends with status 5, as does a text that does not parse. The limit of 12
                    // is needed here because pin() stores its digits unchecked.
                    if (sscanf(text.c_str(), "%*d,%d,%d", &lo, &hi) != 2 || static_cast<int>(typed.first.size()) < lo ||
                        static_cast<int>(typed.first.size()) > hi || typed.first.size() > 12) {
                        status = 5;
                        break;
                    }
                    // PIN keys are looked up under type 3; a missing one gives status 3.
                    auto k = state_.keys.find({3, static_cast<int>(be32(first(0)))});
                    if (k == state_.keys.end()) {
                        status = 3;
                        break;
                    }
                    out = item(pin_block(k->second, typed.first, pan_item));
                    break;
                }
                case 13: state_.asterisk_layout = data; break;
                case 44: state_.language = data.empty() ? -1 : data[0]; break;
                case 46: state_.merchant.assign(data.begin(), data.end()); break;
                case 48: state_.wait_ms = static_cast<int32_t>(be32(first(0))); break;
                case 42:
                    // The OK/cancel wait: the key pressed on the pad, or no answer at all.
                    if (!key_) return std::nullopt;
                    // The key's number is the status unless one is scripted. The key is used up in
                    // both cases.
                    if (scripted == status_.end()) status = key_->first;
                    answer_after_ms_ = key_->second;
                    key_.reset();
                    break;
                default: break;
            }
        }
        // A scripted status or scripted items count as the answer; the read then neither waits for
        // a swipe nor uses one up.
        if (cls == 6 && (sub == 4 || sub == 5) && scripted == status_.end() && !items_.count({cls, sub})) {
            // A read waits for a swipe; without one the pad stays silent.
            if (!swipe_) return std::nullopt;
            status = swipe_->second;
            out = item(Bytes(swipe_->first.begin(), swipe_->first.end()));
            swipe_.reset();
        }
        auto next_items = items_.find({cls, sub});
        if (next_items != items_.end()) {
            // Scripted items replace what was computed, each with its own length, and serve one
            // answer. The status stays as it was, where picc() would set it to 0.
            out.clear();
            for (auto &i : next_items->second) {
                Bytes b = item(i);
                out.insert(out.end(), b.begin(), b.end());
            }
            items_.erase(next_items);
        }
        return ff(cls, sub, status, out);
    }
    if (lead == 0xF1) return picc(r);
    if (lead == 0x02 || lead < 0x80) return std::nullopt;  // not this pad's
    Bytes data(r.begin() + 2, r.end() - 1);
    state_.log.push_back(std::string(classic_name(lead)) + (data.empty() ? "" : " " + serialpeer::hex(data)));
    switch (lead) {
        case 0x88: case 0x8E:
            state_.lines.clear();
            if (lead == 0x8E) return std::nullopt;  // the cancel command is not answered
            break;
        case 0x89:
            if (!data.empty()) state_.lines.erase(data[0]);
            break;
        case 0x8A: case 0x8B: case 0x97: case 0x99: case 0x9A:
            if (data.size() >= 2) {
                Bytes shown{data[0]};
                shown.insert(shown.end(), data.begin() + 2, data.end());
                state_.lines[data[1]] = shown;
            }
            break;
        case 0x8F:
            if (!data.empty()) state_.logos[data[0]] = Bytes(data.begin() + 1, data.end());
            break;
        case 0x98: {
            // Length, challenge, length, cryptogram: the cryptogram must be the challenge
            // enciphered under the clear authentication key.
            state_.challenge = data;
            bool ok = false;
            // 34 is two length bytes plus 16 of challenge and 16 of cryptogram; any other shape
            // counts as a bad challenge.
            if (data.size() == 34 && data[0] == 16 && data[17] == 16) {
                Bytes auth = tdes_ecb(state_.link_master, state_.link_auth, false);
                Bytes want = tdes_ecb(auth, Bytes(data.begin() + 1, data.begin() + 17), true);
                ok = want == Bytes(data.begin() + 18, data.end());
            }
            // A bad challenge takes back an earlier good one, and key writes are refused again.
            state_.challenge_ok = ok;
            state_.log.push_back(ok ? "challenge ok" : "challenge bad");
            break;
        }
        case 0xB6:
            // One tone byte, then the milliseconds in big-endian order: 05 00 00 01 F4 is tone 5
            // for 500 ms. Another size is not recorded but still gets its empty answer.
            if (data.size() == 5)
                state_.beeps.emplace_back(data[0], static_cast<uint32_t>(data[1]) << 24 | data[2] << 16 |
                                                       data[3] << 8 | data[4]);
            break;
        case 0xB7:
            if (data.size() >= 2) {
                state_.leds[data[0]] = data[1] ? 1 : 0;
                state_.led_history.emplace_back(data[0], data[1] ? 1 : 0);
            }
            break;
        case 0x90: return classic(lead, Bytes(state_.version.begin(), state_.version.end()));
        case 0xB0: return classic(lead, Bytes(state_.serial.begin(), state_.serial.end()));
        case 0xBA: {
            // A request without an item becomes -1; like an item not in caps it is answered 'N'.
            int it = data.empty() ? -1 : data[0];
            auto c = state_.caps.find(it);
            return classic(lead, Bytes{static_cast<uint8_t>(c == state_.caps.end() ? 'N' : c->second)});
        }
        default: break;
    }
    // Commands without data to return, unknown ones included, get an empty answer with their own
    // number, such as 88 00 88.
    return classic(lead, {});
}

Pad::~Pad() { stop(); }

// Counted down by run() for each answer held back. Requests that have no answer anyway do not
// count, and a new call replaces what is left of the count.
void Pad::silent(int n) {
    std::lock_guard<std::mutex> hold(mu_);
    silent_ = n;
}
// The flag waits for an answer it can be applied to. run() does one such change per answer, in the
// order raw, wrong command, flip, bad check byte, so flags set together show up in successive
// answers.
void Pad::badlrc() {
    std::lock_guard<std::mutex> hold(mu_);
    badlrc_ = true;
}
void Pad::flip() {
    std::lock_guard<std::mutex> hold(mu_);
    flip_ = true;
}
void Pad::wrongcmd() {
    std::lock_guard<std::mutex> hold(mu_);
    wrongcmd_ = true;
}
void Pad::raw(const Bytes &bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    raw_ = bytes;
}
// Stays in force for this pair until it is set again, unlike items(), which serves one answer.
void Pad::status(int cls, int sub, int32_t s) {
    std::lock_guard<std::mutex> hold(mu_);
    status_[{cls, sub}] = s;
}
void Pad::items(int cls, int sub, const std::vector<Bytes> &items) {
    std::lock_guard<std::mutex> hold(mu_);
    items_[{cls, sub}] = items;
}
void Pad::delay(int ms) {
    std::lock_guard<std::mutex> hold(mu_);
    delay_ms_ = ms;
}
void Pad::pin(const std::string &digits, int after_ms) {
    std::lock_guard<std::mutex> hold(mu_);
    pin_ = std::make_pair(digits, after_ms);
}
void Pad::swipe(const std::string &track, int32_t s) {
    std::lock_guard<std::mutex> hold(mu_);
    swipe_ = std::make_pair(track, s);
}
// Takes send_mu_ before mu_, the order run() uses too; the reverse could deadlock. Holding
// send_mu_ across both steps keeps the frames whole and the transcript in sending order, while mu_
// is free during the write.
bool Pad::send_event(const Bytes &frame) {
    std::lock_guard<std::mutex> line(send_mu_);
    {
        std::lock_guard<std::mutex> hold(mu_);
        transcript_.push_back("> " + serialpeer::hex(frame));
    }
    return line_.send(frame);
}
void Pad::key(int k, int after_ms) {
    std::lock_guard<std::mutex> hold(mu_);
    key_ = std::make_pair(k, after_ms);
}

// The words that read or send come first and work without holding mu_, because state(),
// transcript() and send_event() lock it themselves and it cannot be locked twice by one thread.
// Those that change the pad come after the lock further down.
std::pair<bool, std::string> Pad::control(const std::vector<std::string> &w) {
    auto fail = [](const std::string &why) { return std::make_pair(false, why + "\n"); };
    if (w.empty()) return fail("no command");
    const std::string &verb = w[0];
    // A missing word reads as an empty text, which the number and keyword checks then refuse.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    int64_t a = 0, b = 0, c = 0;
    if (verb == "log") return {true, join(state().log)};
    if (verb == "transcript") return {true, join(transcript())};
    State st = state();
    if (verb == "screen") {
        std::string out;
        for (auto &[line, bytes] : st.lines) {
            // The first byte exists because answer() stores no line without its position.
            Bytes text(bytes.begin() + 1, bytes.end());
            out += std::to_string(line) + " " + std::to_string(bytes[0]) + " " + serialpeer::hex(text) + " | " +
                   cp1256_to_utf8(text) + "\n";
        }
        return {true, out};
    }
    if (verb == "beeps") {
        std::string out;
        for (auto &[tone, ms] : st.beeps) out += std::to_string(tone) + " " + std::to_string(ms) + "\n";
        return {true, out};
    }
    if (verb == "leds") {
        std::string out;
        for (int led : {8, 4, 2, 1}) out += std::to_string(led) + (st.leds[led] ? " on\n" : " off\n");
        for (auto &[led, on] : st.led_history) out += "history " + std::to_string(led) + (on ? " on\n" : " off\n");
        return {true, out};
    }
    if (verb == "logo") {
        if (!to_int(arg(1), 0, 255, &a)) return fail("logo N");
        auto l = st.logos.find(static_cast<int>(a));
        if (l == st.logos.end()) return fail("no logo " + arg(1));
        // 122 columns by 16 rows: two bands of 8 rows, one byte per column, the low bit on top.
        Bytes img = l->second;
        // A short image is filled up with zeros, so the loops can index all 2 times 122 bytes.
        img.resize(244, 0);
        std::string out = "P1\n122 16\n";
        for (int row = 0; row < 16; ++row) {
            for (int col = 0; col < 122; ++col) {
                // Row 9, column 5 is in the second band: byte 122 + 5 = 127, bit 1.
                uint8_t byte = img[static_cast<size_t>((row / 8) * 122 + col)];
                out += (byte >> (row % 8)) & 1 ? '1' : '0';
                out += col == 121 ? '\n' : ' ';
            }
        }
        return {true, out};
    }
    if (verb == "clock") return {true, serialpeer::hex(st.clock) + "\n"};
    if (verb == "keys") {
        std::string out;
        for (auto &[slot, key] : st.keys)
            out += std::to_string(slot.first) + " " + std::to_string(slot.second) + " " + serialpeer::hex(key) + "\n";
        return {true, out};
    }
    if (verb == "event") {
        // A frame of the pad's own: a swipe (class 6, sub-command 5), a tap (command 179's
        // detection answer for the field's card) or raw bytes.
        Bytes frame;
        if (arg(1) == "swipe" && !arg(2).empty()) {
            // An event's status is 7 unless given, while the "swipe" word below starts from 2.
            c = 7;
            if (w.size() > 3 && !to_int(arg(3), INT32_MIN, INT32_MAX, &c)) return fail("event swipe TRACK [S]");
            const std::string track = arg(2);
            frame = ff(6, 5, static_cast<int32_t>(c), item(Bytes(track.begin(), track.end())));
        } else if (arg(1) == "tap") {
            // The pad detected the card itself: it is selected (and activated) in the field.
            std::lock_guard<std::mutex> hold(mu_);
            // The lock ends with this branch, before send_event() takes mu_ again.
            if (!card_) return fail("event tap: no card in the field");
            simpicc::Answer a = field_.poll();
            if (a.rc != 0 || a.data.empty() || field_.antisel(a.type, a.data[0]).rc != 0 ||
                (!card_->mifare && field_.activate().rc != 0))
                return fail("event tap: the card does not answer");
            frame = f1(179, 0, detection_answer(*card_));
        } else if (arg(1) == "raw") {
            std::string text;
            // The words are joined, so the hex may be typed with or without blanks between bytes.
            for (size_t i = 2; i < w.size(); ++i) text += w[i] + " ";
            if (!serialpeer::parse_hex(text, &frame) || frame.empty()) return fail("event raw HEX");
        } else {
            return fail("event swipe TRACK [S] | event tap | event raw HEX");
        }
        if (!send_event(frame)) return fail("event: the line is down");
        return {true, ""};
    }
    // From here on nothing may call a method that locks mu_; the scripts are therefore set
    // directly and not through key(), pin() or the like.
    std::lock_guard<std::mutex> hold(mu_);
    if (verb == "card") {
        if (arg(1) == "put" && w.size() == 3) {
            std::ifstream f(arg(2));
            if (!f) return fail("card put: cannot read " + arg(2));
            std::stringstream text;
            text << f.rdbuf();
            simpicc::Card card;
            std::string err;
            // The file is parsed before the field is emptied, so a bad file leaves the earlier
            // card in place. field_ and card_ then change together, as picc() uses both.
            if (!simpicc::parse_card(text.str(), &card, &err)) return fail("card put: " + err);
            field_.remove_all();
            field_.put(card);
            card_ = card;
            return {true, ""};
        }
        if (arg(1) == "remove") {
            field_.remove_all();
            card_.reset();
            return {true, ""};
        }
        if (arg(1) == "dump") return {true, field_.dump()};
        if (arg(1) == "log") return {true, join(field_.log)};
        return fail("card put FILE | card remove | card dump | card log");
    }
    if (verb == "swipe") {
        c = 2;
        if (arg(1).empty() || (w.size() > 2 && (arg(2) != "status" || !to_int(arg(3), INT32_MIN, INT32_MAX, &c))))
            return fail("swipe TRACK [status S]");
        swipe_ = std::make_pair(arg(1), static_cast<int32_t>(c));
        return {true, ""};
    }
    if (verb == "version" || verb == "serial") {
        std::string text;
        for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
        // The limit is for the version alone; the serial has none here.
        if (verb == "version" && text.size() > 8) return fail("version: at most 8 bytes");
        (verb == "version" ? state_.version : state_.serial) = text;
        return {true, ""};
    }
    if (verb == "caps") {
        if (!to_int(arg(1), 0, 255, &a) || (arg(2) != "Y" && arg(2) != "N")) return fail("caps ITEM Y|N");
        state_.caps[static_cast<int>(a)] = arg(2)[0];
        return {true, ""};
    }
    if (verb == "status" || verb == "items") {
        if (!to_int(arg(1), 0, 255, &a) || !to_int(arg(2), 0, 255, &b)) return fail(verb + " CLASS SUB ...");
        if (verb == "status") {
            if (!to_int(arg(3), INT32_MIN, INT32_MAX, &c)) return fail("status CLASS SUB S");
            status_[{static_cast<int>(a), static_cast<int>(b)}] = static_cast<int32_t>(c);
            return {true, ""};
        }
        std::vector<Bytes> list;
        for (size_t i = 3; i < w.size(); ++i) {
            Bytes one;
            if (!serialpeer::parse_hex(w[i], &one)) return fail("items: bad hex " + w[i]);
            list.push_back(one);
        }
        // Stored once every word has parsed; bad hex leaves the earlier script as it was.
        items_[{static_cast<int>(a), static_cast<int>(b)}] = list;
        return {true, ""};
    }
    if (verb == "raw") {
        std::string text;
        for (size_t i = 1; i < w.size(); ++i) text += w[i] + " ";
        Bytes bytes;
        if (!serialpeer::parse_hex(text, &bytes) || bytes.empty()) return fail("raw HEX");
        raw_ = bytes;
        return {true, ""};
    }
    if (verb == "silent") {
        if (!to_int(arg(1), 0, 1000000, &a)) return fail("silent N");
        silent_ = static_cast<int>(a);
        return {true, ""};
    }
    if (verb == "badlrc" || verb == "flip" || verb == "wrongcmd") {
        (verb == "badlrc" ? badlrc_ : verb == "flip" ? flip_ : wrongcmd_) = true;
        return {true, ""};
    }
    if (verb == "delay") {
        if (!to_int(arg(1), 0, 600000, &a)) return fail("delay MS");
        delay_ms_ = static_cast<int>(a);
        return {true, ""};
    }
    if (verb == "key") {
        if (!to_int(arg(1), 0, 255, &a)) return fail("key K [after MS]");
        b = 0;
        if (w.size() > 2 && (arg(2) != "after" || !to_int(arg(3), 0, 600000, &b))) return fail("key K [after MS]");
        key_ = std::make_pair(static_cast<int>(a), static_cast<int>(b));
        return {true, ""};
    }
    if (verb == "pin") {
        const std::string what = arg(1);
        // Twelve digits is also the most answer() accepts.
        bool digits = !what.empty() && what.size() <= 12 && what.find_first_not_of("0123456789") == std::string::npos;
        b = 0;
        if ((!digits && what != "cancel") ||
            (w.size() > 2 && (arg(2) != "after" || !to_int(arg(3), 0, 600000, &b))))
            return fail("pin DIGITS|cancel [after MS]");
        pin_ = std::make_pair(what, static_cast<int>(b));
        return {true, ""};
    }
    return fail("pinpad: log | transcript | screen | beeps | leds | logo N | clock | version TEXT | serial TEXT | "
                "caps ITEM Y|N | status CLASS SUB S | items CLASS SUB HEX... | raw HEX | silent N | badlrc | flip | "
                "wrongcmd | delay MS | key K [after MS] | keys | pin DIGITS|cancel [after MS] | swipe TRACK [status S] | "
                "card put FILE|remove|dump|log | event swipe TRACK [S]|tap|raw HEX");
}

bool Pad::start(const std::string &platform_path, int timeout_ms) {
    if (!line_.connect(platform_path, timeout_ms)) return false;
    // Has to be cleared before the thread starts, since run() would end at once on a flag left by
    // stop().
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string ctl_path() {
    std::string hub = sim::hub_socket_path();
    // The empty path is passed on: serve_control() then returns false and ctl() -1.
    if (hub.empty()) return "";
    // Puts the socket beside the hub's: the last path component is replaced by pinpad.ctl.
    return hub.substr(0, hub.rfind('/')) + "/pinpad.ctl";
}

bool Pad::serve_control(const std::string &host_path) {
    std::string path = host_path.empty() ? ctl_path() : host_path;
    struct sockaddr_un addr {};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    // A socket file left by an earlier run would make bind() fail.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    // Set before the thread starts, because serve() reads the descriptor.
    control_fd_ = fd;
    control_path_ = path;
    control_thread_ = std::thread([this] { serve(); });
    return true;
}

// Takes one connection at a time and one command on each. The 100 ms poll limits how long stop()
// waits for an idle loop.
void Pad::serve() {
    while (!stop_) {
        pollfd p = {control_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string line;
        char ch;
        // Reads byte by byte up to the newline; a closed connection or the length limit ends the
        // line too.
        while (line.size() < sim::kMaxRequestLine) {
            ssize_t r = recv(fd, &ch, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || ch == '\n') break;
            line += ch;
        }
        auto words = sim::decode_request(line);
        auto rep = words && !words->empty() ? control(*words) : std::make_pair(false, std::string("malformed request\n"));
        // The byte count tells the reader where the text ends. A refused "logo" is sent as "ERR
        // 7", a newline, then "logo N" and its newline.
        std::string out = (rep.first ? "OK " : "ERR ") + std::to_string(rep.second.size()) + "\n" + rep.second;
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
}

int ctl(const std::vector<std::string> &words, std::string *body, const std::string &path) {
    std::string p = path.empty() ? ctl_path() : path;
    if (p.empty()) return -1;
    return sim::hub_request_at(p, words, body);
}

// The threads are joined before their descriptors are closed, since they use them until they end.
// A second call finds nothing left to do, so the destructor may follow an explicit stop().
void Pad::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (control_thread_.joinable()) control_thread_.join();
    if (control_fd_ >= 0) {
        close(control_fd_);
        control_fd_ = -1;
        unlink(control_path_.c_str());
    }
    line_.close();
}

std::vector<std::string> Pad::transcript() {
    std::lock_guard<std::mutex> hold(mu_);
    return transcript_;
}

void Pad::run() {
    while (!stop_) {
        // A short wait, so that stop_ is looked at again while the line is idle.
        Bytes f = line_.take(1, 100);
        if (f.empty()) continue;
        Bytes head = line_.take(2, 1000);
        f.insert(f.end(), head.begin(), head.end());
        if (f.size() < 3) continue;
        size_t total;
        switch (f[0]) {
            // The total includes lead, length and check byte. FF 00 02 has 2 + 4 = 6 bytes and 88
            // 00 has 0 + 3 = 3; a frame led by 0x02 has one byte more than the long ones.
            case 0x02: total = static_cast<size_t>(f[1] << 8 | f[2]) + 5; break;
            case 0xF1: case 0xFF: total = static_cast<size_t>(f[1] << 8 | f[2]) + 4; break;
            default: total = static_cast<size_t>(f[1]) + 3; break;
        }
        Bytes rest = line_.take(total - 3, 1000);
        f.insert(f.end(), rest.begin(), rest.end());
        {
            std::lock_guard<std::mutex> hold(mu_);
            transcript_.push_back("< " + serialpeer::hex(f));
        }
        // A frame cut short stays in the transcript but gets no answer.
        if (f.size() != total) continue;
        auto a = answer(f);
        if (!a) continue;
        int wait_ms = 0;
        {
            std::lock_guard<std::mutex> hold(mu_);
            // The request has been worked out by now, so a silenced one still changes the pad's
            // state.
            if (silent_ > 0) {
                --silent_;
                continue;
            }
            // The general delay and the wait of this PIN or key add up.
            wait_ms = delay_ms_ + answer_after_ms_;
            if (raw_) {
                a = *raw_;
                raw_.reset();
            } else if (wrongcmd_ && (*a)[0] >= 0x80 && (*a)[0] < 0xF0) {
                // Reached just for leads from 0x80 to 0xEF; before a long answer the flag keeps
                // waiting. The check byte is made anew, so the command is the one thing wrong.
                wrongcmd_ = false;
                (*a)[0] = static_cast<uint8_t>((*a)[0] + 1);
                a->back() = lrc(*a, 0, a->size() - 1);
            } else if (flip_ && a->size() > 4) {
                // An answer of four bytes or fewer is left alone and the flag waits for a longer
                // one.
                flip_ = false;
                (*a)[a->size() - 2] ^= 0x01;  // the last data byte; the check byte is kept
            } else if (badlrc_) {
                badlrc_ = false;
                a->back() ^= 0xFF;
            }
        }
        // Sleeps with no lock held, so control words and events get through during the delay.
        if (wait_ms > 0) sim::sleep_ns(static_cast<int64_t>(wait_ms) * 1000000);
        std::lock_guard<std::mutex> line(send_mu_);
        {
            std::lock_guard<std::mutex> hold(mu_);
            transcript_.push_back("> " + serialpeer::hex(*a));
        }
        line_.send(*a);
    }
}

}  // namespace pinpadpeer
