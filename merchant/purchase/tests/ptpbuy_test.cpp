// The purchase that a cash register starts and the results it gets, against a scripted register
// on the pty of port 0 (protocol 1 on RS-232), in real time (a pty ignores the line speed): the
// request read from the pipe, the early stops and their answers, the result codes, the
// acknowledgement of an approval by register version, and the cancel.
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "core/scalecipher.h"
#include "mcore/termconfig.h"
#include "mcore/textops.h"
#include "devfixture.h"
#include "korva.h"
#include "ecr/tlv.h"
#include "mcore/appstate.h"
#include "mdevice/vqport.h"
#include "mdevice/vqprinter.h"
#include "mhost/purchasevars.h"
#include "mui/events.h"
#include "purchase/ptpbuy.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"
#include "uitest/boxes.h"

namespace {

using serialpeer::Bytes;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// An element as the register writes it: a value, or children in order.
struct El {
    int tag;
    Bytes value;
    std::vector<El> kids;
};

Bytes encode(const El &e) {
    Bytes content = e.value;
    if (!e.kids.empty()) {
        content.clear();
        for (const El &k : e.kids) {
            Bytes b = encode(k);
            content.insert(content.end(), b.begin(), b.end());
        }
    }
    Bytes out{static_cast<uint8_t>(e.tag)};
    if (content.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(content.size() >> 8));
        out.push_back(static_cast<uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A protocol-1 request: a start byte, five header bytes whose second and third are the length of
// the body + 4 (little-endian), then the body.
const uint8_t kHeader1 = 0xA0, kHeader4 = 0x11, kHeader5 = 0x22;
Bytes frame(const Bytes &body) {
    const size_t n = body.size() + 4;
    Bytes f{0x02, kHeader1, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), kHeader4, kHeader5};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// The register's request tree: amount, text, the version where the register puts it, and an
// optional purchase id.
El request(const std::string &amount, const std::string &note, const std::string &ver, const Bytes *id = nullptr) {
    El version_el{0xB2, {}, {{0xA2, {}, {{0xA1, {}, {{0xA1, {}, {{0xA1, {}, {{0x82, text(ver), {}}}}}}}}}}}};
    El root{0x72, {}, {{0xB1, {}, {{0x81, text(amount), {}}, {0x82, text(note), {}}}}, version_el}};
    if (id) root.kids.push_back({0xA4, *id, {}});
    return root;
}

// The answer with only a code, as the register's parser reads it: the six header bytes, then
// 0x72 { 0xB1 { 0x88 01 code } }.
Bytes code_answer(int code, const Bytes &header) {
    Bytes out = header;
    Bytes tlv = encode({0x72, {}, {{0xB1, {}, {{0x88, {0x01, static_cast<uint8_t>(code)}, {}}}}}});
    out.insert(out.end(), tlv.begin(), tlv.end());
    return out;
}
const Bytes kZeroHeader(6, 0x00);

class RegisterPurchase : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("calllog hot");
        term.ctl("printer paper in");
        term.ctl("printer status 0");
        ASSERT_EQ(DevPrinter_Open(), 0);
        is_block_RS232 = 1;
        CancelP1Transaction = 0;
        DEFAULT_COM_PORT = 0;
        fnTlvInit();
        _tlv_buff = nullptr;
        memset(version, 0, sizeof version);
        memset(purchaseType, 0, sizeof purchaseType);
        memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
        BuyTypeID = 0;
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer));
        for (int e = 0; e < 2; ++e) UnRegisterEvent(e);
    }
    void TearDown() override {
        FreeTlvMem();
        peer.close();
        OsPortClose(0);
        OsPrnClose();
        DeviceTerminal::TearDown();
    }
    // The register's request through the pipe reader, as the idle screen's pipe handler has it.
    void deliver(const El &tree) {
        const Bytes f = frame(encode(tree));
        kept_ = Bytes{f[1], f[2], f[3], f[4], f[5], 0x00};
        peer.send(f);
        ASSERT_TRUE(devtest::bytes_waiting(0, f.size()));
        ASSERT_EQ(VqPipe_EVT(), 0);
        ASSERT_NE(_tlv_buff, nullptr);
        peer.take(1, 300);  // an acknowledgement of the frame, when the reader sends one
        peer.pending();
    }
    // Everything the register received within the time.
    Bytes received(size_t want, int timeout_ms = 3000) { return peer.take(want, timeout_ms); }
    bool silent(int ms = 300) { return peer.take(1, ms).empty(); }

    std::vector<std::string> box_lines() {
        std::vector<std::string> out;
        for (auto &b : uitest::boxes()) out.push_back(b.title + "|" + b.line1 + "|" + b.line2 + "|" + b.footer);
        return out;
    }

    serialpeer::Peer peer;
    // The last request's header bytes 1 to 5 and a zero: what the pipe reader leaves in front.
    Bytes kept_;
};

// A protocol-1 request is taken apart: the amount is shown until the swipe, the text and the
// version kept, and the handlers of the swipe and the keys set; the register gets ACK first when
// the handshake option is on.
TEST_F(RegisterPurchase, RequestShowsTheAmountAndWaitsForTheSwipe) {
    _TermConfig->ackEnable[0] = 1;
    ASSERT_NO_FATAL_FAILURE(deliver(request("150000", "INV-7", "2.5")));
    fnPtPBuy();
    EXPECT_EQ(received(1), Bytes{0x06});
    EXPECT_STREQ(_CurrentValue.amount, "150000");
    EXPECT_STREQ(_CurrentValue.flowText, "INV-7");
    EXPECT_STREQ(version, "2.5");
    EXPECT_EQ(BuyTypeID, -1);
    EXPECT_EQ(is_block_RS232.load(), 0);
    EXPECT_EQ(PcPosResp.load(), 1);
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(box_lines().back(), "Amount:|150,000|IRR|Swipe Card");
    EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), &fnPtpBuy_MagSwiped);
    EXPECT_EQ(EventHandler->slot[EVT_KEY].load(), &fnPtpBuy_KeyPress);

    // ESC while the amount is shown: code 3 from a cleared header, the gate open, idle.
    int esc = 27;
    fnPtpBuy_KeyPress(&esc);
    EXPECT_EQ(received(14), code_answer(3, kZeroHeader));
    EXPECT_EQ(is_block_RS232.load(), 1);
    EXPECT_GE(uitest::idle_shown(), 1);
}

// Requests the terminal refuses before any card is asked, with what the register hears.
TEST_F(RegisterPurchase, RefusedRequestsAnswerTheRegister) {
    struct Row {
        const char *name;
        std::string amount;
        bool shift_closed;
        bool cancel_pending;
        int code;  // -1: no answer
        bool kept_header;
    } rows[] = {
        {"12 digits pass", "123456789012", false, false, -1, false},
        {"13 digits", "1234567890123", false, false, 150, true},
        {"not all digits", "15000O", false, false, 150, true},
        {"shift closed", "150000", true, false, 3, false},
        {"cancel byte pending", "150000", false, true, 3, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uitest::reset_boxes();
        _TermConfig->shiftManagement[0] = r.shift_closed ? 1 : 0;
        _ShiftConfig.state[0] = 2;
        ASSERT_NO_FATAL_FAILURE(deliver(request(r.amount, "x", "2.5")));
        CancelP1Transaction = r.cancel_pending ? 1 : 0;
        fnPtPBuy();
        if (r.code < 0) {
            EXPECT_TRUE(silent());
            EXPECT_EQ(box_lines().back(), "Amount:|123,456,789,012|IRR|Swipe Card");
        } else {
            const Bytes want = code_answer(r.code, r.kept_header ? kept_ : kZeroHeader);
            EXPECT_EQ(received(want.size()), want);
            EXPECT_TRUE(silent()) << "one answer only";
            EXPECT_EQ(is_block_RS232.load(), 1);
            EXPECT_GE(uitest::idle_shown(), 1);
            for (auto &l : box_lines()) EXPECT_EQ(l.find("Swipe Card"), std::string::npos) << l;
        }
        if (r.shift_closed) {
            auto lines = box_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "Shift is Enable|Please open shift|via menu|");
        }
        FreeTlvMem();
    }
}

// A purchase id is taken only in its full form: 0x90, the length 30, then 30 characters.
TEST_F(RegisterPurchase, PurchaseIdOnlyInItsFullForm) {
    const std::string id30 = "123456789012345678901234567890";
    auto id = [&](uint8_t first, uint8_t len, size_t chars) {
        Bytes b{first, len};
        for (size_t i = 0; i < chars; ++i) b.push_back(static_cast<uint8_t>(id30[i % 30]));
        return b;
    };
    struct Row {
        const char *name;
        Bytes value;
        int buy_type;
    } rows[] = {
        {"full form", id(0x90, 30, 30), -2},
        {"longer value", id(0x90, 30, 40), -2},
        {"30 characters in all", id(0x90, 30, 28), -1},
        {"another first byte", id(0x91, 30, 30), -1},
        {"another length", id(0x90, 29, 30), -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        memset(SSPPurchaseID, 0, sizeof SSPPurchaseID);
        ASSERT_NO_FATAL_FAILURE(deliver(request("5000", "x", "2.5", &r.value)));
        fnPtPBuy();
        EXPECT_EQ(BuyTypeID, r.buy_type);
        if (r.buy_type == -2) {
            EXPECT_EQ(std::string(SSPPurchaseID), id30);
            EXPECT_EQ(std::string(purchaseIdInfo + 20, 30), id30);
            EXPECT_STREQ(purchaseIdInfo + 51, "5000");
        } else {
            EXPECT_STREQ(SSPPurchaseID, "");
        }
        FreeTlvMem();
    }
}

// The result codes a protocol-1 register reads: 12 and 98 as 4, every other code as it is, from
// a cleared header; a Dibal scale and a terminal without a register get nothing.
TEST_F(RegisterPurchase, FailureCodesByProtocol) {
    struct Row {
        int protocol, scale;
        const char *code;
        int answer;  // -1: nothing sent
        int result;
    } rows[] = {
        {1, 0, "12", 4, 0}, {1, 0, "98", 4, 0}, {1, 0, "51", 51, 0}, {1, 0, "68", 68, 0},
        {1, 0, "06", 6, 0}, {6, 7, "97", 97, 0}, {6, 8, "51", -1, 255}, {0, 0, "51", -1, 255},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("protocol ") + std::to_string(r.protocol) + " code " + r.code);
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->scaleModel[0] = static_cast<uint8_t>(r.scale);
        uitest::reset_boxes();
        IsInIdle = 0;
        const int got = fnSendFailorResultToPC(r.code, nullptr, nullptr, nullptr);
        if (r.answer < 0) {
            EXPECT_TRUE(silent());
            EXPECT_EQ(got, 255);
        } else {
            EXPECT_EQ(received(14), code_answer(r.answer, kZeroHeader));
            EXPECT_EQ(got, r.result);
        }
        EXPECT_EQ(IsInIdle.load(), 1);
    }
}

// The approval to a protocol-1 register: the full answer from the record, then the
// acknowledgement step by the register's version.
TEST_F(RegisterPurchase, ApprovalAcknowledgementByVersion) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.f.stan, "000123", 6);
    memcpy(rec.f.rrn, "123456789012", 12);
    memcpy(rec.f.approval, "654321", 6);
    memcpy(rec.f.amount, "150000", 6);
    memcpy(rec.f.respCode, "00", 2);
    struct Row {
        const char *version;
        int reply;  // the register's control byte, -1 none
        bool eot;
    } rows[] = {
        {"2.4", 0x06, false}, {"2.3.9", -1, false}, {"", 0x06, false}, {"1.9", -1, false},
        {"2.5", 0x06, true}, {"3.0", 0x16, true}, {"2.5", 0x15, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("version '") + r.version + "'");
        standin_ecr::reset();
        snprintf(version, sizeof version, "%s", r.version);
        // The register answers once the terminal's frame has come.
        int result = -1;
        std::thread approval([&] { result = fnSendSuccessResultToPC(&rec); });
        Bytes head = received(6);
        EXPECT_EQ(head, kZeroHeader);
        const Bytes rest = peer.take(2, 1000);
        Bytes body;
        if (rest.size() == 2) body = peer.take(rest[1], 2000);
        if (r.reply >= 0) peer.send(Bytes{static_cast<uint8_t>(r.reply)});
        approval.join();
        EXPECT_EQ(result, 255);
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(rest[0], 0x72);
        EXPECT_EQ(body.size(), rest[1]);
        const std::string b(body.begin(), body.end());
        EXPECT_NE(b.find("000123"), std::string::npos);
        EXPECT_NE(b.find("123456789012"), std::string::npos);
        EXPECT_NE(b.find(std::string("\x88\x02\x01\x00", 4)), std::string::npos) << "code 0";
        // The EOT goes out on the line before the call returns.
        EXPECT_EQ(peer.take(1, r.eot ? 2000 : 100), r.eot ? Bytes{0x04} : Bytes{});
        // What the register sent and the terminal did not read is dropped for the next row.
        while (devtest::bytes_waiting(0, 1, 50)) {
            unsigned char x;
            VqPortRecv(0, &x, 10);
        }
    }
}

// The cancel answers a protocol-1 register and the Radin scale with the code; other registers
// hear nothing from it; the gate opens and the idle screen shows in every case.
TEST_F(RegisterPurchase, CancelAnswersOnlyTheTlvRegisters) {
    struct Row {
        int protocol, scale, code;
        bool sent;
    } rows[] = {{1, 0, 1, true}, {1, 0, 5, true}, {6, 7, 3, true}, {2, 0, 1, false}, {6, 8, 1, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.protocol) + "/" + std::to_string(r.scale));
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->scaleModel[0] = static_cast<uint8_t>(r.scale);
        is_block_RS232 = 0;
        uitest::reset_boxes();
        EXPECT_EQ(fnPtpBuy_CancelOp(r.code), 0);
        if (r.sent)
            EXPECT_EQ(received(14), code_answer(r.code, kZeroHeader));
        else
            EXPECT_TRUE(silent());
        EXPECT_EQ(is_block_RS232.load(), 1);
        EXPECT_EQ(uitest::idle_shown(), 1);
    }
}

// The Radin scale's amount is deciphered with the key built from the terminal id, the serial
// number and the message's key material; short key material or a short cipher ends at the idle
// screen without a frame.
TEST_F(RegisterPurchase, RadinScaleAmountIsDeciphered) {
    _TermConfig->PcPosProtocol = 6;
    _TermConfig->scaleModel[0] = 7;
    memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 8);
    term.ctl("prop set ro.fac.sn SN12345");
    const std::string material = "12345678901234";
    unsigned char key[16], sealed[8];
    ASSERT_EQ(Radin_GenerateKey("12345678", "SN12345", material.c_str(), key), 0);
    ASSERT_EQ(Radin_EncryptAmount("150000", key, sealed), 0);
    char hex[17] = {0};
    Byte2Str(sealed, hex, 8);
    struct Row {
        const char *name;
        std::string material, cipher;
        bool shown;
    } rows[] = {
        {"14 characters of key material", material, hex, true},
        {"13 characters of key material", material.substr(0, 13), hex, false},
        {"15 characters of cipher", material, std::string(hex, 15), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uitest::reset_boxes();
        memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
        const El tree{0x72, {}, {{0xB2, {}, {{0xA5, {}, {{0x81, text(r.material), {}}, {0x82, text(r.cipher), {}}}}}}}};
        ASSERT_NO_FATAL_FAILURE(deliver(tree));
        fnPtPBuy();
        EXPECT_TRUE(silent()) << "no answer to the scale";
        if (r.shown) {
            EXPECT_STREQ(_CurrentValue.amount, "150000");
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(box_lines().back(), "Amount:|150,000|IRR|Swipe Card");
        } else {
            EXPECT_GE(uitest::idle_shown(), 1);
            for (auto &l : box_lines()) EXPECT_EQ(l.find("Swipe Card"), std::string::npos) << l;
        }
        FreeTlvMem();
    }
}

// The Dibal scale's message gives the amount (from seven characters after "am" up to '<', 1 to
// 12 digits): it is shown and the card awaited; a message without one, or with anything else
// there, shows "Error Receiving Data" and still
// waits for the card, never with the amount of the message before. The scale gets no frame.
TEST_F(RegisterPurchase, DibalScaleAmountFromItsMessage) {
    _TermConfig->PcPosProtocol = 6;
    _TermConfig->scaleModel[0] = 8;
    struct Row {
        const char *name;
        std::string message;
        std::string box;  // the last box: "title|line1|line2|footer"
        const char *amount;
    } rows[] = {
        {"amount 1500", "amXXXXX1500<", "Amount:|1,500|IRR|Swipe Card", "1500"},
        {"no amount after a sale", "scale ready", "Error||Error Receiving Data|", ""},
        {"twelve digits", "amXXXXX123456789012<", "Amount:|123,456,789,012|IRR|Swipe Card", "123456789012"},
        {"not digits", "amXXXXX12.50<", "Error||Error Receiving Data|", ""},
        {"thirteen digits", "amXXXXX1234567890123<", "Error||Error Receiving Data|", ""},
        {"a sign", "amXXXXX-1500<", "Error||Error Receiving Data|", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uitest::reset_boxes();
        for (int e = 0; e < 2; ++e) UnRegisterEvent(e);
        peer.send(text(r.message));
        ASSERT_TRUE(devtest::bytes_waiting(0, r.message.size()));
        VqPipe_EVT();
        fnPtPBuy();
        EXPECT_TRUE(silent()) << "no frame to the scale";
        EXPECT_STREQ(_CurrentValue.amount, r.amount);
        ASSERT_FALSE(uitest::boxes().empty());
        EXPECT_EQ(box_lines().back(), r.box);
        EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), &fnPtpBuy_MagSwiped) << "the card still awaited";
    }
}

}  // namespace
