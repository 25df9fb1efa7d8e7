/*
 * Plays the injecting side of a key-loading dialogue over a TCP socket or a pty master, both held
 * in one descriptor so that the same send and read serve either. Free functions build and take
 * apart frames, TLV items and chunk texts without I/O; the request methods push such bytes out,
 * collect the answer and reply with ACK or NAK. A connection or pty must be opened before any
 * request. Traffic in both directions is noted in a ledger file with simulated time, as far as
 * that file can be opened.
 */
#include "kitool/kitool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace kitool {

uint8_t lrc(const uint8_t *p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

Bytes frame(uint8_t start, std::string_view payload, uint8_t end) {
    Bytes f;
    f.reserve(payload.size() + 3);
    f.push_back(start);
    for (char c : payload) f.push_back(static_cast<uint8_t>(c));
    f.push_back(end);
    // The LRC skips the start byte but takes in the end byte: STX "A" ETX gives 41 ^ 03 = 42, so
    // the frame is 02 41 03 42.
    f.push_back(lrc(f.data() + 1, f.size() - 1));
    return f;
}

std::string hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::string hex_text(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// n hex digits at s as a number; -1 for a bad digit.
// 64-bit: an 8-digit status ("FFFFFE7A") does not fit a 32-bit long on the terminal's ARM.
int64_t hex_number(std::string_view s) {
    // Callers pass at most 8 digits, so a valid value is never negative and -1 stays free to mean
    // a bad digit.
    int64_t v = 0;
    for (char c : s) {
        const int d = nibble(c);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

std::string hex4(size_t v) {
    char t[8];
    snprintf(t, sizeof t, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return t;
}

}  // namespace

bool from_hex_text(std::string_view s, Bytes *out) {
    if (s.size() % 2) return false;
    // Collected in a local first, so *out keeps its old content when a digit is bad.
    Bytes b;
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    *out = std::move(b);
    return true;
}

Bytes tlv(uint32_t tag, const Bytes &value, LenForm form) {
    Bytes b{static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    const size_t n = value.size();
    // 128 still fits the one-byte form because 0x80 is read as a plain length here. 200 bytes
    // become 81 C8, and 300 become 82 01 2C. A form named by the caller is used whatever the size,
    // so the caller must pick one that can hold it.
    if (form == LenForm::Shortest) form = n <= 0x80 ? LenForm::OneByte : n < 256 ? LenForm::Form81 : LenForm::Form82;
    switch (form) {
        case LenForm::OneByte: b.push_back(static_cast<uint8_t>(n)); break;
        case LenForm::Form81: b.insert(b.end(), {0x81, static_cast<uint8_t>(n)}); break;
        default: b.insert(b.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}); break;
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

bool tlv_read(const Bytes &data, std::vector<Tlv> *items) {
    items->clear();
    for (size_t p = 0; p < data.size();) {
        // Three tag bytes and at least one length byte must be left, which makes the reads up to
        // data[at] valid.
        if (data.size() - p < 4) return false;
        Tlv t;
        t.tag = static_cast<uint32_t>(data[p]) << 16 | static_cast<uint32_t>(data[p + 1]) << 8 | data[p + 2];
        size_t at = p + 3, n;
        if (data[at] <= 0x80) {
            n = data[at];
            at += 1;
        } else if (data[at] == 0x81 && data.size() - at >= 2) {
            n = data[at + 1];
            at += 2;
        } else if (data[at] == 0x82 && data.size() - at >= 3) {
            n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
            at += 3;
        } else {
            return false;
        }
        // Compared with what is left rather than by adding to at, so a large length cannot wrap.
        // On failure the items read before this one stay in *items.
        if (n > data.size() - at) return false;
        t.value.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        items->push_back(std::move(t));
        p = at + n;
    }
    return true;
}

std::vector<std::string> chunk_texts(std::string_view cmd, const Bytes &data, size_t chunk) {
    std::vector<std::string> v;
    if (chunk == 0) chunk = 1024;
    size_t at = 0;
    // The body runs once even for empty data, which yields the single empty chunk. 2500 bytes in
    // chunks of 1024 give total 09C4 with offsets 0000, 0400, 0800 and lengths 0400, 0400, 01C4.
    // The fields have four digits, so data must stay within 65535 bytes.
    do {
        const size_t n = std::min(chunk, data.size() - at);
        v.push_back(std::string(cmd) + hex4(data.size()) + hex4(at) + hex4(n) +
                    hex_text(Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n))));
        at += n;
    } while (at < data.size());
    return v;
}

bool chunk_answer_add(const std::string &text, Chunked *c) {
    // Cleared first, so a refused text leaves the collection unfinished even if it was complete
    // before.
    c->ok = false;
    // 22 is the fixed part: command 2, status 8, then total, offset and length of 4 each. The
    // length counts bytes, so a length of 3 needs a text of 28 characters.
    if (text.size() < 22) return false;
    const int64_t status = hex_number(std::string_view(text).substr(2, 8));
    const int64_t total = hex_number(std::string_view(text).substr(10, 4)), offset = hex_number(std::string_view(text).substr(14, 4)),
               n = hex_number(std::string_view(text).substr(18, 4));
    if (status < 0 || total < 0 || offset < 0 || n < 0 || text.size() != 22 + 2 * static_cast<size_t>(n)) return false;
    if (c->frames == 0) c->cmd = text.substr(0, 2);
    if (text.compare(0, 2, c->cmd) != 0) return false;
    // Goes through 32 unsigned bits to get the sign back: FFFFFE7A becomes -390.
    c->status = static_cast<int32_t>(static_cast<uint32_t>(status));
    Bytes part;
    if (!from_hex_text(std::string_view(text).substr(22), &part)) return false;
    // The offset must equal the number of bytes already collected, which rules out gaps, repeats
    // and a changed order.
    if (static_cast<size_t>(offset) != c->data.size() || c->data.size() + part.size() > static_cast<size_t>(total)) return false;
    c->data.insert(c->data.end(), part.begin(), part.end());
    ++c->frames;
    // A non-zero status ends the collection at once, whatever the total says.
    c->ok = c->status != 0 || c->data.size() == static_cast<size_t>(total);
    return true;
}

bool chunk_answer_done(const Chunked &c) { return c.ok; }

Bytes frame2(uint8_t cls, uint8_t cmd, const Bytes &data, int length, bool bad_lrc) {
    const size_t l = length >= 0 ? static_cast<size_t>(length) : data.size();
    Bytes f{kStx, cls, cmd, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
    f.insert(f.end(), data.begin(), data.end());
    // Computed over the length as declared, so a false length still carries a matching LRC and the
    // two errors can be produced separately.
    f.push_back(static_cast<uint8_t>(lrc(f.data() + 1, f.size() - 1) ^ (bad_lrc ? 0xFF : 0)));
    return f;
}

std::string Answer::text() const {
    // Start, end and LRC are the three bytes around the payload; anything shorter has none.
    if (frame.size() < 3) return "";
    return std::string(frame.begin() + 1, frame.end() - 2);
}

Tool::~Tool() { close(); }

// The fields go into the line as given, so they must be ready "name":value pairs. A ledger that
// cannot be opened drops the line without failing the transfer.
void Tool::ledger(const std::string &fields) {
    const std::string dir = term::map_path("/sim/kitool");
    if (dir.empty()) return;
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/ledger.jsonl").c_str(), "a");
    if (!f) return;
    fprintf(f, "{\"t_ns\":%lld,%s}\n", static_cast<long long>(sim::mono_ns()), fields.c_str());
    fclose(f);
}

void Tool::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting fd_ and link_ makes a second call harmless, as when the destructor follows an
    // explicit close.
    fd_ = -1;
    if (!link_.empty()) unlink(link_.c_str());
    link_.clear();
}

bool Tool::connect_tcp(int port, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::string body;
        // The real port is asked for again in each round. The deadline is checked after the
        // attempt, so even with ms 0 one attempt is made.
        if (sim::hub_request({"net", "port", std::to_string(port)}, &body) == 0) {
            const int real = atoi(body.c_str());
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(real));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                fd_ = fd;
                return true;
            }
            if (fd >= 0) ::close(fd);
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Tool::open_pty(const std::string &platform_link) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (m >= 0) ::close(m);
        return false;
    }
    const char *name = ptsname(m);
    if (!name) {
        ::close(m);
        return false;
    }
    slave_ = name;
    link_ = term::map_path(platform_link);
    // symlink fails on an existing name, so a link left at this path has to go first.
    unlink(link_.c_str());
    if (link_.empty() || symlink(name, link_.c_str()) != 0) {
        ::close(m);
        // Cleared so that close() does not unlink a path this call did not create.
        link_.clear();
        return false;
    }
    fd_ = m;
    return true;
}

bool Tool::line_settings(struct termios *t) const { return fd_ >= 0 && tcgetattr(fd_, t) == 0; }

bool Tool::send_pieces(const Bytes &b, size_t chunk, int gap_ms) {
    // 10 bytes with chunk 4 go out as 4, 4 and 2 with two gaps, none before the first. chunk must
    // be above 0, or the position would never advance.
    for (size_t at = 0; at < b.size(); at += chunk) {
        if (at > 0 && gap_ms > 0) sim::sleep_until_mono_ns(sim::mono_ns() + static_cast<int64_t>(gap_ms) * 1000000LL);
        const size_t n = std::min(chunk, b.size() - at);
        if (!send(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)))) return false;
    }
    return true;
}

bool Tool::send(const Bytes &b) {
    // Noted before the write, so the ledger also holds bytes whose sending then failed.
    if (!b.empty()) ledger("\"dir\":\"out\",\"hex\":\"" + hex(b) + "\"");
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = write(fd_, b.data() + done, b.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

Bytes Tool::read(size_t n, int ms) {
    Bytes out;
    while (out.size() < n) {
        struct pollfd p = {fd_, POLLIN, 0};
        // ms starts anew for each arrival, so the whole call may take longer. A time-out returns
        // what has come so far, and callers tell it by the short size.
        if (poll(&p, 1, ms) <= 0) break;
        uint8_t buf[512];
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
        // A closed socket gives 0; on Linux a pty master gives an error once its slave side is
        // closed. Both end the read.
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    if (!out.empty()) ledger("\"dir\":\"in\",\"hex\":\"" + hex(out) + "\"");
    return out;
}

// Reads single bytes because the length is not known ahead, and so that an EOT following the LRC
// stays for the next read.
Bytes Tool::read_frame(int ms) {
    // Its start, up to its end byte, then the LRC.
    Bytes fr = read(1, ms);
    if (fr.empty()) return fr;
    for (;;) {
        const Bytes b = read(1, ms);
        if (b.empty()) return {};
        fr.push_back(b[0]);
        if (fr.size() > 1 && (b[0] == kEtx || b[0] == kSo)) break;
    }
    // Read apart from the loop, since an LRC may itself have the value of an end byte.
    const Bytes l = read(1, ms);
    if (l.empty()) return {};
    fr.push_back(l[0]);
    return fr;
}

Chunked Tool::read_chunked(const Answer &first, int answer_ms) {
    Chunked c;
    // The first answer must have been acknowledged already, as request() does without no_ack; only
    // the later ones are acknowledged here.
    if (first.frame.empty() || !chunk_answer_add(first.text(), &c)) return c;
    while (!c.ok) {
        Answer a;
        a.frame = read_frame(answer_ms);
        if (a.frame.empty()) return c;
        ledger("\"frame\":\"" + a.text() + "\"");
        if (!send({kAck})) return c;
        // The byte must be consumed, or the next read_frame would take it for the start of a
        // frame.
        if (a.frame[0] == kSi) read(1, answer_ms);  // EOT
        if (!chunk_answer_add(a.text(), &c)) return c;
    }
    return c;
}

Chunked Tool::request_chunked(std::string_view cmd, const Bytes &data, int answer_ms) {
    const std::vector<std::string> texts = chunk_texts(cmd, data);
    // Stops before the last chunk, which goes through request() because it alone draws an answer
    // frame.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        if (!send(frame(kStx, texts[i], kEtx)) || read(1, answer_ms) != Bytes{kAck}) return {};
    }
    return read_chunked(request(frame(kStx, texts.back(), kEtx), 0, answer_ms), answer_ms);
}

Answer2 Tool::request2(const Bytes &f, int naks, int answer_ms, bool no_ack) {
    Answer2 a;
    if (!send(f)) return a;
    const Bytes link = read(1, answer_ms);
    if (link.empty()) return a;
    a.link = link[0];
    if (a.link != kAck) return a;
    for (;;) {
        // Five bytes reach up to the length field; the data and the LRC follow, so a length of 4
        // means 5 more bytes and a frame of 10.
        Bytes fr = read(5, answer_ms);
        if (fr.size() != 5) return a;
        const size_t l = static_cast<size_t>(fr[3]) << 8 | fr[4];
        const Bytes rest = read(l + 1, answer_ms);
        fr.insert(fr.end(), rest.begin(), rest.end());
        if (rest.size() != l + 1) return a;
        a.frame = fr;
        // size - 2 leaves out the STX and the LRC itself.
        a.lrc_ok = fr.back() == lrc(fr.data() + 1, fr.size() - 2);
        if (l >= 4) {
            a.status = static_cast<int32_t>(static_cast<uint32_t>(fr[5]) << 24 | static_cast<uint32_t>(fr[6]) << 16 |
                                            static_cast<uint32_t>(fr[7]) << 8 | fr[8]);
            a.data.assign(fr.begin() + 9, fr.end() - 1);
        }
        ledger("\"frame2\":\"" + hex_text(fr) + "\",\"lrc_ok\":" + (a.lrc_ok ? "true" : "false"));
        // Tested before naks, so with no_ack the answer gets no reply at all.
        if (no_ack) return a;
        if (naks > 0) {
            --naks;
            // After a NAK the loop waits for the answer again and overwrites the frame; if no
            // repeat comes, the earlier one is returned.
            if (!send({kV2Nak})) return a;
            continue;
        }
        send({kAck});
        return a;
    }
}

Answer Tool::request(const Bytes &f, int naks, int answer_ms, bool no_ack) {
    Answer a;
    if (!send(f)) return a;
    const Bytes ack = read(1, answer_ms);
    a.link_ack = ack == Bytes{kAck};
    if (!a.link_ack) return a;
    for (;;) {
        const Bytes fr = read_frame(answer_ms);
        if (fr.empty()) return a;
        a.frame = fr;
        // The result only goes to the ledger; whether the answer is refused depends on naks alone.
        const bool lrc_ok = fr.back() == lrc(fr.data() + 1, fr.size() - 2);
        ledger("\"frame\":\"" + a.text() + "\",\"lrc_ok\":" + (lrc_ok ? "true" : "false"));
        if (no_ack) return a;
        if (naks > 0) {
            --naks;
            if (!send({kNak})) return a;
            continue;
        }
        if (!send({kAck})) return a;
        // An EOT is awaited only after an SI frame; for other answers eot stays false without a
        // wait.
        if (fr[0] == kSi) a.eot = read(1, answer_ms) == Bytes{kEot};
        return a;
    }
}

}  // namespace kitool
