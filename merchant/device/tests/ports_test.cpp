// The cash-register pipe, the scale, the barcode reader and the PIN-pad receivers against the
// scripted serial peer, over real ptys and in real time (OsPortRecv waits on the pty).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "core/le.h"
#include "ecr/tlv.h"
#include "devfixture.h"
#include "korva.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"
#include "uitest/boxes.h"
#include "mpinpad/link.h"

namespace {

using serialpeer::Bytes;
using Strings = std::vector<std::string>;

int64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A port with a peer on its relay socket; the simulated clock runs at real speed.
class Ports : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("calllog hot");  // the receives that bring nothing too
        is_block_RS232 = 1;
        CancelP1Transaction = 0;
        isGetPinBlock = 0;
        DEFAULT_COM_PORT = 0;
        memset(DibalAmount, 0, sizeof DibalAmount);
    }
    void TearDown() override {
        peer.close();
        for (int p : {0, 3, 11, 13}) OsPortClose(p);
        DeviceTerminal::TearDown();
    }
    // The cash register on RS-232 under the protocol, opened as the link opens it.
    void cash_register(int protocol, int scale_kind = 0) {
        _TermConfig->scaleModel[0] = static_cast<uint8_t>(scale_kind);
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer, protocol));
    }
    void pin_pad() {
        term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/pad");
        ASSERT_EQ(OsPortOpen(3, "115200,8,n,1"), 0);
        ASSERT_TRUE(peer.connect("/dev/socket/pad"));
    }
    // Waits until the n bytes the peer sent are on the terminal's side of the port's pty.
    void settle(size_t n, int port = 0) { EXPECT_TRUE(devtest::bytes_waiting(port, n)); }

    serialpeer::Peer peer;
};

TEST_F(Ports, PipeFrameReachesTheTlvReader) {
    cash_register(1);
    EXPECT_EQ(calls("OsPortOpen"), Strings{"OsPortOpen(0, 19200,8,n,1) = 0"});
    // A start byte, a header announcing 9, and one element (tag, length, value).
    peer.send(Bytes{0x02, 0xA0, 0x09, 0x00, 0x00, 0x00, 0x01, 0x03, 'a', 'b', 'c'});
    settle(11);
    EXPECT_EQ(VqPipe_EVT(), 0);
    EXPECT_EQ(is_block_RS232.load(), 0);
    ASSERT_NE(_tlv_buff, nullptr);
    EXPECT_EQ(_tlv_buff->tag, 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(_tlv_buff->value), static_cast<size_t>(_tlv_buff->length)), "abc");
    FreeTlvMem();
    EXPECT_EQ(uitest::boxes().size(), 1u) << "the receiving message";

    clear_calls();
    peer.send(Bytes{0x02, 0xA0, 0x09, 0x00});  // the header cut after 3 bytes
    settle(4);
    EXPECT_EQ(VqPipe_EVT(), 255);
    EXPECT_EQ(is_block_RS232.load(), 1);
    EXPECT_EQ(calls("OsPortReset"), Strings{"OsPortReset(0) = 0"});
    EXPECT_EQ(VqPipe_EVT(), 255) << "silence";
}

TEST_F(Ports, CancelByteAckAndNak) {
    cash_register(1);
    peer.send(Bytes{0x16});
    settle(1);
    EXPECT_EQ(VqPipe_CheckReset(), 0);
    EXPECT_EQ(CancelP1Transaction.load(), 1);
    peer.send(Bytes{0x17});
    settle(1);
    EXPECT_EQ(VqPipe_CheckReset(), 255);
    EXPECT_EQ(CancelP1Transaction.load(), 0);

    for (uint8_t b : {0x06, 0x15}) {
        int64_t t0 = real_ms();
        EXPECT_EQ(b == 0x06 ? VqSend_ACK() : VqSend_NAK(), 0);
        EXPECT_GE(real_ms() - t0, 100);
        EXPECT_TRUE(peer.expect(Bytes{b}, 1000)) << serialpeer::hex(peer.pending());
    }
    auto t = peer.transcript();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[t.size() - 2].bytes, Bytes{0x06});
    EXPECT_EQ(t[t.size() - 1].bytes, Bytes{0x15});
}

TEST_F(Ports, SerialPeerCommandPlaysAScript) {
    _TermConfig->PcPosProtocol = 1;
    _TermConfig->PcPosMedium = 3;
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
    ASSERT_EQ(VqPipeLInit(), 0);
    std::string script = term.path("/data/ecr.script");
    std::ofstream(script) << "# cancel, then wait for the terminal's ACK\nsend 16\nexpect 3000 06\n";
    pid_t pid = term.spawn({simtest::bin("serialpeer"), "/dev/socket/ecr", script});
    int got = 255;
    for (int i = 0; i < 100 && got != 0; ++i) got = VqPipe_CheckReset();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(VqSend_ACK(), 0);
    EXPECT_EQ(term.wait(pid, 10000), 0);
}

TEST_F(Ports, PerByteTimeOutsByProtocolAndMedium) {
    cash_register(1);
    struct Row {
        int protocol, medium, scale;
        const char *timeout;  // nullptr: no read
    };
    const Row rows[] = {
        {2, 3, 0, "25"},  {2, 4, 0, "20"},  {2, 1, 0, nullptr}, {3, 3, 0, "25"},  {3, 1, 0, "25"},
        {1, 3, 0, "100"}, {1, 4, 0, "20"},  {4, 1, 0, nullptr}, {5, 3, 7, "100"}, {5, 4, 7, "20"},
        {5, 1, 7, nullptr}, {5, 1, 0, "100"}, {6, 4, 8, "100"},
    };
    for (const Row &r : rows) {
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->PcPosMedium = static_cast<uint8_t>(r.medium);
        _TermConfig->scaleModel[0] = static_cast<uint8_t>(r.scale);
        clear_calls();
        unsigned char b[3];
        EXPECT_EQ(VqPortRecvs(0, b, 2), 255);
        Strings want;
        if (r.timeout)
            want.assign(2, std::string("OsPortRecv(0, 1, ") + r.timeout + ") = 0");
        EXPECT_EQ(calls("OsPortRecv"), want)
            << "protocol " << r.protocol << " medium " << r.medium << " scale " << r.scale;
    }
    // One byte of five: enough under protocol 2, not under protocol 1.
    for (int protocol : {2, 1}) {
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(protocol);
        _TermConfig->PcPosMedium = 3;
        _TermConfig->scaleModel[0] = 0;
        peer.send(Bytes{'Z'});
        settle(1);
        unsigned char b[6];
        EXPECT_EQ(VqPortRecvs(0, b, 5), protocol == 2 ? 0 : 255);
        EXPECT_STREQ(reinterpret_cast<char *>(b), "Z    ");
    }
}

TEST_F(Ports, AuthRequestLengthIsChecked) {
    cash_register(1);
    peer.send(Bytes{0x02, 0x00, 0x0A});
    peer.send(text("0123456789"));
    settle(13);
    EXPECT_EQ(VqReadECR_Auth_Request(0), 0);
    // The gate closed for the request; its "Unsuccessful Operation" box (no TLV element) ends at
    // the idle screen, which opens the gate again.
    EXPECT_EQ(is_block_RS232.load(), 1);
    EXPECT_EQ(memcmp(Rs232_Buff, "0123456789", 10), 0);

    // 0x2400 = 9,216 bytes would run past the 9,000-byte buffer; 0 announces nothing.
    for (Bytes len : {Bytes{0x24, 0x00}, Bytes{0x00, 0x00}, Bytes{0x23, 0x28}}) {
        clear_calls();
        memset(Rs232_Buff, 0, sizeof Rs232_Buff);
        Bytes frame{0x02};
        frame.insert(frame.end(), len.begin(), len.end());
        peer.send(frame);
        settle(3);
        EXPECT_EQ(VqReadECR_Auth_Request(0), 255) << serialpeer::hex(len);
        EXPECT_EQ(is_block_RS232.load(), 1);
        EXPECT_EQ(calls("OsPortReset"), Strings{"OsPortReset(0) = 0"});
        EXPECT_EQ(Rs232_Buff[0], 0) << "nothing read";
    }
}

TEST_F(Ports, ScaleAmount) {
    cash_register(6, 8);
    EXPECT_EQ(calls("OsPortOpen"), Strings{"OsPortOpen(0, 9600,8,n,1) = 0"});
    struct Row {
        std::string frame;
        int result;
        const char *amount;
    };
    const Row rows[] = {
        {"amXXXXX12500<", 0, "12500"},
        {"--amXXXXX777<99<", 0, "777"},
        {"amXXXXX1234567890123456789012345", 0, "1234567890123456789"},  // no "<": to the end
        {"xxamXX", 0, ""},                                               // starts past the data
        {"a", 255, "untouched"},
        {"no marker", 0, "untouched"},
    };
    for (const Row &r : rows) {
        strcpy(DibalAmount, "untouched");
        peer.send(r.frame);
        settle(r.frame.size());
        EXPECT_EQ(VqPipe_EVT(), r.result) << r.frame;
        EXPECT_STREQ(DibalAmount, r.amount) << r.frame;
    }
}

TEST_F(Ports, BarcodeOnTheRs232Port) {
    cash_register(1);
    struct Row {
        std::string scan;
        int result;
        std::string code;
    };
    const Row rows[] = {
        {std::string(60, 'Q'), 0, std::string(49, 'Q')},
        {"ABCDE\tFGH", 0, "ABCDE"},
        {"", 1, ""},
    };
    for (const Row &r : rows) {
        if (!r.scan.empty()) peer.send(r.scan);
        settle(r.scan.size());
        char out[64] = "";
        EXPECT_EQ(ReadBarcode(0, out), r.result);
        EXPECT_EQ(std::string(out), r.code);
    }
}

TEST_F(Ports, BarcodeReaderOnTheUsbPortLearnsItsKind) {
    _TermConfig->barcodePort[0] = 13;
    term.ctl("barcode kind message");
    term.ctl("barcode plug");
    ASSERT_EQ(OsPortOpen(13, nullptr), 0);
    barcodeReaderType = -1;
    char out[64] = "";
    term.ctl("barcode scan 4006381333931");
    EXPECT_EQ(ReadBarcode(13, out), 1) << "the first read asks for one byte";
    EXPECT_EQ(barcodeReaderType, 1);
    EXPECT_EQ(calls("OsPortRecv(13"), Strings{"OsPortRecv(13, 1, 250) = -3418"});
    EXPECT_EQ(ReadBarcode(13, out), 0);
    EXPECT_STREQ(out, "4006381333931");

    barcodeReaderType = -1;
    term.ctl("barcode kind stream");
    term.ctl("barcode scan 12345");
    EXPECT_EQ(ReadBarcode(13, out), 0);
    EXPECT_STREQ(out, "12345");
    EXPECT_EQ(barcodeReaderType, 0);

    // Unplugged: the read reopens the reader's port, which is not there.
    clear_calls();
    wr_le16(_TermConfig->barcodeScanner, 1);
    wr_le16(_TermConfig->barcodePort, 13);
    term.ctl("barcode unplug");
    EXPECT_EQ(ReadBarcode(13, out), 1);
    EXPECT_EQ(calls("OsPortRecv(13"),
              (Strings{"OsPortRecv(13, 1, 250) = -3403", "OsPortRecv(13, 1, 250) = -1006"}));
    EXPECT_EQ(calls("OsPortClose(13"), Strings{"OsPortClose(13) = 0"});
    EXPECT_EQ(calls("OsPortOpen(13"), Strings{"OsPortOpen(13, (null)) = -1005"});
    EXPECT_EQ(calls("OsPortReset(13"), (Strings{"OsPortReset(13) = -1006", "OsPortReset(13) = -1006"}));
    EXPECT_EQ(OsPortOpen(13, nullptr), ERR_OS_BUSY);
    term.ctl("barcode plug");
    EXPECT_EQ(ReadBarcode(13, out), 1) << "reopened; nothing scanned yet";
    term.ctl("barcode scan 777");
    EXPECT_EQ(ReadBarcode(13, out), 0);
    EXPECT_STREQ(out, "777");
}

// The reader's port opened and closed again and again without a scan, as every return to the
// idle screen does: each open is taken at once (none waits on a full listening queue of the
// simulated reader), and a scan reaches the program that holds the port last.
TEST_F(Ports, BarcodeReaderTakesEveryOpenWithoutAScan) {
    _TermConfig->barcodePort[0] = 13;
    term.ctl("barcode kind message");
    term.ctl("barcode plug");
    barcodeReaderType = -1;
    auto opens = std::async(std::launch::async, [] {
        for (int i = 0; i < 24; ++i) {
            if (OsPortOpen(13, nullptr) != 0) return i;
            OsPortClose(13);
        }
        return OsPortOpen(13, nullptr) == 0 ? 24 : -1;
    });
    if (opens.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        term.ctl("barcode unplug");  // lets the blocked open end
        ADD_FAILURE() << "an open of the reader's port blocks";
    }
    ASSERT_EQ(opens.get(), 24);
    term.ctl("barcode scan 4006381333931");
    char out[64] = "";
    EXPECT_EQ(ReadBarcode(13, out), 1) << "the first read asks for one byte";
    EXPECT_EQ(ReadBarcode(13, out), 0);
    EXPECT_STREQ(out, "4006381333931");
}

// A PIN-pad frame of kind 0xFF: the big-endian length in bytes 1 and 2 counts 4 bytes more.
Bytes ff_frame(const Bytes &body) {
    Bytes f{0xFF, 0x00, static_cast<uint8_t>(body.size() - 1)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST_F(Ports, PinPadFramesFromTheirStartByte) {
    pin_pad();
    Bytes ff = ff_frame({0x02, 0x2A, 0x00, 0x90});  // 3 + 4 bytes
    Bytes stray{0x00};
    stray.insert(stray.end(), ff.begin(), ff.end());
    peer.send(stray);
    unsigned char buf[64];
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 2000, 0xFF, 2, 1, 0), 7);
    EXPECT_EQ(Bytes(buf, buf + 7), ff);

    Bytes classic{0x80, 0x02, 0xAA, 0xBB, 0xCC};  // byte 1 + 3
    peer.send(classic);
    EXPECT_EQ(_VqPinPadPortRecv(3, buf, sizeof buf, 2000, 0x80, 1, 1), 5);
    EXPECT_EQ(Bytes(buf, buf + 5), classic);

    peer.send(ff);
    settle(ff.size(), 3);
    EXPECT_EQ(_VqPinPadPortRecvIdle(3, buf, sizeof buf, 0), 7);
    clear_calls();
    EXPECT_EQ(_VqPinPadPortRecvIdle(3, buf, sizeof buf, 0), 255);
    EXPECT_EQ(calls("OsPortRecv"), Strings{"OsPortRecv(3, 1, 20) = 0"});
}

TEST_F(Ports, PinPadTimeOuts) {
    pin_pad();
    unsigned char buf[64];
    pedIsActive = 1;
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 300, 0xFF, 2, 1, 0), 255);
    EXPECT_EQ(pedIsActive.load(), 0) << "the pad counts as gone";
    EXPECT_EQ(isGetPinBlock.load(), 0);
    pedIsActive = 1;
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 300, 0xFF, 2, 42, 0), 255);
    EXPECT_EQ(pedIsActive.load(), 1) << "waiting for a PIN block";
    EXPECT_EQ(isGetPinBlock.load(), 1);

    // Half a frame at the time-out: completed later it is returned and the pad stays in use; left
    // incomplete it is not, and the pad counts as gone.
    Bytes ff = ff_frame({0x02, 0x2A, 0x00, 0x90});
    pedIsActive = 1;
    std::thread slow([&] { peer.send_slowly(ff, 60); });
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 200, 0xFF, 2, 1, 0), 7);
    slow.join();
    EXPECT_EQ(Bytes(buf, buf + 7), ff);
    EXPECT_EQ(pedIsActive.load(), 1) << "the pad answered";
    std::thread part([&] { peer.send_slowly(Bytes(ff.begin(), ff.begin() + 4), 60); });
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 200, 0xFF, 2, 1, 0), 255);
    part.join();
    EXPECT_EQ(pedIsActive.load(), 0) << "the pad's answer stopped short";
}

TEST_F(Ports, PinPadKeysEndTheWait) {
    open_keys();
    pin_pad();
    unsigned char buf[64];
    press(223);
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 2000, 0xFF, 2, 1, 1), PINPAD_ESC);
    press(28);
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 2000, 0xFF, 2, 42, 1), PINPAD_ENTER);
    press(223);
    EXPECT_EQ(_VqPinPadPortRecv(3, buf, sizeof buf, 2000, 0xFF, 2, 1), PINPAD_ESC);
    press(28);
    EXPECT_EQ(VqPinPadPortRecv(3, buf, sizeof buf, 300, 0xFF, 2, 1, 0), 255)
        << "without the key flag the keys are not read";
    EXPECT_EQ(QelHasKey(), 1);
}

TEST_F(Ports, PinPadFrameLongerThanTheBuffer) {
    pin_pad();
    Bytes big{0xFF, 0xFF, 0xFF};  // announces 65,539 bytes
    for (int i = 3; i < 8192; ++i) big.push_back(static_cast<uint8_t>(i));
    std::thread feeder([&] { peer.send(big); });
    std::vector<unsigned char> buf(8192);
    EXPECT_EQ(VqPinPadPortRecv(3, buf.data(), 8192, 3000, 0xFF, 2, 1, 0), 8192);
    feeder.join();
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), big);
    // Every read asks for at most the room left.
    int total = 0;
    for (const std::string &l : calls("OsPortRecv(3, ")) {
        int want = 0, got = 0;
        sscanf(l.c_str(), "OsPortRecv(3, %d, 100) = %d", &want, &got);
        EXPECT_LE(want, 8192 - total) << l;
        total += std::max(got, 0);
    }
    EXPECT_EQ(total, 8192);
}

}  // namespace
