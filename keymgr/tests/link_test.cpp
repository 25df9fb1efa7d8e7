// The pad port and the TypeA and TypeC pad links on an in-process line (fakeport.h) with a
// scripted pad written here from the protocol tables. Golden request frames come from
// golden_frames.py, the enciphered request from the openssl command (the pad itself uses EVP).
// Built twice: against libkeymgr's code and against the variant's (KMS_ZQ_CUSTOMIZE); the tables
// where the two differ check both.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakeport.h"
#include "golden_frames.h"
#include "keymgr/pedrki.h"

namespace {

using fakeport::Bytes;
using Strings = std::vector<std::string>;

#ifdef KMS_ZQ_CUSTOMIZE
// Picks the expected pauses and size limits in the tables further down at run time, so both builds
// compile the same cases. Only a check on a symbol tied to one build needs the macro itself.
constexpr bool kVariant = true;
#else
constexpr bool kVariant = false;
#endif

// XORs the bytes from `from` up to but not including `to`, with the end clamped to the buffer. A
// frame that carries its own check byte over all its other bytes XORs to 0, which is why tests
// assert `lrc(frame) == 0`. Frames whose check skips the start byte need an explicit range.
unsigned char lrc(const Bytes &b, size_t from = 0, size_t to = SIZE_MAX) {
    unsigned char x = 0;
    for (size_t i = from; i < std::min(to, b.size()); ++i) x ^= b[i];
    return x;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// A data item is a two-byte big-endian length and then the bytes: 3,000 bytes start with 0B B8.
// The length has 16 bits, so an item must stay below 65,536 bytes.
Bytes item(const Bytes &d) { return cat({{uint8_t(d.size() >> 8), uint8_t(d.size())}, d}); }
// An integer travels as an item of four bytes, so 3 becomes 00 04 00 00 00 03.
Bytes int_item(uint32_t v) { return cat({{0, 4}, be32(v)}); }
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Counting bytes that wrap at 256, so a value tells its offset: `filled(3000)[2047]` is 0xFF. A
// copy that is shifted or cut short shows up in a comparison.
Bytes filled(size_t n, unsigned char first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

// A class-frame reply: FF, L+3, class, command, flag, status, data, LRC.
Bytes ff_reply(uint8_t cls, uint8_t cmd, uint8_t flag, int32_t status, const Bytes &data) {
    // L counts the four status bytes and the data. The length field adds class, command and flag
    // but not the check byte, so a reply without data says 7 and is 11 bytes long.
    size_t L = 4 + data.size();
    Bytes f = cat({{0xFF, uint8_t((L + 3) >> 8), uint8_t(L + 3), cls, cmd, flag}, be32(uint32_t(status)), data});
    f.push_back(lrc(f));
    return f;
}

// A short-length reply: kind, L, data, LRC.
Bytes short_reply(uint8_t kind, const Bytes &data) {
    // The length is a single byte here, so the data must stay below 256 bytes.
    Bytes f = cat({{kind, uint8_t(data.size())}, data});
    f.push_back(lrc(f));
    return f;
}

// Triple DES, ECB, K1 K2 K1, through EVP (three-key form with K3 = K1).
Bytes tdes(const Bytes &key16, const Bytes &in, bool enc) {
    Bytes k = cat({key16, Bytes(key16.begin(), key16.begin() + 8)});
    // EVP may write up to a block more than the input during an update, hence the 8 spare bytes;
    // the resize at the end cuts the buffer to what was produced.
    Bytes out(in.size() + 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k.data(), nullptr, enc ? 1 : 0);
    // With padding off the output is as long as the input, so callers must pass whole 8-byte
    // blocks. The call has to come after the init, which sets up the cipher context.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// `openssl enc -des-ede -nopad` (two-key triple DES, ECB) over data through pipes only.
Bytes openssl_des_ede(const Bytes &key16, const Bytes &in) {
    std::string key, bytes;
    char h[8];
    for (unsigned char c : key16) snprintf(h, sizeof h, "%02X", c), key += h;
    // Each byte becomes a three-digit octal escape for the shell's printf, because a zero byte
    // cannot stand in an argument. The fixed three digits keep a following character from being
    // read as part of the escape.
    for (unsigned char c : in) snprintf(h, sizeof h, "\\%03o", c), bytes += h;
    // `-nopad` keeps the output the size of the input. `od -v` matters too: without it repeated
    // lines collapse to an asterisk, and the hex scan below would stop there.
    std::string cmd = "printf '" + bytes + "' | openssl enc -des-ede -e -nopad -K " + key +
                      " -provider legacy -provider default | od -An -v -tx1";
    FILE *f = popen(cmd.c_str(), "r");
    Bytes out;
    // An empty result cannot equal the eight enciphered bytes it is compared with, so a failed
    // start of the command fails the test.
    if (!f) return out;
    unsigned v;
    while (fscanf(f, "%x", &v) == 1) out.push_back(static_cast<unsigned char>(v));
    pclose(f);
    return out;
}

// ---- the scripted TypeA pad ----

struct PadA {
    // Answers to class-9 requests by sub-command: status and data items.
    std::map<int, std::pair<int32_t, Bytes>> answers;
    Bytes key = filled(16, 0x31);  // the transport key it hands out
    // How a 0xB1 key request is answered. Key gives a usable block, ZeroKey leaves the key bytes
    // unfilled and LongKey announces 17 bytes instead of 16. OneByte and ZeroByte send a single
    // byte, 5 or 0, in place of the block, and Empty sends no data.
    enum class B1 { Key, OneByte, ZeroKey, LongKey, Empty, ZeroByte } b1 = B1::Key;
    int b1_requests = 0;
    Bytes b1_frame;
    Bytes last_plain;  // the deciphered data of the last flagged request
    bool wrong_class_first = false;
    Bytes echo_frame;

    // Called with each frame the terminal sends. The order of the branches matters: the echo is
    // recognised before `wrong_class_first` is looked at, otherwise the echo would get a
    // wrong-class reply too and the terminal could never get back in step. Tests install the pad
    // with `std::ref`, so its counters and captured frames can be read afterwards.
    void operator()(const Bytes &f) {
        if (f.empty()) return;
        if (f[0] == 0xB1) {
            ++b1_requests;
            b1_frame = f;
            if (b1 == B1::OneByte || b1 == B1::ZeroByte || b1 == B1::Empty) {
                fakeport::answer(short_reply(0xB1, b1 == B1::Empty ? Bytes() : Bytes{uint8_t(b1 == B1::OneByte ? 5 : 0)}));
                return;
            }
            // The clear block is a zero byte, the key length and the key, with the rest left zero.
            // The leading zero byte keeps the number below a 512-bit modulus, which the
            // exponentiation needs to be reversible.
            Bytes block(64, 0);
            block[1] = b1 == B1::LongKey ? 0x11 : 0x10;
            if (b1 == B1::Key) std::copy(key.begin(), key.end(), block.begin() + 2);
            // The request holds its 64-byte modulus from offset 3 and its 4-byte exponent from
            // offset 67.
            BIGNUM *n = BN_bin2bn(&f[3], 64, nullptr), *e = BN_bin2bn(&f[67], 4, nullptr);
            BIGNUM *m = BN_bin2bn(block.data(), 64, nullptr), *c = BN_new();
            BN_CTX *ctx = BN_CTX_new();
            // Plain RSA with the terminal's public key, c = m^e mod n, so the terminal needs its
            // private exponent to get the block back.
            BN_mod_exp(c, m, e, n, ctx);
            Bytes out(64);
            // Pads on the left to exactly 64 bytes; a result with leading zero bytes would
            // otherwise come out shorter than the block.
            BN_bn2binpad(c, out.data(), 64);
            BN_CTX_free(ctx);
            BN_free(n), BN_free(e), BN_free(m), BN_free(c);
            fakeport::answer(short_reply(0xB1, out));
            return;
        }
        // Six header bytes and the check byte are the least a class frame can have; the iterator
        // range for the data below relies on that.
        if (f[0] != 0xFF || f.size() < 7) return;
        uint8_t cls = f[3], cmd = f[4], flag = f[5];
        // A request has no status field, so its data starts right after the flag and ends before
        // the check byte.
        Bytes data(f.begin() + 6, f.end() - 1);
        if (cls == 0x01 && cmd == 0x10) {  // the echo: the held-back answer first, then the echo's
            echo_frame = f;
            // Two answers are queued for one echo: first the one to the original request, with
            // status 7, then the echo's own with the same eight digits. The resync test expects
            // the 7 as the result of the call.
            fakeport::answer(ff_reply(0x09, 0x01, 0, 7, {}));
            Bytes digits(data.begin() + 2, data.begin() + 10);
            fakeport::answer(ff_reply(0x01, 0x10, 0, 8, item(digits)));
            return;
        }
        if (wrong_class_first) {
            fakeport::answer(ff_reply(0x08, cmd, 0, 0, {}));
            return;
        }
        if (flag == 1) {
            // Flag 1 means the data is enciphered under the transport key. Header and status stay
            // in clear both ways; only the data goes through the cipher. The 16 reply bytes are
            // two whole blocks, so they need no padding.
            last_plain = tdes(key, data, false);
            fakeport::answer(ff_reply(cls, cmd, 1, 0, tdes(key, filled(16, 0xA0), true)));
            return;
        }
        auto it = answers.find(cmd);
        // A sub-command without a scripted answer succeeds with status 0 and no data, so a test
        // scripts only the replies it looks at.
        if (it == answers.end()) fakeport::answer(ff_reply(cls, cmd, 0, 0, {}));
        else fakeport::answer(ff_reply(cls, cmd, 0, it->second.first, it->second.second));
    }
};

class PadLink : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeport::reset();
        SetRkiDownloadMode(1);
        PinpadCommClose();
        // The second reset drops what closing the port has recorded, so a test starts with empty
        // call and frame lists.
        fakeport::reset();
    }
    void TearDown() override { fakeport::reset(); }
};

// ---- port ----

TEST_F(PadLink, SetCommParamOpensPerModeAndRefusesBadTypeCTexts) {
    // Mode 1 falls back to 9600,8,e,1 when the text is empty or null, and opens channel 11 with no
    // text at all. Mode 2 demands a full text with a usable speed and refuses others before it
    // touches the port; when it accepts one it also sends the baud command. Mode 0 succeeds
    // without a port call.
    struct Case {
        int mode;
        int channel;
        const char *attr;
        int result;
        Strings calls;
    } cases[] = {
        {1, 3, "", 0, {"OsPortClose(3)", "OsPortOpen(3, 9600,8,e,1)"}},
        {1, 3, nullptr, 0, {"OsPortClose(3)", "OsPortOpen(3, 9600,8,e,1)"}},
        {1, 11, "19200,8,n,1", 0, {"OsPortClose(11)", "OsPortOpen(11, NULL)"}},
        {2, 3, "9600", KMS_ERR_COMM_ATTR, {}},
        {2, 3, "0,7,e,1", KMS_ERR_COMM_ATTR, {}},
        {2, 3, nullptr, KMS_ERR_COMM_ATTR, {}},
        {2, 3, "1200,7,e,1", 0, {"OsPortClose(3)", "OsPortOpen(3, 1200,7,e,1)", "OsSleep(3000)"}},
        {0, 3, "9600,8,e,1", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + (c.attr ? c.attr : "null"));
        fakeport::reset();
        // A bare ACK is enough for this pad, since the baud command ends with the acknowledgement
        // and has no answer frame.
        fakeport::g_pad = [](const Bytes &) { fakeport::answer({0x06}); };
        SetRkiDownloadMode(c.mode);
        EXPECT_EQ(PinpadSetCommParam(static_cast<unsigned char>(c.channel), c.attr), c.result);
        Strings calls;
        for (const auto &s : fakeport::g_calls) {
            // The pause after the send depends on the build; the baud command's 3 s does not.
            if (s.rfind("OsSleep(", 0) != 0 || s == "OsSleep(3000)") calls.push_back(s);
        }
        EXPECT_EQ(calls, c.calls);
        if (c.mode == 2 && c.result == 0) {
            ASSERT_EQ(fakeport::g_sent.size(), 1u);
            EXPECT_EQ(fakeport::g_sent[0], golden::kTypeCBaud1200);
            EXPECT_EQ(gTypeC_Baudrate, 1200);
        }
        // Mode and port settings outlast a case, so each one ends by putting mode 1 and port 3
        // back.
        SetRkiDownloadMode(1);
        PinpadSetCommParam(3, "9600,8,e,1");
    }
    // The speed is a global that also sets the length of the pause after a send, so it must not
    // leak into other tests.
    gTypeC_Baudrate = 0;
}

TEST_F(PadLink, TestBaudrateSwitchesAndClosesThePort) {
    fakeport::g_pad = [](const Bytes &) { fakeport::answer({0x06}); };
    EXPECT_EQ(Test_TypeCSetBaudrate(38400, 7, "38400,7,e,1"), 0);
    // The call selects mode 2 itself and leaves it selected; the fixture's SetUp is what puts mode
    // 1 back for the next test.
    EXPECT_EQ(GetRkiDownloadMode(), 2);
    ASSERT_EQ(fakeport::g_sent.size(), 1u);
    EXPECT_EQ(fakeport::g_sent[0], golden::kTypeCBaudOther);
    Strings calls;
    for (const auto &c : fakeport::g_calls)
        if (c.rfind("OsSleep(", 0) != 0 || c == "OsSleep(3000)") calls.push_back(c);
    EXPECT_EQ(calls, Strings({"OsPortClose(3)", "OsPortOpen(3, 38400,7,e,1)", "OsSleep(3000)", "OsPortClose(3)"}));
    // A pad that does not acknowledge: the command's failure, the port closed all the same.
    fakeport::reset();
    fakeport::g_pad = [](const Bytes &) { fakeport::answer({0x15}); };
    EXPECT_EQ(Test_TypeCSetBaudrate(9600, 0, "9600,7,e,1"), -1);
    // A command that is refused with NAK goes out three times in all before the call gives up.
    EXPECT_EQ(fakeport::g_sent.size(), 3u);
    EXPECT_EQ(fakeport::g_calls.back(), "OsPortClose(3)");
    // An open that fails is returned; nothing is sent.
    fakeport::reset();
    fakeport::g_open_result = -1005;
    EXPECT_EQ(Test_TypeCSetBaudrate(9600, 0, "9600,7,e,1"), -1005);
    EXPECT_TRUE(fakeport::g_sent.empty());
}

TEST_F(PadLink, PortRecvReadsOneTypeAFrame) {
    // Kind, a length of 5, five data bytes and a check byte: 1 + 1 + 5 + 1 = 8. The last byte is
    // not the XOR of the others (that would be 0xC1), so the test also shows that the port read
    // only counts bytes and leaves the check to the unpacking.
    const Bytes frame = {0xC5, 0x05, 1, 2, 3, 4, 5, 0x77};
    std::vector<unsigned char> buf(TYPEA_BUF_SIZE);
    // A whole frame followed by more: the frame alone.
    fakeport::answer(cat({frame, {0xEE, 0xEE}}));
    EXPECT_EQ(PinpadPortRecv(buf.data(), TYPEA_BUF_SIZE, 1000), 8);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), frame);
    // Half a frame: what came, after the wait.
    fakeport::reset();
    fakeport::answer(Bytes(frame.begin(), frame.begin() + 4));
    EXPECT_EQ(PinpadPortRecv(buf.data(), TYPEA_BUF_SIZE, 1000), 4);
    // Time is the fake port's own clock, so the wait of a second is counted without the test
    // really sleeping.
    EXPECT_GE(fakeport::g_clock_ms, 1000u);
    // Nothing.
    fakeport::reset();
    EXPECT_EQ(PinpadPortRecv(buf.data(), TYPEA_BUF_SIZE, 1000), 0);
    // A frame longer than the room: the room, nothing written past it.
    fakeport::reset();
    fakeport::answer(frame);
    std::vector<unsigned char> small(5);
    EXPECT_EQ(PinpadPortRecv(small.data(), 5, 1000), 5);
}

// ---- TypeA ----

TEST_F(PadLink, TypeARequestsGoOutAsTheTablesSay) {
    PadA pad;
    pad.answers[3] = {4, item(text("ABCD"))};
    // A key reply has two items, the length as an integer and then the bytes; the other scripted
    // answer carries its length in the status.
    pad.answers[4] = {0, cat({int_item(3), item({9, 8, 7})})};
    fakeport::g_pad = std::ref(pad);
    struct Case {
        const char *name;
        std::function<int()> call;
        Bytes request;
        int result;
    } cases[] = {
        {"open", [] { return TypeA_PedRkiOpen(); }, golden::kTypeAOpen, 0},
        {"devid", [] { unsigned char id[256]; return TypeA_PedRkiGetDevId(256, id); }, golden::kTypeAGetDevId256, 4},
        {"readpuk", [] { unsigned char k[2048]; int n = 2048; return TypeA_PedRkiReadPuk(4, &n, k); },
         golden::kTypeAReadPuk4, 0},
        {"unbind", [] { const unsigned char l[3] = {1, 2, 3}; return TypeA_PedRkiUnBind(3, l); },
         golden::kTypeAUnBind3, 0},
        {"unbind0", [] { const unsigned char l[1] = {1}; return TypeA_PedRkiUnBind(0, l); }, {}, TYPEA_ERR_PARAM},
        {"unbindnull", [] { return TypeA_PedRkiUnBind(4, nullptr); }, {}, TYPEA_ERR_PARAM},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's frames in the record. For the refused parameters the expected
        // request is empty, which proves that they are turned down before any traffic.
        fakeport::g_sent.clear();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(fakeport::all_sent(), c.request);
    }
}

TEST_F(PadLink, TypeAKeepsPadLengthsWithinTheCallersRoom) {
    PadA pad;
    pad.answers[12] = {3000, item(filled(3000))};  // ReadInfo: status says 3,000
    pad.answers[3] = {40, item(filled(40))};       // GetDevId: 40 bytes against a limit of 16
    pad.answers[4] = {0, cat({int_item(100), item(filled(100))})};  // ReadPuk: 100 into 10
    pad.answers[9] = {0, cat({int_item(5000), item(filled(50))})};  // auth data: length lies
    fakeport::g_pad = std::ref(pad);
    std::vector<unsigned char> info(2048);  // exact sizes: AddressSanitizer sees a write past
    // The result is the pad's own length, 3,000, although only 2,048 bytes fit. A caller must not
    // take the result as the number of bytes in its buffer.
    EXPECT_EQ(TypeA_PedRkiReadInfo(1, info.data()), 3000);
    EXPECT_EQ(info[2047], static_cast<unsigned char>(2047));
    std::vector<unsigned char> id(16);
    EXPECT_EQ(TypeA_PedRkiGetDevId(16, id.data()), 40);
    EXPECT_EQ(Bytes(id.begin(), id.end()), filled(16));
    std::vector<unsigned char> puk(10);
    int n = 10;
    // `n` is the room on the way in and the number of bytes delivered on the way out, here the
    // smaller of 100 and 10.
    EXPECT_EQ(TypeA_PedRkiReadPuk(0, &n, puk.data()), 0);
    EXPECT_EQ(n, 10);
    std::vector<unsigned char> auth(64);
    n = 64;
    const unsigned char d[2] = {1, 2};
    EXPECT_EQ(TypeA_PedRkiGetDevAuthData(1, 2, d, &n, auth.data()), 0);
    // Three lengths compete: 5,000 announced, 64 of room and 50 in the item. The smallest one
    // counts.
    EXPECT_EQ(n, 50);
}

TEST_F(PadLink, TypeARepliesAreChecked) {
    const Bytes good = ff_reply(0x09, 0x01, 0, 0, {});
    Bytes bad_lrc = good;
    bad_lrc.back() ^= 1;
    Bytes flag = ff_reply(0x09, 0x01, 1, 0, {});
    Bytes short_frame = {0xFF, 0x00, 0x03, 0x09, 0x01, 0x00, 0xF4};
    Bytes past = good;  // the length field says more data than the frame holds
    // 0x0B is 11: three header bytes, four of status and four of data. The frame ends after the
    // status, so those four data bytes do not exist.
    past[2] = 0x0B;
    // The check byte is cleared first so that the XOR over the whole vector covers only the other
    // bytes. With a valid check byte, the length is the only thing wrong with the frame.
    past.back() = 0;
    past.back() = lrc(past);
    struct Case {
        const char *name;
        Bytes reply;
        int result;
    } cases[] = {
        {"short", short_frame, TYPEA_ERR_SHORT},
        {"lrc", bad_lrc, TYPEA_ERR_LRC},
        {"flag", flag, TYPEA_ERR_FLAG},
        {"status", ff_reply(0x09, 0x01, 0, -3, {}), -3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fakeport::reset();
        Bytes r = c.reply;
        fakeport::g_pad = [r](const Bytes &) { fakeport::answer(r); };
        EXPECT_EQ(TypeA_PedRkiOpen(), c.result);
    }
    // Through the record: a length field past the frame is short, not read past.
    TypeAPack p;
    // The record describes the request that was sent; unpacking compares the reply's kind, class
    // and command with it.
    memset(&p, 0, sizeof p);
    p.kind = 0xFF;
    p.cls = 0x09;
    p.cmd = 0x01;
    EXPECT_EQ(TypeA_UnpackData(past.data(), static_cast<int>(past.size()), &p), TYPEA_ERR_SHORT);
    // Other kinds: 0x31 answers 0xB1; 0xD0 answers any 0x02 command.
    memset(&p, 0, sizeof p);
    p.kind = 0xB1;
    Bytes r31 = short_reply(0x31, {0x05});
    EXPECT_EQ(TypeA_UnpackData(r31.data(), static_cast<int>(r31.size()), &p), 0);
    EXPECT_EQ(p.kind, 0x31);
    memset(&p, 0, sizeof p);
    p.kind = 0x02;
    p.cmd = 0x41;
    Bytes d0 = {0x02, 0x00, 0x03, 0xD0, 0x55, 0x03, 0};
    // For this kind the check leaves out the start byte: 00 ^ 03 ^ D0 ^ 55 ^ 03 = 85. The end of
    // the range keeps the check byte itself out.
    d0.back() = lrc(d0, 1, d0.size() - 1);
    EXPECT_EQ(TypeA_UnpackData(d0.data(), static_cast<int>(d0.size()), &p), 0);
    EXPECT_EQ(p.recv_len, 1);
    d0[3] = 0x52;
    d0.back() = lrc(d0, 1, d0.size() - 1);
    // Sets the command again, so the refusal below does not depend on what the accepted reply left
    // in the record.
    p.cmd = 0x41;
    EXPECT_EQ(TypeA_UnpackData(d0.data(), static_cast<int>(d0.size()), &p), TYPEA_ERR_CMD);
}

TEST_F(PadLink, TypeAResyncReturnsTheOvertakenAnswer) {
    PadA pad;
    pad.wrong_class_first = true;
    fakeport::g_pad = std::ref(pad);
    EXPECT_EQ(TypeA_PedRkiOpen(), 7);  // the held-back answer's status
    const Bytes &e = pad.echo_frame;
    // Six header bytes, an item of eight digits (2 + 8), an integer item (2 + 4) and the check
    // byte make 23. The length field 0x13 is 19, the 3 header bytes it counts plus 16 of data.
    ASSERT_EQ(e.size(), 23u);
    EXPECT_EQ(Bytes(e.begin(), e.begin() + 8), Bytes({0xFF, 0x00, 0x13, 0x01, 0x10, 0x00, 0x00, 0x08}));
    for (int i = 8; i < 16; ++i) EXPECT_TRUE(e[i] >= '0' && e[i] <= '9') << i;
    EXPECT_EQ(Bytes(e.begin() + 16, e.begin() + 22), Bytes({0x00, 0x04, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(lrc(e), 0);

    // Silence after the echo: six reads of a second, then the time-out.
    fakeport::reset();
    // Only the first request gets a reply, of the wrong class, which makes the terminal send its
    // echo. The echo then meets silence.
    bool first = true;
    fakeport::g_pad = [&first](const Bytes &) {
        if (first) fakeport::answer(ff_reply(0x08, 0x01, 0, 0, {}));
        first = false;
    };
    EXPECT_EQ(TypeA_PedRkiOpen(), TYPEA_ERR_TIMEOUT);
    EXPECT_GE(fakeport::g_clock_ms, 6000u);
    // The upper bound matters as much as the lower one: a seventh read would push the clock to
    // 7,000.
    EXPECT_LT(fakeport::g_clock_ms, 7000u);
}

TEST_F(PadLink, TypeATransportKey) {
    PadA pad;
    fakeport::g_pad = std::ref(pad);
    // Establishment refused by the pad: its one byte is the result; no key; asked again later.
    pad.b1 = PadA::B1::OneByte;
    unsigned char block[8] = {};
    // Each call that needs the key and finds none sends a new 0xB1 request first; the pad's
    // non-zero byte comes back as the result.
    EXPECT_EQ(TypeA_CryptTxk(block, block, 8, 10), 5);
    TypeAPack p;
    memset(&p, 0, sizeof p);
    p.kind = 0xFF, p.cls = 0x09, p.cmd = 0x01, p.enc = 1, p.send_len = 5;
    memcpy(p.send, "\x11\x22\x33\x44\x55", 5);
    EXPECT_EQ(TypeA_DataExchange(&p, 1000), TYPEA_ERR_NO_KEY);  // no frame without the key
    // Replies that give no usable key: no key, and the next flagged request asks again.
    for (auto kind : {PadA::B1::ZeroKey, PadA::B1::LongKey, PadA::B1::Empty, PadA::B1::ZeroByte}) {
        SCOPED_TRACE(static_cast<int>(kind));
        pad.b1 = kind;
        memset(&p, 0, sizeof p);
        p.kind = 0xFF, p.cls = 0x09, p.cmd = 0x01, p.enc = 1, p.send_len = 5;
        EXPECT_EQ(TypeA_DataExchange(&p, 1000), TYPEA_ERR_NO_KEY);
        EXPECT_EQ(TypeA_CryptTxk(block, block, 8, 10), TYPEA_ERR_NO_KEY);
    }
    // Two calls before the loop and two for each of the four reply kinds: 2 + 4 * 2 = 10. A lower
    // count would mean that a failed attempt was remembered as a key.
    EXPECT_EQ(pad.b1_requests, 10);
    for (const auto &f : fakeport::g_sent) EXPECT_EQ(f[0], 0xB1);  // the key requests only

    pad.b1 = PadA::B1::Key;
    fakeport::g_sent.clear();
    memset(&p, 0, sizeof p);
    p.kind = 0xFF, p.cls = 0x09, p.cmd = 0x01, p.enc = 1, p.send_len = 5;
    memcpy(p.send, "\x11\x22\x33\x44\x55", 5);
    ASSERT_EQ(TypeA_DataExchange(&p, 1000), 0);
    EXPECT_EQ(pad.b1_requests, 11);
    const Bytes &b1 = pad.b1_frame;
    // The layout is 0xB1, the length 0x45, 0x40, a 64-byte modulus, a 4-byte exponent and the
    // check byte, 72 in all. The length 69 is 1 + 64 + 4.
    ASSERT_EQ(b1.size(), 72u);
    EXPECT_EQ(Bytes(b1.begin(), b1.begin() + 3), Bytes({0xB1, 0x45, 0x40}));
    EXPECT_EQ(Bytes(b1.begin() + 67, b1.begin() + 71), Bytes({0, 1, 0, 1}));
    EXPECT_EQ(lrc(b1), 0);
    ASSERT_EQ(fakeport::g_sent.size(), 2u);
    const Bytes &req = fakeport::g_sent[1];
    // Five bytes of data are filled up with zeros to one block, so the frame is 6 + 8 + 1 = 15
    // bytes and its length field 3 + 8 = 0x0B.
    ASSERT_EQ(req.size(), 15u);
    EXPECT_EQ(Bytes(req.begin(), req.begin() + 6), Bytes({0xFF, 0x00, 0x0B, 0x09, 0x01, 0x01}));
    const Bytes plain = {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0};
    EXPECT_EQ(Bytes(req.begin() + 6, req.begin() + 14), openssl_des_ede(pad.key, plain));
    EXPECT_EQ(pad.last_plain, plain);
    // The reply's data arrives in the record already deciphered.
    EXPECT_EQ(Bytes(p.recv, p.recv + p.recv_len), filled(16, 0xA0));
    // The key stays: the next flagged request asks for none.
    memset(&p, 0, sizeof p);
    p.kind = 0xFF, p.cls = 0x09, p.cmd = 0x02, p.enc = 1, p.send_len = 8;
    EXPECT_EQ(TypeA_DataExchange(&p, 1000), 0);
    EXPECT_EQ(pad.b1_requests, 11);
    // The cipher's own refusals.
    unsigned char buf[16] = {};
    // 12 is not a multiple of the 8-byte block.
    EXPECT_EQ(TypeA_CryptTxk(buf, buf, 12, 10), TYPEA_ERR_PARAM);
    EXPECT_EQ(TypeA_CryptTxk(nullptr, buf, 8, 10), TYPEA_ERR_PARAM);
}

// ---- TypeC ----

// The scripted TypeC pad: per command sent, its handshake.
struct PadC {
    int naks = 0;          // NAK the next N command frames
    int bad_lrc = 0;       // answer with a wrong check byte N times
    bool stray_ack = false;
    bool eot = true;
    // An answer is K, two command digits, an eight-digit hex result and then any data in hex;
    // "K0000000005" yields 5. Tests use K00 for several commands, so these answers need not repeat
    // the command's number.
    std::string answer = "K0000000000";  // payload of the answer
    Strings commands;      // payloads received
    int acks_from_terminal = 0, naks_from_terminal = 0, eots_from_terminal = 0;

    bool stx = false;      // answers framed STX ... ETX
    // The check byte covers the payload and the end byte but not the start byte.
    Bytes frame(const std::string &payload, bool good) const {
        Bytes p = cat({text(payload), {uint8_t(stx ? 0x03 : 0x0E)}});
        unsigned char x = lrc(p);
        if (!good) x ^= 0x55;
        return cat({{uint8_t(stx ? 0x02 : 0x0F)}, p, {x}});
    }
    void send_answer() {
        if (stray_ack) {
            fakeport::answer({0x06});
            return;
        }
        // Decided before the counter goes down, so with `bad_lrc` at 1 the first answer is spoilt
        // and the repeat is good.
        bool good = bad_lrc == 0;
        if (bad_lrc > 0) --bad_lrc;
        fakeport::answer(frame(answer, good));
        // EOT follows only a good answer. After a spoilt one the terminal's NAK has to be the next
        // thing on the line, and it brings the answer again.
        if (good && eot) fakeport::answer({0x04});
    }
    void operator()(const Bytes &b) {
        // A single byte is part of the handshake and not a command; a NAK makes the pad repeat its
        // answer without the command being sent again.
        if (b.size() == 1) {
            if (b[0] == 0x06) ++acks_from_terminal;
            if (b[0] == 0x04) ++eots_from_terminal;
            if (b[0] == 0x15) {
                ++naks_from_terminal;
                send_answer();
            }
            return;
        }
        if (b.size() < 3 || (b[0] != 0x0F && b[0] != 0x02)) return;
        // Recorded before the NAK decision, so the size of `commands` counts each transmission,
        // repeats included. The start byte, end byte and check byte are stripped.
        commands.push_back(std::string(b.begin() + 1, b.end() - 2));
        if (naks > 0) {
            --naks;
            fakeport::answer({0x15});
            return;
        }
        fakeport::answer({0x06});
        if (commands.back().rfind("13", 0) == 0) return;  // the baud command ends with the ACK
        send_answer();
    }
};

class TypeC : public PadLink {
  protected:
    void SetUp() override {
        // The base goes first because it selects mode 1 and resets the fake port, which would undo
        // the settings below.
        PadLink::SetUp();
        SetRkiDownloadMode(2);
        gTypeC_Baudrate = 0;
        fakeport::g_pad = std::ref(pad);
    }
    void TearDown() override {
        gTypeC_Baudrate = 0;
        PadLink::TearDown();
    }
    PadC pad;
};

std::string upper_hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += d[c >> 4], s += d[c & 15];
    return s;
}

TEST_F(TypeC, CommandsGoOutAsTheTablesSay) {
    pad.answer = "K0000000005";
    EXPECT_EQ(TypeC_PedRkiGenDevKey(), 5);
    EXPECT_EQ(fakeport::g_sent[0], golden::kTypeCK02);
    EXPECT_EQ(pad.acks_from_terminal, 1);
    fakeport::g_sent.clear();
    pad.answer = "K0400000000";
    unsigned char id[16];
    EXPECT_EQ(TypeC_PedRkiGetDevId(256, id), 0);
    EXPECT_EQ(fakeport::g_sent[0], golden::kTypeCK0400);
    fakeport::g_sent.clear();
    pad.answer = "K1300000000";
    Bytes list = filled(300);
    EXPECT_EQ(TypeC_PedRkiUnBind(300, list.data()), 0);
    // 300 bytes make 600 hex characters, which tests a length that does not fit in one byte.
    EXPECT_EQ(fakeport::g_sent[0], golden::kTypeCK13_300);

    // Answers framed STX/ETX are taken too; commands can go out that way.
    pad.stx = true;
    pad.answer = "K0000000003";
    EXPECT_EQ(TypeC_PedRkiGenDevKey(), 3);
    pad.stx = false;
    fakeport::g_sent.clear();
    const unsigned char k02[3] = {'K', '0', '2'};
    // The last argument 0 selects STX and ETX framing. This call only waits for the ACK, so the
    // pad's answer stays in the input.
    EXPECT_EQ(TypeC_SendPacket(k02, 3, 0), 0);
    EXPECT_EQ(fakeport::g_sent[0], Bytes({0x02, 'K', '0', '2', 0x03, 0x4B ^ 0x30 ^ 0x32 ^ 0x03}));
    fakeport::g_in.clear();  // the answer that no one read

    struct Case {
        std::function<int()> call;
        // Numbers go out in lower-case hex of fixed width, data in upper case. "K031f0002AB010020"
        // is command K03, 1f, the length 0002, the data AB01 and the room 0020, which is 32.
        std::string payload;
    } cases[] = {
        {[] { return TypeC_PedRkiGenDevAuthData(64, 24); }, "K014018"},
        {[] { const unsigned char d[2] = {0xAB, 0x01}; unsigned short n = 32; unsigned char o[32];
              return TypeC_PedRkiGetDevAuthData(0x1F, 2, d, &n, o); }, "K031f0002AB010020"},
        {[] { const unsigned char d[1] = {0xC3}; return TypeC_PedRkiInjectKey(1, d, 2); }, "K050001C302"},
        {[] { const unsigned char d[2] = {0xDE, 0xAD};
              return TypeC_PedRkiWritePuk(1, 2, d, 1, d); }, "K12010002DEAD0001DE"},
        {[] { return TypeC_PedRkiVerifyPuk(2, 0, nullptr); }, "K09020000"},
        {[] { return TypeC_SetBaudRate(38400); }, "136"},
        {[] { return TypeC_SetBaudRate(115200); }, "136"},
        {[] { return TypeC_SetBaudRate(9600); }, "134"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.payload);
        pad.commands.clear();
        pad.answer = "K0000000000";
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(pad.commands.size(), 1u);
        EXPECT_EQ(pad.commands[0], c.payload);
    }
}

TEST_F(TypeC, HandshakeFailures) {
    struct Case {
        const char *name;
        int naks, bad_lrc;
        bool stray_ack, eot;
        // Sending the command and fetching the answer are separate loops of three tries. Three
        // NAKs give three sends, while three bad check bytes give one send and three NAKs from the
        // terminal. A missing EOT fails the call even though the answer was good and acknowledged.
        int result, sends, terminal_naks, terminal_acks;
    } cases[] = {
        {"one nak", 1, 0, false, true, 0, 2, 0, 1},
        {"three naks", 3, 0, false, true, -1, 3, 0, 0},
        {"bad lrc once", 0, 1, false, true, 0, 1, 1, 1},
        {"bad lrc thrice", 0, 3, false, true, -1, 1, 3, 0},
        {"stray ack", 0, 0, true, true, -1, 1, 0, 0},
        {"no eot", 0, 0, false, false, -1, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fakeport::reset();
        // A new pad also zeroes the counters that are compared below.
        pad = PadC();
        pad.naks = c.naks, pad.bad_lrc = c.bad_lrc, pad.stray_ack = c.stray_ack, pad.eot = c.eot;
        fakeport::g_pad = std::ref(pad);
        EXPECT_EQ(TypeC_PedRkiGenDevKey(), c.result);
        EXPECT_EQ(static_cast<int>(pad.commands.size()), c.sends);
        EXPECT_EQ(pad.naks_from_terminal, c.terminal_naks);
        EXPECT_EQ(pad.acks_from_terminal, c.terminal_acks);
        if (c.stray_ack) {
            EXPECT_EQ(fakeport::g_sent.size(), 1u);  // nothing sent back
        }
    }
}

TEST_F(TypeC, PauseAfterEachSend) {
    // A 103-byte frame: 100 payload characters.
    std::string payload(100, '0');
    payload.replace(0, 3, "K99");
    struct Case {
        int baud;
        bool write_puk;
        // Milliseconds for the whole frame at ten bits a character: 103 * 10000 / 9600 = 107 and
        // 103 * 10000 / 1200 = 858. With the speed unknown (0), or in the variant, it is a fixed
        // 500, and the variant waits 8,000 after writing a key.
        uint32_t pause;
    } cases[] = {
        {9600, false, kVariant ? 500u : 107u},
        {0, false, 500u},
        {1200, false, kVariant ? 500u : 858u},
        {1200, true, kVariant ? 8000u : 858u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        fakeport::reset();
        pad = PadC();
        fakeport::g_pad = std::ref(pad);
        gTypeC_Baudrate = c.baud;
        if (c.write_puk) {
            unsigned char d[47] = {};
            EXPECT_EQ(TypeC_PedRkiWritePuk(1, 47, d, 0, nullptr), 0);  // 3+2+4+94+4 = 107 chars
            // This frame is longer than the table's 103 bytes: 107 characters and three framing
            // bytes make 110, so at 1200 the pause is 916.
            uint32_t want = kVariant ? 8000u : static_cast<uint32_t>(110 * 10000 / c.baud);
            EXPECT_EQ(fakeport::g_calls.front(), "OsSleep(" + std::to_string(want) + ")");
#ifdef KMS_ZQ_CUSTOMIZE
            // The flag must be down again after the call, so the long pause does not carry over to
            // later commands.
            EXPECT_EQ(g_TypecWritePukFlag, 0);
#endif
            continue;
        }
        EXPECT_EQ(TypeC_SendRecvPacket(payload.c_str(), 0, nullptr, nullptr, 1, 0), 0);
        EXPECT_EQ(fakeport::g_calls.back(), "OsSleep(" + std::to_string(c.pause) + ")");
    }
}

TEST_F(TypeC, BoundsOfPayloadsAndAnswers) {
    const int limit = kVariant ? 4076 : 7148;
    std::string payload(static_cast<size_t>(limit + 1), 'A');
    EXPECT_EQ(TypeC_SendRecvPacket(payload.c_str(), 0, nullptr, nullptr, 1, 0), -1);
    EXPECT_TRUE(fakeport::g_sent.empty());
    // Not even a pause is recorded, so the length is checked before anything touches the port. One
    // character less, below, goes through.
    EXPECT_TRUE(fakeport::g_calls.empty());
    payload.pop_back();
    EXPECT_EQ(TypeC_SendRecvPacket(payload.c_str(), 0, nullptr, nullptr, 1, 0), 0);
    // A command too long for the build: no traffic.
    fakeport::reset();
    fakeport::g_pad = std::ref(pad);
    // Each byte takes two hex characters, so the data alone fills the limit (2,038 bytes give
    // 4,076 characters) and the command's header pushes it over.
    Bytes big = filled(static_cast<size_t>(limit / 2));
    EXPECT_EQ(TypeC_PedRkiWriteInfo(1, static_cast<unsigned short>(big.size()), big.data()), -1);
    EXPECT_TRUE(fakeport::g_sent.empty());

    // An answer longer than the answer buffer fails.
    pad.answer = "K00" + std::string(static_cast<size_t>(kVariant ? 4100 : 7200), '0');
    EXPECT_EQ(TypeC_PedRkiGenDevKey(), -1);
    // The terminal gives up on the oversized answer with one EOT and does not ask for it again.
    EXPECT_EQ(pad.eots_from_terminal, 1);
    fakeport::g_in.clear();  // the rest of the long answer

    // "K07" of 3,000 bytes (libkeymgr) into 2,048; "K04" of 40 bytes into 16.
    const int puk = kVariant ? 1500 : 3000, room = kVariant ? 1024 : 2048;
    // After the eight-digit result comes a four-digit length, 0bb8 for 3,000 or 05dc for 1,500,
    // and then the data in hex.
    pad.answer = "K07" + std::string("00000000") + ([&] {
                     char l[5];
                     snprintf(l, sizeof l, "%04x", puk);
                     return std::string(l);
                 })() + upper_hex(filled(static_cast<size_t>(puk)));
    std::vector<unsigned char> out(static_cast<size_t>(room));
    unsigned short n = static_cast<unsigned short>(room);
    EXPECT_EQ(TypeC_PedRkiReadPuk(1, &n, out.data()), 0);
    // `n` comes back cut to the room and not as the pad's length, so it can be used as the count
    // of valid bytes.
    EXPECT_EQ(n, room);
    EXPECT_EQ(Bytes(out.begin(), out.end()), filled(static_cast<size_t>(room)));
    pad.answer = "K0400000028" + upper_hex(filled(40, 0x40));
    std::vector<unsigned char> id(16);
    // 0x28 is 40: the result is the pad's length although only 16 bytes were copied, the same rule
    // as for the TypeA link.
    EXPECT_EQ(TypeC_PedRkiGetDevId(16, id.data()), 40);
    EXPECT_EQ(Bytes(id.begin(), id.end()), filled(16, 0x40));
    // A result longer than the data that came: only what came.
    pad.answer = "K0600000800" + upper_hex(filled(4, 0x10));
    // The 0xEE fill makes untouched bytes visible: the answer claims 0x800 bytes but brings four,
    // so the fifth must still be 0xEE.
    std::vector<unsigned char> info(2048, 0xEE);
    EXPECT_EQ(TypeC_PedRkiReadInfo(1, info.data()), 0x800);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 5), Bytes({0x10, 0x11, 0x12, 0x13, 0xEE}));
    // An answer too short to hold a result.
    pad.answer = "K06123";
    // Three digits stand where the eight of the result belong, so the call fails and does not take
    // 0x123 as a length.
    EXPECT_EQ(TypeC_PedRkiReadInfo(1, info.data()), -1);
}

}  // namespace
