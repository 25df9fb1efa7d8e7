// The key-injection calls of the simulated terminal: each asks the hub for its scripted answer
// (result 0 when none is scripted or there is no hub) and goes to the call log with what it was
// given: numbers as they are, byte strings as their length and SHA-256. An answer may carry the
// bytes the call writes out and a delay on the simulated clock.
// In daemon mode (simctl kinja mode daemon) each call is instead one request of the PIN daemon's
// component 69 on "/tmp/PED_DAEMON_SERVER": the request payload laid out as the daemon's command
// table has it, the answer's result, lengths and data written back into the caller's arguments.
// The first call connects and opens the daemon's session (command 0; RkiOpen is that command
// itself), the session calls of the key-management flows expect one; RkiClose ends the session
// and disconnects.
#include "kinja.h"

#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pedclient/pedclient.h"
#include "sim/client.h"

namespace {

// Runs simulated key-injection calls along one of two routes. A call first asks the hub through
// `answer`, which picks the route; `put` then copies scripted bytes, or a `Payload` goes through
// `ped_request` and a `ped_result` variant decodes the reply. `room_call` joins both routes for
// calls whose output length is an in/out argument. The shared state is one daemon connection,
// `g_client`, guarded by `g_mu`. The order matters: the room is read before the output length is
// overwritten, and the log entry comes last so that it holds the final result.
struct Answer {
    int result = 0;
    // Decoded from the hub's hex word; stays empty for "-", for an odd number of digits and in
    // daemon mode.
    std::vector<unsigned char> out;
    bool daemon = false;  // the call goes to the PIN daemon
};

// Gives -1 for a character that is not a hex digit, which `answer` uses to stop decoding.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hub's answer: "RESULT [HEX|-] [DELAY_MS]".
Answer answer(const char *call) {
    Answer a;
    std::string body;
    // A failed request returns the defaults: result 0, no bytes, and `daemon` false, so the call
    // takes the scripted route.
    if (sim::hub_request({"kinja", "next", call}, &body) != 0) return a;
    std::istringstream in(body);
    long r = 0;
    // The hub adds the fourth word only in daemon mode. Without it the last extraction fails and
    // `mode` stays empty. So "0 - 0" is scripted and "0 - 0 daemon" goes to the daemon.
    std::string hex, mode;
    long delay = 0;
    in >> r >> hex >> delay >> mode;
    a.result = static_cast<int>(r);
    a.daemon = mode == "daemon";
    // Returns before the bytes and the delay are looked at, so neither applies to a daemon call;
    // its callers take the result from the daemon as well.
    if (a.daemon) return a;
    if (hex != "-" && hex.size() % 2 == 0) {
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            // A bad pair ends the decoding but keeps the bytes before it: "01zz02" gives the
            // single byte 01.
            if (hi < 0 || lo < 0) break;
            // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
            a.out.push_back(static_cast<unsigned char>(hi << 4 | lo));
        }
    }
    // The delay passes here, before the caller copies output or logs. The cast comes before the
    // multiplication because the hub's largest delay, 3600000 ms, is 3.6e12 ns and needs 64 bits.
    if (delay > 0) sim::sleep_until_mono_ns(sim::mono_ns() + static_cast<int64_t>(delay) * 1000000LL);
    return a;
}

// "len:sha256hex" of a byte string, "-" for a null pointer.
std::string digest(const void *data, size_t len) {
    // Keeps a null pointer apart from an empty string: a non-null pointer with length 0 gives "0:"
    // and a hash.
    if (!data) return "-";
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(static_cast<const unsigned char *>(data), len, md);
    static const char kDigits[] = "0123456789abcdef";
    std::string s = std::to_string(len) + ":";
    for (unsigned char b : md) {
        // High half first, so the byte 0xA3 is written as "a3" and the hash has its usual text
        // form.
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// The hash without the length, used where the log gives the length separately or leaves it out.
// Cutting after the first colon is enough, since the length before it is decimal digits only.
std::string sha_only(const void *data, size_t len) {
    if (!data) return "-";
    std::string d = digest(data, len);
    return d.substr(d.find(':') + 1);
}

// Copies the scripted bytes to out (at most room); the count copied.
size_t put(const Answer &a, unsigned char *out, size_t room) {
    // With no buffer the count is 0, so the log says that nothing was written even if bytes were
    // scripted.
    if (!out) return 0;
    size_t n = std::min(room, a.out.size());
    // An empty vector's `data()` may be null, which `memcpy` must not be given, even for zero
    // bytes.
    if (n) memcpy(out, a.out.data(), n);
    return n;
}

using Bytes = std::vector<unsigned char>;

// A request payload: little-endian fields.
struct Payload {
    // The fields are appended in the order of the chained calls, so reordering a chain changes the
    // request the daemon reads.
    Bytes b;
    // Keeps the low eight bits only, so a `mode` of -1 goes out as 255. The returned reference is
    // what allows chaining.
    Payload &u8(unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Low byte first: 0x1234 is appended as 34 12. Bits above the sixteenth are dropped.
    Payload &u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    // Low word first, and each word low byte first: 0x12345678 is appended as 78 56 34 12.
    Payload &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // n bytes of p (nothing for a null pointer: its length field then says 0).
    Payload &bytes(const void *p, size_t n) {
        // Adds no length of its own; the caller puts the length field in front and must set it to
        // 0 when `p` is null, or the daemon would read the following fields as data.
        if (p) b.insert(b.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
        return *this;
    }
};

// The result when the daemon cannot be reached or its answer is too short.
constexpr int kNoDaemon = -1;
// Generating the device's key pairs takes the daemon seconds: a generous bound per answer.
constexpr int kAnswerWaitMs = 120000;

// Held by `ped_request` from connecting to the answer, so that requests of different threads do
// not mix on the one connection. It is not recursive: code that holds it must not call
// `ped_request`.
std::mutex g_mu;
// Kept open between calls; a negative `fd()` is what marks it as not connected.
pedclient::Client g_client;

// One request of component 69; the answer's payload, or false when there is none. The daemon
// drops a connection that stays idle: a request that fails on a kept connection is sent once
// more on a new one.
bool ped_request(uint32_t command, const Payload &p, Bytes *answer) {
    std::lock_guard<std::mutex> g(g_mu);
    pedclient::Answer a;
    // Two passes at most: the first may use the kept connection, the second is for a new one after
    // that has failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Remembered for the whole pass, since `fd()` no longer tells a new connection from a kept
        // one once `connect` has succeeded.
        bool fresh = g_client.fd() < 0;
        if (fresh) {
            if (g_client.connect() != 0) return false;
            // A new connection has no session yet, so command 0 goes ahead of the real one. When
            // the caller's command is itself 0 this is skipped, or the session would be opened
            // twice.
            if (command != 0 && g_client.exchange(69, 0, {}, &a, kAnswerWaitMs) != pedclient::kAnswer) {
                // Drops the half-prepared connection; if it were kept, the next call would take it
                // for one with an open session.
                g_client.close();
                return false;
            }
        }
        if (g_client.exchange(69, command, p.b, &a, kAnswerWaitMs) == pedclient::kAnswer) {
            *answer = std::move(a.payload);
            return true;
        }
        // Must come before the next pass, which connects again only when `fd()` is negative.
        g_client.close();
        // A failure on a connection made in this pass is not the idle drop the retry is meant for,
        // so it is final.
        if (fresh) return false;
    }
    return false;
}

// Reads a little-endian field of up to four bytes: 01 02 with width 2 gives 0x0201 = 513. Bytes
// past the end of the answer count as zero, so a field that lies wholly beyond it reads as 0.
uint32_t le(const Bytes &b, size_t off, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width && off + i < b.size(); ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
    return v;
}

// Shape R: the result alone.
int ped_result(uint32_t command, const Payload &p) {
    Bytes a;
    // The result field is four bytes, so a shorter answer is treated like no answer.
    if (!ped_request(command, p, &a) || a.size() < 4) return kNoDaemon;
    // The cast brings back negative results: FE FF FF FF reads as 0xFFFFFFFE and becomes -2.
    return static_cast<int>(le(a, 0, 4));
}

// Copies up to room bytes of data at off of the answer to out; the count the daemon gave.
size_t copy_out(const Bytes &a, size_t off, size_t count, unsigned char *out, size_t room) {
    // Limits the count to what the answer holds. The test of `off` comes first because `a.size() -
    // off` is unsigned and would wrap to a huge number for an offset past the end.
    size_t have = off < a.size() ? std::min(count, a.size() - off) : 0;
    // The second bound is the caller's buffer; with a null `out` nothing is copied.
    if (out && have) memcpy(out, a.data() + off, std::min(have, room));
    return count;
}

// Shapes R+L and R+L6: the result; on 0 the word n and n bytes into out (at most room), *n set.
int ped_result_len(uint32_t command, const Payload &p, unsigned char *out, size_t room, size_t *n) {
    Bytes a;
    *n = 0;
    if (!ped_request(command, p, &a) || a.size() < 4) return kNoDaemon;
    int r = static_cast<int>(le(a, 0, 4));
    // The length word is at offset 4 and the data at 6, hence the check for six bytes. An answer
    // 00 00 00 00 03 00 followed by three bytes, with a room of 2, copies two bytes and sets `*n`
    // to 2.
    if (r == 0 && a.size() >= 6) *n = std::min(copy_out(a, 6, le(a, 4, 2), out, room), room);
    return r;
}

// Shape R+D: a positive result is a byte count and the bytes follow.
int ped_result_data(uint32_t command, const Payload &p, unsigned char *out, size_t room, size_t *n) {
    Bytes a;
    *n = 0;
    if (!ped_request(command, p, &a) || a.size() < 4) return kNoDaemon;
    int r = static_cast<int>(le(a, 0, 4));
    // There is no length word here: a result of 5 means five bytes from offset 4. The room limits
    // the copy and `*n` but not the returned result. A result of zero or below leaves `out`
    // untouched.
    if (r > 0) *n = std::min(copy_out(a, 4, static_cast<size_t>(r), out, room), room);
    return r;
}

}  // namespace

extern "C" int RkiOpen(void) {
    // The hub knows this call as "open", not by its function name; `RkiInjectKey` and `RkiClose`
    // have short names in the same way. A name must match the hub's list, which refuses others.
    Answer a = answer("open");
    int r = a.daemon ? ped_result(0, {}) : a.result;
    sim::calllog("RkiOpen", r, "%s", "");
    return r;
}

extern "C" int RkiInjectKey(unsigned int length, const unsigned char *data, int mode) {
    Answer a = answer("inject");
    // `mode` goes out as one byte after the data, while the log keeps it as the signed number it
    // was given.
    int r = a.daemon ? ped_result(20, Payload().u16(data ? length : 0).bytes(data, length).u8(static_cast<unsigned>(mode)))
                     : a.result;
    // The log has the key data only as a hash; its length is the separate first number.
    sim::calllog("RkiInjectKey", r, "%u, %s, %d", length, sha_only(data, length).c_str(), mode);
    return r;
}

extern "C" int RkiClose(void) {
    Answer a = answer("close");
    int r = a.result;
    if (a.daemon) {
        Bytes ignored;
        // The outcome is ignored: in daemon mode the call gives 0 even if the daemon did not
        // answer.
        ped_request(1, {}, &ignored);
        // Taken only after `ped_request` has returned, because that function locks the same mutex
        // and would otherwise deadlock.
        std::lock_guard<std::mutex> g(g_mu);
        // With the connection gone, the next call in daemon mode connects and opens a new session.
        g_client.close();
        r = 0;
    }
    sim::calllog("RkiClose", r, "%s", "");
    return r;
}

extern "C" int RkiReadInfo(unsigned char item, unsigned char *out) {
    Answer a = answer("RkiReadInfo");
    // Left unset here because both branches set it; `ped_result_data` starts by writing 0.
    size_t n;
    // The caller passes no size, so 2048 is the fixed limit and `out` has to have that much room.
    // From the daemon a positive result is also the byte count; a scripted result is independent
    // of the bytes copied.
    if (a.daemon) a.result = ped_result_data(16, Payload().u8(item), out, 2048, &n);
    else n = put(a, out, 2048);
    sim::calllog("RkiReadInfo", a.result, "%u, out %zu", item, n);
    return a.result;
}

namespace {

// A call with an output of *length bytes (length in/out) whose answer is R+L: the result; *n the
// bytes written. The request ends with the room as a word when send_room is set.
int room_call(Answer &a, uint32_t command, Payload p, int *length, unsigned char *out, size_t *n,
              bool send_room = true) {
    // A null `length` means a room of 0, so nothing is copied on either route.
    int room = length ? *length : 0;
    if (a.daemon) {
        // The room travels as a 16-bit word, so 70000 becomes 65535 and -1 becomes 0. The copy
        // uses the same bound that was sent.
        unsigned cap = static_cast<unsigned>(std::clamp(room, 0, 0xFFFF));
        // `p` is the function's own copy, so the room can be appended as the last field.
        if (send_room) p.u16(cap);
        a.result = ped_result_len(command, p, out, cap, n);
        // Written on success only, also when the count is 0; after a failure the caller still
        // finds its original capacity there.
        if (length && a.result == 0) *length = static_cast<int>(*n);
    } else {
        *n = put(a, out, room > 0 ? static_cast<size_t>(room) : 0);
        // Depends on scripted bytes being there, not on the result: a scripted error with bytes
        // still fills `out` and sets the length, while an answer without bytes leaves the length
        // alone.
        if (length && !a.out.empty()) *length = static_cast<int>(*n);
    }
    return a.result;
}

// Shared by `RkiReadPuk` and `RkiReadPukTmp`, which differ in command number and in `name`, used
// both for the hub's script and for the log.
int read_puk(const char *name, uint32_t command, unsigned char index, int *length, unsigned char *out) {
    Answer a = answer(name);
    // Read before `room_call`, which may overwrite `*length`, so the log shows the capacity the
    // caller offered. The other calls with an in/out length save it for the same reason.
    const int room = length ? *length : 0;
    size_t n;
    room_call(a, command, Payload().u8(index), length, out, &n);
    sim::calllog(name, a.result, "%u, %d, out %zu", index, room, n);
    return a.result;
}

}  // namespace

extern "C" int RkiGetDevAuthData(unsigned char key_index, unsigned short length,
                                 const unsigned char *data, int *out_length, unsigned char *out) {
    Answer a = answer("RkiGetDevAuthData");
    const int room = out_length ? *out_length : 0;
    size_t n;
    // The request is the index, the data behind its length word, and last the room, which
    // `room_call` adds.
    room_call(a, 11, Payload().u8(key_index).u16(data ? length : 0).bytes(data, length), out_length, out, &n);
    sim::calllog("RkiGetDevAuthData", a.result, "%u, %u, %s, %d, out %zu", key_index, length,
                 digest(data, length).c_str(), room, n);
    return a.result;
}

extern "C" int RkiGenDevAuthData(unsigned char a, unsigned char b) {
    Answer x = answer("RkiGenDevAuthData");
    int r = x.daemon ? ped_result(10, Payload().u8(a).u8(b)) : x.result;
    sim::calllog("RkiGenDevAuthData", r, "%u, %u", a, b);
    return r;
}

extern "C" int RkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                           unsigned short length2, const unsigned char *data2) {
    Answer a = answer("RkiWritePuk");
    // Two parts, each behind its own length word. A null part still sends a zero word, which keeps
    // the next field in place: index 1, data AA BB and a null second part give 01 02 00 AA BB 00
    // 00.
    int r = a.daemon ? ped_result(6, Payload().u8(index).u16(data1 ? length1 : 0).bytes(data1, length1)
                                         .u16(data2 ? length2 : 0).bytes(data2, length2))
                     : a.result;
    sim::calllog("RkiWritePuk", r, "%u, %s, %s", index, digest(data1, length1).c_str(),
                 digest(data2, length2).c_str());
    return r;
}

extern "C" int RkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    Answer a = answer("RkiVerifyDevAuthToken");
    // The length field is a single byte here, matching the `unsigned char` parameter, where most
    // data in these requests has a 16-bit length.
    int r = a.daemon ? ped_result(13, Payload().u8(token ? length : 0).bytes(token, length)) : a.result;
    sim::calllog("RkiVerifyDevAuthToken", r, "%s", digest(token, length).c_str());
    return r;
}

extern "C" int RkiWriteInfo(unsigned char item, unsigned short length, const unsigned char *data) {
    Answer a = answer("RkiWriteInfo");
    int r = a.daemon ? ped_result(15, Payload().u8(item).u16(data ? length : 0).bytes(data, length)) : a.result;
    sim::calllog("RkiWriteInfo", r, "%u, %s", item, digest(data, length).c_str());
    return r;
}


extern "C" int RkiReadPuk(unsigned char index, int *length, unsigned char *out) {
    return read_puk("RkiReadPuk", 5, index, length, out);
}

extern "C" int RkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data) {
    Answer a = answer("RkiVerifyPuk");
    int r = a.daemon ? ped_result(17, Payload().u8(index).u16(data ? length : 0).bytes(data, length)) : a.result;
    sim::calllog("RkiVerifyPuk", r, "%u, %s", index, digest(data, length).c_str());
    return r;
}

extern "C" int RkiGetDevId(unsigned short limit, unsigned char *out) {
    Answer a = answer("RkiGetDevId");
    size_t n;
    // `limit` serves twice: it is sent to the daemon and it bounds the copy into `out`. The
    // positive result is the byte count.
    if (a.daemon) a.result = ped_result_data(2, Payload().u16(limit), out, limit, &n);
    else n = put(a, out, limit);
    sim::calllog("RkiGetDevId", a.result, "%u, out %zu", limit, n);
    return a.result;
}

extern "C" int RkiUnBindWithKeyList(int count, const unsigned char *list) {
    Answer a = answer("RkiUnBindWithKeyList");
    // `count` is taken as a number of bytes. It is cut to 65535 to fit the length word, and a
    // negative value becomes 0 before the conversion to an unsigned type.
    size_t len = count > 0 ? static_cast<size_t>(std::min(count, 0xFFFF)) : 0;
    int r = a.daemon ? ped_result(33, Payload().u16(list ? static_cast<unsigned>(len) : 0).bytes(list, len)) : a.result;
    sim::calllog("RkiUnBindWithKeyList", r, "%d, %s", count,
                 digest(list, count > 0 ? static_cast<size_t>(count) : 0).c_str());
    return r;
}

extern "C" int RkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                                unsigned short *out_length, unsigned char *out) {
    Answer a = answer("RkiGenEcdhDevKey");
    // The length is an `unsigned short` here, so `room_call`, which takes an `int` pointer, does
    // not fit and both routes are written out with the same rules.
    unsigned short room = out_length ? *out_length : 0;
    size_t n;
    if (a.daemon) {
        // The room is appended by hand as the last word; being 16 bits already, it needs no
        // clamping.
        a.result = ped_result_len(38, Payload().u16(host_data ? length : 0).bytes(host_data, length).u16(room), out, room, &n);
        // The narrowing loses nothing, as the count is never above `room`.
        if (out_length && a.result == 0) *out_length = static_cast<unsigned short>(n);
    } else {
        n = put(a, out, room);
        if (out_length && !a.out.empty()) *out_length = static_cast<unsigned short>(n);
    }
    sim::calllog("RkiGenEcdhDevKey", a.result, "%s, %u, out %zu", digest(host_data, length).c_str(),
                 room, n);
    return a.result;
}

extern "C" int RkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    Answer a = answer("RkiMakeEcdhKey");
    int r = a.daemon ? ped_result(36, Payload().u16(data ? length : 0).bytes(data, length)) : a.result;
    sim::calllog("RkiMakeEcdhKey", r, "%s", digest(data, length).c_str());
    return r;
}

namespace {

// Command 39: result; on 0 the request (ulong length, bytes) then the private key (ulong length,
// bytes), each copied within its room and its length written back.
int daemon_csr(unsigned char key_index, const char *cid, const char *cinfo, int months, int *csr_length,
               unsigned char *csr, int *blob_length, unsigned char *blob, size_t *n) {
    size_t lc = cid ? strlen(cid) : 0, li = cinfo ? strlen(cinfo) : 0;
    // Negative capacities become 0; converted to the unsigned fields below they would otherwise
    // turn into huge rooms.
    int csr_room = csr_length ? std::max(*csr_length, 0) : 0, blob_room = blob_length ? std::max(*blob_length, 0) : 0;
    Payload p;
    // The lengths of the two strings are 32-bit fields, not words, and the terminating zeros are
    // not sent.
    p.u8(key_index).u32(static_cast<uint32_t>(lc)).bytes(cid, lc).u32(static_cast<uint32_t>(li)).bytes(cinfo, li);
    p.u32(static_cast<uint32_t>(months)).u32(static_cast<uint32_t>(csr_room)).u32(static_cast<uint32_t>(blob_room));
    Bytes a;
    *n = 0;
    if (!ped_request(39, p, &a) || a.size() < 4) return kNoDaemon;
    int r = static_cast<int>(le(a, 0, 4));
    // Without the first length field there is nothing to unpack, so the result is returned and
    // both caller lengths stay as they were.
    if (r != 0 || a.size() < 8) return r;
    size_t q = le(a, 4, 4);
    *n = std::min(copy_out(a, 8, q, csr, static_cast<size_t>(csr_room)), static_cast<size_t>(csr_room));
    // `*n` counts the request's bytes only; the private key is reported through `blob_length`
    // alone.
    if (csr_length) *csr_length = static_cast<int>(*n);
    // The offset uses the daemon's length `q`, not the count copied, so the key is found even when
    // the request was cut to its room. With `q` = 3 the second length is at 11 and its bytes start
    // at 15.
    size_t pv = le(a, 8 + q, 4);
    size_t m = std::min(copy_out(a, 12 + q, pv, blob, static_cast<size_t>(blob_room)), static_cast<size_t>(blob_room));
    if (blob_length) *blob_length = static_cast<int>(m);
    return r;
}

}  // namespace

extern "C" int RkiGenDevCsr(unsigned char key_index, const char *cid, const char *cinfo, int months,
                            int *csr_length, unsigned char *csr, int *blob_length,
                            unsigned char *blob) {
    Answer a = answer("RkiGenDevCsr");
    // Both capacities are saved for the log before `daemon_csr` can replace them.
    int csr_room = csr_length ? *csr_length : 0, blob_room = blob_length ? *blob_length : 0;
    size_t n;
    if (a.daemon) {
        a.result = daemon_csr(key_index, cid, cinfo, months, csr_length, csr, blob_length, blob, &n);
    } else {
        // A script fills the request only; `blob` and its length are left untouched on this route.
        n = put(a, csr, csr_room > 0 ? static_cast<size_t>(csr_room) : 0);
        if (csr_length && !a.out.empty()) *csr_length = static_cast<int>(n);
    }
    sim::calllog("RkiGenDevCsr", a.result, "%u, %s, %s, %d, %d, %d, out %zu", key_index,
                 digest(cid, cid ? strlen(cid) : 0).c_str(), digest(cinfo, cinfo ? strlen(cinfo) : 0).c_str(),
                 months, csr_room, blob_room, n);
    return a.result;
}

extern "C" int RkiWriteDevAuthKey(unsigned char key_index, unsigned short length,
                                  const unsigned char *data, unsigned short blob_length,
                                  const unsigned char *blob) {
    Answer a = answer("RkiWriteDevAuthKey");
    // The same two-part layout as in `RkiWritePuk`, under command 7.
    int r = a.daemon ? ped_result(7, Payload().u8(key_index).u16(data ? length : 0).bytes(data, length)
                                         .u16(blob ? blob_length : 0).bytes(blob, blob_length))
                     : a.result;
    sim::calllog("RkiWriteDevAuthKey", r, "%u, %s, %s", key_index, digest(data, length).c_str(),
                 digest(blob, blob_length).c_str());
    return r;
}

extern "C" int RkiReadPukTmp(unsigned char index, int *length, unsigned char *out) {
    return read_puk("RkiReadPukTmp", 4, index, length, out);
}

namespace {

// A call without arguments that gives the daemon's result.
int plain_call(const char *name, uint32_t command) {
    Answer a = answer(name);
    // The payload is empty, so the command number is the whole difference between these calls on
    // the daemon's side.
    const int r = a.daemon ? ped_result(command, Payload()) : a.result;
    sim::calllog(name, r, "%s", "");
    return r;
}

}  // namespace

extern "C" int RkiGenDevKey(void) { return plain_call("RkiGenDevKey", 9); }
extern "C" int RkiDevKeyState(void) { return plain_call("RkiDevKeyState", 21); }
// Sends the same command as `RkiDevKeyState`, but under its own name, so the hub scripts and
// counts the two separately.
extern "C" int RkiGetStatus(void) { return plain_call("RkiGetStatus", 21); }
extern "C" int RkiEraseSymmetricKeys(void) { return plain_call("RkiEraseSymmetricKeys", 32); }

extern "C" int RkiGetLastKeyInfo(unsigned short capacity, unsigned char *out) {
    Answer a = answer("RkiGetLastKeyInfo");
    size_t n;
    // Works as in `RkiGetDevId`: `capacity` is both sent and used as the copy limit.
    if (a.daemon) a.result = ped_result_data(37, Payload().u16(capacity), out, capacity, &n);
    else n = put(a, out, capacity);
    sim::calllog("RkiGetLastKeyInfo", a.result, "%u, out %zu", capacity, n);
    return a.result;
}

namespace {

// The host's signed key and CRL in, a token or authentication data out (commands 12, 25, 31).
int two_part_call(const char *name, uint32_t command, unsigned short length1, const unsigned char *data1,
                  unsigned short length2, const unsigned char *data2, int *out_length, unsigned char *out) {
    Answer a = answer(name);
    const int room = out_length ? *out_length : 0;
    size_t n;
    // Both parts have their length words even when null, and `room_call` adds the room after the
    // second.
    room_call(a, command,
              Payload().u16(data1 ? length1 : 0).bytes(data1, length1).u16(data2 ? length2 : 0).bytes(data2, length2),
              out_length, out, &n);
    sim::calllog(name, a.result, "%s, %s, %d, out %zu", digest(data1, length1).c_str(), digest(data2, length2).c_str(),
                 room, n);
    return a.result;
}

}  // namespace

extern "C" int LkiGetDevAuthData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                                 const unsigned char *data2, int *out_length, unsigned char *out) {
    return two_part_call("LkiGetDevAuthData", 12, length1, data1, length2, data2, out_length, out);
}

extern "C" int LkiGetCertTk(unsigned short length1, const unsigned char *data1, unsigned short length2,
                            const unsigned char *data2, int *out_length, unsigned char *out) {
    return two_part_call("LkiGetCertTk", 25, length1, data1, length2, data2, out_length, out);
}

extern "C" int RkiGetAuthTk(unsigned short length1, const unsigned char *data1, unsigned short length2,
                            const unsigned char *data2, int *out_length, unsigned char *out) {
    return two_part_call("RkiGetAuthTk", 31, length1, data1, length2, data2, out_length, out);
}

extern "C" int LkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    Answer a = answer("LkiVerifyDevAuthToken");
    int r = a.daemon ? ped_result(26, Payload().u8(token ? length : 0).bytes(token, length)) : a.result;
    sim::calllog("LkiVerifyDevAuthToken", r, "%s", digest(token, length).c_str());
    return r;
}

extern "C" int RkiInjectEncryKey(unsigned short length, const unsigned char *data, int mode, unsigned char *out,
                                 int *out_length) {
    Answer a = answer("RkiInjectEncryKey");
    const int room = out_length ? *out_length : 0;
    size_t n;
    // The final `false` leaves the room out of the request, though it still bounds the copy and
    // `*out_length`. `mode` goes to the log only.
    room_call(a, 41, Payload().u16(data ? length : 0).bytes(data, length), out_length, out, &n, false);
    sim::calllog("RkiInjectEncryKey", a.result, "%s, %d, %d, out %zu", sha_only(data, length).c_str(), mode, room, n);
    return a.result;
}

extern "C" int LkiGenCertKey(unsigned char type, unsigned char index) {
    Answer a = answer("LkiGenCertKey");
    int r = a.daemon ? ped_result(27, Payload().u8(type).u8(index)) : a.result;
    sim::calllog("LkiGenCertKey", r, "%u, %u", type, index);
    return r;
}

extern "C" int RKIGetLkiCertKey(unsigned char type, unsigned char index, unsigned char *out, int *length) {
    Answer a = answer("RKIGetLkiCertKey");
    const int room = length ? *length : 0;
    size_t n;
    // `out` and `length` come in the opposite order in this function's parameters, so they are
    // swapped when passed on.
    room_call(a, 28, Payload().u8(type).u8(index), length, out, &n);
    sim::calllog("RKIGetLkiCertKey", a.result, "%u, %u, %d, out %zu", type, index, room, n);
    return a.result;
}

extern "C" int RkiWriteLkiCertKey(unsigned char type, unsigned char index, const unsigned char *key,
                                  unsigned short key_length, const unsigned char *pvk, unsigned short pvk_length) {
    Answer a = answer("RkiWriteLkiCertKey");
    int r = a.daemon ? ped_result(29, Payload().u8(type).u8(index).u16(key ? key_length : 0).bytes(key, key_length)
                                          .u16(pvk ? pvk_length : 0).bytes(pvk, pvk_length))
                     : a.result;
    // `key` is logged with its length, `pvk` as a bare hash.
    sim::calllog("RkiWriteLkiCertKey", r, "%u, %u, %s, %s", type, index, digest(key, key_length).c_str(),
                 sha_only(pvk, pvk_length).c_str());
    return r;
}

extern "C" int RkiGetLkiAuthDevData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                                    const unsigned char *data2, int *out_length, unsigned char *out) {
    return two_part_call("RkiGetLkiAuthDevData", 42, length1, data1, length2, data2, out_length, out);
}

// Shares command 42 with `RkiGetLkiAuthDevData`; only the name used for the script and the log
// differs.
extern "C" int LkiGetLkiAuthDevData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                                    const unsigned char *data2, int *out_length, unsigned char *out) {
    return two_part_call("LkiGetLkiAuthDevData", 42, length1, data1, length2, data2, out_length, out);
}

extern "C" int LkiInjectKey(unsigned short length, const unsigned char *data, int mode, int *out_length,
                            unsigned char *out) {
    Answer a = answer("LkiInjectKey");
    const int room = out_length ? *out_length : 0;
    size_t n;
    // The daemon reads one byte after the message that it does not use: the mode.
    room_call(a, 41, Payload().u16(data ? length : 0).bytes(data, length).u8(static_cast<unsigned>(mode)), out_length,
              out, &n, false);
    // Unlike in `RkiInjectEncryKey`, which uses the same command, the data is logged with its
    // length.
    sim::calllog("LkiInjectKey", a.result, "%s, %d, %d, out %zu", digest(data, length).c_str(), mode, room, n);
    return a.result;
}

extern "C" int LkiGenMacKey(unsigned short length, const unsigned char *data, int *out_length, unsigned char *out) {
    Answer a = answer("LkiGenMacKey");
    const int room = out_length ? *out_length : 0;
    size_t n;
    room_call(a, 44, Payload().u16(data ? length : 0).bytes(data, length), out_length, out, &n);
    sim::calllog("LkiGenMacKey", a.result, "%s, %d, out %zu", digest(data, length).c_str(), room, n);
    return a.result;
}

extern "C" int LkiGenEcdhDevKey(int *out_length, unsigned char *out) {
    Answer a = answer("LkiGenEcdhDevKey");
    const int room = out_length ? *out_length : 0;
    size_t n;
    // There is no input, so the room word is the entire payload: a capacity of 65 sends 41 00.
    room_call(a, 45, Payload(), out_length, out, &n);
    sim::calllog("LkiGenEcdhDevKey", a.result, "%d, out %zu", room, n);
    return a.result;
}

extern "C" int LkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    Answer a = answer("LkiMakeEcdhKey");
    // The result-only counterpart of `RkiMakeEcdhKey`: the same layout under command 46 instead of
    // 36.
    int r = a.daemon ? ped_result(46, Payload().u16(data ? length : 0).bytes(data, length)) : a.result;
    sim::calllog("LkiMakeEcdhKey", r, "%s", digest(data, length).c_str());
    return r;
}
