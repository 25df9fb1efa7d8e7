// The key-loading PIN pad peer: TypeA frames or TypeC commands over the relay socket.
#include "kmspad/kmspad.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>

#include <sstream>

#include "sim/client.h"

namespace kmspad {
namespace {

constexpr uint8_t SI = 0x0F, SO = 0x0E, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15, EOT = 0x04;

// XORs the bytes from index from up to, but not including, to, clamped to the buffer's end. Run
// over a frame that already carries this XOR as its last byte, it gives 0, which run_a uses as its
// check.
uint8_t lrc(const Bytes &b, size_t from = 0, size_t to = SIZE_MAX) {
    uint8_t x = 0;
    for (size_t i = from; i < std::min(to, b.size()); ++i) x ^= b[i];
    return x;
}

std::string hex(const Bytes &b, bool upper = true) {
    const char *d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
    return s;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The 16-bit length counts class, command, flag, the four status bytes and the data, but not the
// kind byte, itself or the check byte. With no data L is 4, the length field holds 7 and the frame
// is 11 bytes.
Bytes ff_frame(uint8_t cls, uint8_t cmd, uint8_t flag, int32_t status, const Bytes &data) {
    size_t L = 4 + data.size();
    Bytes f = {0xFF, uint8_t((L + 3) >> 8), uint8_t(L + 3), cls, cmd, flag};
    Bytes s = be32(uint32_t(status));
    f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(lrc(f));
    return f;
}

// The length is a single byte, so data must stay within 255 bytes.
Bytes short_frame(uint8_t kind, const Bytes &data) {
    Bytes f = {kind, uint8_t(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(lrc(f));
    return f;
}

// key16 must hold at least 8 bytes past its start and is meant to be 16: its first half is
// appended to make the 24-byte K1 K2 K1 key. Padding is off, so the input must be a multiple of 8
// bytes and the output has the same length.
Bytes tdes(const Bytes &key16, const Bytes &in, bool enc) {
    Bytes k = key16;
    k.insert(k.end(), key16.begin(), key16.begin() + 8);
    Bytes out(in.size() + 8);
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k.data(), nullptr, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Items: 16-bit big-endian length and the bytes.
std::vector<Bytes> items(const Bytes &d) {
    std::vector<Bytes> out;
    for (size_t pos = 0; pos + 2 <= d.size();) {
        size_t len = static_cast<size_t>(d[pos] << 8 | d[pos + 1]);
        // A length running past the end stops the parse and keeps the items found so far; 00 03 31
        // 32 33 gives one item of three bytes.
        if (pos + 2 + len > d.size()) break;
        out.emplace_back(d.begin() + static_cast<long>(pos) + 2, d.begin() + static_cast<long>(pos + 2 + len));
        pos += 2 + len;
    }
    return out;
}

int64_t sim_ms() { return sim::mono_ns() / 1000000; }

}  // namespace

bool unhex(const std::string &text, Bytes *out) {
    out->clear();
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        // sscanf alone would accept a blank or a sign, or stop after one good digit, so both
        // characters are checked as well.
        if (sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1 || !isxdigit(static_cast<unsigned char>(text[i])) ||
            !isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

Pad::~Pad() { stop(); }

bool Pad::start(const std::string &relay_path, int timeout_ms) {
    if (!peer_.connect(relay_path, timeout_ms)) return false;
    // The clock base and stop_ are set before the thread starts, because run() and note() read
    // them.
    start_ms_ = sim_ms();
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Pad::stop() {
    stop_ = true;
    // The thread uses peer_ until it ends, so the join comes before the close. run() looks at
    // stop_ only between exchanges, so this waits for the current one. A second call, as from the
    // destructor, finds nothing to join.
    if (thread_.joinable()) thread_.join();
    peer_.close();
}

std::vector<std::string> Pad::frames() {
    std::lock_guard<std::mutex> l(mu_);
    return frames_;
}

Bytes Pad::transport_key() {
    std::lock_guard<std::mutex> l(mu_);
    return key_;
}

Bytes Pad::last_plain() {
    std::lock_guard<std::mutex> l(mu_);
    return plain_;
}

// Takes mu_, which is not recursive, so callers must have released it.
void Pad::note(char dir, const std::string &text) {
    std::lock_guard<std::mutex> l(mu_);
    frames_.push_back("+" + std::to_string(sim_ms() - start_ms_) + " " + dir + " " + text);
}

std::string Pad::control(const std::vector<std::string> &w) {
    auto word = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    std::lock_guard<std::mutex> l(mu_);
    const std::string cmd = word(0);
    if (cmd == "mode" && (word(1) == "a" || word(1) == "c")) {
        mode_ = word(1)[0];
        return "ok\n";
    }
    if (cmd == "answer" && w.size() >= 3) {
        std::vector<Bytes> data;
        for (size_t i = 3; i < w.size(); ++i) {
            Bytes b;
            // Returning here leaves an earlier answer for the same key untouched, since the map is
            // written only after all items parse.
            if (!unhex(w[i], &b)) return "error: bad hex\n";
            data.push_back(b);
        }
        // The key is kept as typed: answer_a looks up the sub-command in plain decimal ("5", not
        // "05") and answer_c the first three characters of the payload. Base 0 lets the status be
        // written as 16 or 0x10.
        answers_[word(1)] = {static_cast<int32_t>(strtol(word(2).c_str(), nullptr, 0)), data};
        return "ok\n";
    }
    if (cmd == "fault" && w.size() >= 2) {
        faults_[word(1)] = w.size() >= 3 ? atoi(word(2).c_str()) : 1;
        return "ok\n";
    }
    if (cmd == "clear") {
        answers_.clear();
        faults_.clear();
        held_.clear();
        return "ok\n";
    }
    if (cmd == "frames") {
        std::string s;
        for (const auto &f : frames_) s += f + "\n";
        return s;
    }
    if (cmd == "transcript") return peer_.transcript_text();
    return "error: mode a|c | answer SUB STATUS [HEX...] | fault WHAT [N] | clear | frames | transcript\n";
}

bool Pad::take_exact(size_t n, int timeout_ms, Bytes *out) {
    Bytes b = peer_.take(n, timeout_ms);
    // Bytes that came before a timeout are appended too, so callers can log a partial frame.
    out->insert(out->end(), b.begin(), b.end());
    return b.size() == n;
}

void Pad::run() {
    while (!stop_) {
        char mode;
        {
            std::lock_guard<std::mutex> l(mu_);
            // The mode is copied once per pass, so a change applies from the next frame and never
            // in the middle of one.
            mode = mode_;
        }
        if (mode == 'a') run_a();
        else run_c();
    }
}

// ---- TypeA ----

void Pad::run_a() {
    Bytes f;
    // The short wait for a first byte lets run() notice stop_ or a new mode while the line is
    // idle.
    if (!take_exact(1, 100, &f)) return;
    if (!take_exact(2, 2000, &f)) {
        note('<', "partial " + hex(f));
        return;
    }
    uint8_t k = f[0];
    // Total frame size from the length field. The long form adds three header bytes and the check
    // byte: FF 00 07 gives 11. The short form adds two header bytes and the check byte: B1 45
    // gives 69 + 3 = 72.
    size_t len = (k == 0x02 || (k >= 0xF0 && k <= 0xF3) || k == 0xFF) ? static_cast<size_t>(f[1] << 8 | f[2]) + 4
                                                                     : static_cast<size_t>(f[1]) + 3;
    if (len > 3 && !take_exact(len - 3, 2000, &f)) {
        note('<', "partial " + hex(f));
        return;
    }
    // Kind 0x02 leaves its first byte out of the check; the other kinds cover the whole frame, so
    // the XOR including the check byte must be 0.
    bool ok = k == 0x02 ? lrc(f, 1, f.size() - 1) == f.back() : lrc(f) == 0;
    if (!ok) {
        note('<', "bad check byte " + hex(f));
        return;
    }
    answer_a(f);
}

void Pad::answer_a(const Bytes &f) {
    // Returns the value before use, or -1 when the fault is unset or not above 0. Each call uses
    // up one count, except b1short, whose number is the byte to send, so it is removed whole.
    auto fault = [&](const std::string &name) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = faults_.find(name);
        if (it == faults_.end() || it->second <= 0) return -1;
        int v = it->second;
        if (name != "b1short") --it->second;
        else faults_.erase(it);
        return v;
    };
    auto send = [&](const Bytes &b, const std::string &what) {
        note('>', what + " " + hex(b));
        peer_.send(b);
    };
    if (f[0] == 0xB1) {
        note('<', "B1 modulus " + hex(Bytes(f.begin() + 3, f.begin() + std::min<long>(67, static_cast<long>(f.size())))));
        int one = fault("b1short");
        if (one >= 0) {
            send(short_frame(0x31, {uint8_t(one)}), "key refused");
            return;
        }
        // 0x45 is 69: the 0x40 byte, 64 modulus bytes and 4 exponent bytes. A request of another
        // shape gets no answer.
        if (f.size() < 72 || f[1] != 0x45 || f[2] != 0x40) return;
        Bytes key(16, 0);
        if (fault("b1zero") < 0) RAND_bytes(key.data(), 16);
        Bytes block(64, 0);
        block[1] = 0x10;
        std::copy(key.begin(), key.end(), block.begin() + 2);
        BIGNUM *n = BN_bin2bn(&f[3], 64, nullptr), *e = BN_bin2bn(&f[67], 4, nullptr);
        BIGNUM *m = BN_bin2bn(block.data(), 64, nullptr), *c = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        BN_mod_exp(c, m, e, n, ctx);
        Bytes out(64);
        // Pads with leading zeros, since the result may be shorter than the 64 bytes the frame
        // needs.
        BN_bn2binpad(c, out.data(), 64);
        BN_CTX_free(ctx);
        BN_free(n), BN_free(e), BN_free(m), BN_free(c);
        {
            // Stored before the reply goes out, so the key is in place by the time the other side
            // can use it.
            std::lock_guard<std::mutex> l(mu_);
            key_ = key;
        }
        send(short_frame(0xB1, out), "key");
        return;
    }
    if (f[0] != 0xFF || f.size() < 7) {
        note('<', "kind " + hex({f[0]}) + " " + hex(f));
        return;
    }
    uint8_t cls = f[3], cmd = f[4], flag = f[5];
    Bytes data(f.begin() + 6, f.end() - 1);
    Bytes key = transport_key();
    // Before a key has been handed out, flagged data is left as received and plain_ keeps its old
    // value.
    if (flag == 1 && !key.empty()) {
        data = tdes(key, data, false);
        std::lock_guard<std::mutex> l(mu_);
        plain_ = data;
    }
    char head[64];
    snprintf(head, sizeof head, "class %02X sub %02X flag %u", cls, cmd, flag);
    note('<', std::string(head) + " " + hex(data));
    if (cls == 0x01 && cmd == 0x10) {
        std::vector<Bytes> it = items(data);
        Bytes digits = it.empty() ? Bytes() : it[0];
        Bytes held;
        {
            std::lock_guard<std::mutex> l(mu_);
            // The swap sends a held answer once and frees mu_ before send, which locks it through
            // note. The held answer goes out ahead of the echo.
            held.swap(held_);
        }
        if (!held.empty()) send(held, "held answer");
        Bytes item = {uint8_t(digits.size() >> 8), uint8_t(digits.size())};
        item.insert(item.end(), digits.begin(), digits.end());
        // The echo's status is the digit count: three digits answer status 3 and an item starting
        // 00 03.
        send(ff_frame(0x01, 0x10, 0, static_cast<int32_t>(digits.size()), item), "echo");
        return;
    }
    int32_t status = 0;
    Bytes body;
    {
        std::lock_guard<std::mutex> l(mu_);
        // With nothing scripted for the sub-command the answer is status 0 with no data.
        auto it = answers_.find(std::to_string(cmd));
        if (it != answers_.end()) {
            status = it->second.first;
            for (const auto &d : it->second.second) {
                body.push_back(uint8_t(d.size() >> 8));
                body.push_back(uint8_t(d.size()));
                body.insert(body.end(), d.begin(), d.end());
            }
        }
    }
    if (flag == 1 && !key.empty()) {
        // Zero-fills to whole cipher blocks: 13 bytes become 16, and an empty body stays empty.
        body.resize((body.size() + 7) / 8 * 8, 0);
        body = tdes(key, body, true);
    }
    Bytes real = ff_frame(cls, cmd, flag, status, body);
    if (fault("silence") > 0) {
        note('>', "silence");
        return;
    }
    // At most one of these faults fires per request, in list order; the others keep their counts.
    // The real answer is parked in held_, replacing one already there, until the next echo
    // request.
    for (const char *wrong : {"class08", "kind", "class", "cmd"}) {
        if (fault(wrong) <= 0) continue;
        Bytes bad = ff_frame(std::string(wrong) == "class08" ? 0x08 : std::string(wrong) == "class" ? cls ^ 0x40 : cls,
                             std::string(wrong) == "cmd" ? cmd ^ 0x40 : cmd, flag, 0, {});
        if (std::string(wrong) == "kind") {
            bad[0] = 0xF1;
            // The check byte is recomputed so that the kind is the only thing wrong with the
            // frame.
            bad.back() = lrc(Bytes(bad.begin(), bad.end() - 1));
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            held_ = real;
        }
        send(bad, std::string("wrong ") + wrong);
        return;
    }
    if (fault("lrc") > 0) real.back() ^= 0x5A;
    if (fault("flag") > 0) {
        real[5] ^= 1;
        real.back() = lrc(Bytes(real.begin(), real.end() - 1));
    }
    send(real, "answer");
}

// ---- TypeC ----

void Pad::send_c_frame(const std::string &payload, bool good) {
    bool stx;
    {
        std::lock_guard<std::mutex> l(mu_);
        // This fault is not used up; it holds until it is set to 0 or cleared.
        stx = faults_.count("stx") && faults_["stx"] > 0;
    }
    Bytes f(payload.size() + 2);
    f[0] = stx ? STX : SI;
    std::copy(payload.begin(), payload.end(), f.begin() + 1);
    f[payload.size() + 1] = stx ? ETX : SO;
    // The check covers the payload and the end byte but not the start byte, matching what run_c
    // verifies.
    uint8_t x = lrc(f, 1);
    f.push_back(good ? x : uint8_t(x ^ 0x5A));
    note('>', std::string(good ? "" : "bad check ") + payload);
    peer_.send(f);
}

void Pad::run_c() {
    Bytes b;
    if (!take_exact(1, 100, &b)) return;
    if (b[0] != SI && b[0] != STX) {
        note('<', "byte " + hex(b));
        return;
    }
    Bytes body;
    for (;;) {
        Bytes c;
        if (!take_exact(1, 2000, &c)) {
            note('<', "partial " + hex(body));
            return;
        }
        body.push_back(c[0]);
        // Either end byte closes the frame, whichever start byte opened it.
        if (c[0] == SO || c[0] == ETX) break;
    }
    Bytes l;
    if (!take_exact(1, 2000, &l)) return;
    std::string payload(body.begin(), body.end() - 1);
    if (lrc(body) != l[0]) {
        note('<', "bad check byte " + payload);
        peer_.send(Bytes{NAK});
        return;
    }
    note('<', payload);
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = faults_.find("nak");
        if (it != faults_.end() && it->second > 0) {
            --it->second;
            // A good frame is refused here and not processed, so the sender has to repeat it. mu_
            // is held, so note must not be called in this block.
            peer_.send(Bytes{NAK});
            return;
        }
    }
    peer_.send(Bytes{ACK});
    if (payload.rfind("13", 0) == 0) return;  // the baud command: the ACK is all
    answer_c(payload);
}

void Pad::answer_c(const std::string &payload) {
    std::string code = payload.substr(0, 3);
    int32_t result = 0;
    std::string data;
    int bad = 0, pad_to = -1;
    bool stray = false, eot = true;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = answers_.find(code);
        if (it != answers_.end()) {
            result = it->second.first;
            for (const auto &d : it->second.second) data += hex(d, true);
        }
        bad = faults_.count("badlrc") ? faults_["badlrc"] : 0;
        stray = faults_.count("strayack") && faults_["strayack"] > 0;
        eot = !(faults_.count("noeot") && faults_["noeot"] > 0);
        pad_to = faults_.count("answerlen") ? faults_["answerlen"] : -1;
        // These two last for one answer whatever their number, while answerlen stays until changed
        // or cleared.
        faults_.erase("strayack");
        faults_.erase("noeot");
    }
    if (stray) {
        note('>', "stray ACK");
        peer_.send(Bytes{ACK});
        return;
    }
    char res[16];
    // The result is eight lowercase hex digits, so -1 becomes ffffffff; the data after it is
    // uppercase.
    snprintf(res, sizeof res, "%08x", static_cast<uint32_t>(result));
    std::string text = code + res + data;
    // A three-character code and the result make 11 characters, so answerlen 20 adds nine zeros.
    // Longer text is not cut.
    if (pad_to >= 0 && static_cast<int>(text.size()) < pad_to) text.append(static_cast<size_t>(pad_to) - text.size(), '0');
    // Sends the answer up to three times, repeating only on NAK. With badlrc 2 the first two go
    // out with a wrong check byte and the third is good. A third NAK, another byte or silence ends
    // the exchange without EOT.
    for (int round = 0; round < 3; ++round) {
        bool good = bad <= 0;
        if (bad > 0) {
            --bad;
            std::lock_guard<std::mutex> l(mu_);
            faults_["badlrc"] = bad;
        }
        send_c_frame(text, good);
        Bytes r;
        if (!take_exact(1, 30000, &r)) return;
        note('<', r[0] == ACK ? "ACK" : r[0] == NAK ? "NAK" : r[0] == EOT ? "EOT" : "byte " + hex(r));
        if (r[0] == ACK) break;
        if (r[0] != NAK) return;
        if (round == 2) return;
    }
    if (eot) {
        note('>', "EOT");
        peer_.send(Bytes{EOT});
    }
}

}  // namespace kmspad
