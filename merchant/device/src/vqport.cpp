// Serial ports: the cash-register pipe, the scale, the barcode reader and the PIN-pad receivers.
#include "mdevice/vqport.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "core/termconfig.h"
#include "core/termshared.h"
#include "korva.h"
#include "mcore/calendar.h"
#include "ecr/tlv.h"
#include "mdevice/vqstart.h"
#include "mui/msgbox.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mpinpad/frame.h"
#include "mpinpad/link.h"

int32_t DEFAULT_COM_PORT = 0;
unsigned char Rs232_Buff[RS232_BUFF_SIZE];
char DibalAmount[20];
std::atomic<int32_t> is_block_RS232{1};
std::atomic<int32_t> CancelP1Transaction{0};
int32_t barcodeReaderType = -1;
std::atomic<int32_t> isGetPinBlock{0};

namespace {

constexpr int kBarcodeRead = 5000;

// The port code runs on the main loop and on the cash-register listener: it reads only the
// shared bytes of the configuration (core/termshared.h).
uint8_t protocol() { return TermConfig_SharedByte(offsetof(TerminalConfig, PcPosProtocol)); }
uint8_t medium() { return TermConfig_SharedByte(offsetof(TerminalConfig, PcPosMedium)); }
int scale_kind() { return TermConfig_SharedLe16(offsetof(TerminalConfig, scaleModel)); }
int barcode_port() { return TermConfig_SharedLe16(offsetof(TerminalConfig, barcodePort)); }
bool persian() { return _TerminalLanguage.load() == 0; }

// The per-byte time-out of VqPortRecvs, 0 where no read is made.
int byte_timeout() {
    int p = protocol(), m = medium();
    if (p == 2) return m == 3 ? 25 : m == 4 ? 20 : 0;
    if (p == 3) return 25;
    if (p == 1 || p == 4 || scale_kind() == 7) return m == 3 ? 100 : m == 4 ? 20 : 0;
    return 100;
}

void show_receiving() {
    if (persian())
        MSG_Generator("\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca", nullptr, nullptr,
                      "\x81\xed\xdb\xc7\xe3", 0, 2);
    else
        MSG_Generator("Receiving", nullptr, nullptr, "Message", 0, 2);
}

// A broken frame on the cash-register port.
int broken_frame() {
    OsPortReset(DEFAULT_COM_PORT);
    is_block_RS232 = 1;
    return 255;
}

// The scale's frame: the amount starts 7 bytes after the "a" of the first "am" and ends before
// the next "<"; only the received bytes are searched, and at most 19 characters are kept.
void scale_amount(const unsigned char *data, int n) {
    for (int i = 0; i + 1 < n; ++i) {
        if (data[i] != 'a' || data[i + 1] != 'm') continue;
        int start = i + 7, end = start;
        while (end < n && data[end] != '<') ++end;
        int len = start < n ? std::min(end - start, static_cast<int>(sizeof DibalAmount) - 1) : 0;
        if (len > 0) memcpy(DibalAmount, data + start, static_cast<size_t>(len));
        DibalAmount[len] = '\0';
        return;
    }
}

bool pin_block_request(uint8_t kind, uint8_t cls, uint8_t sub) {
    return kind == 0xFF && cls == 2 &&
           (sub == 0 || sub == 15 || sub == 42 || sub == 48 || sub == 159);
}

// The shared PIN-pad receive loop. checking: the checking key pair and a read that brings nothing
// ends the wait (otherwise the plain pair, and silence is retried until the time-out).
int pinpad_recv(int port, unsigned char *buf, int max, int timeout_ms, uint8_t kind, uint8_t cls,
                uint8_t sub, bool keys, bool checking) {
    if (!buf || max < 3) return 255;
    VqTimerSet(1, static_cast<uint16_t>(timeout_ms / 100));
    int total = 0, frame_len = 0;
    bool expired = false;
    // A wait that ends past the time-out without the whole frame: the PIN block counts as not
    // come, any other answer's pad as gone. A frame begun before the time-out and completed after
    // it is an answer, and leaves the pad in use.
    auto timed_out = [&] {
        if (pin_block_request(kind, cls, sub)) {
            isGetPinBlock = 1;
        } else {
            isGetPinBlock = 0;
            pedIsActive = 0;  // the pad counts as gone
        }
    };
    for (;;) {
        if (!expired && VqTimerCheck(1) == 0) {
            expired = true;
            if (total == 0) {
                timed_out();
                return 255;
            }
        }
        if (keys && (checking ? Vqkbhit() : VqNoChqkbhit()) == 0) {
            uint8_t k = checking ? Vqgetkey() : VqNoChqGetkey();
            if (k == 27 || (k == 13 && kind == 0xFF && cls == 2 && sub == 42)) {
                if (expired) timed_out();
                return k == 27 ? PINPAD_ESC : PINPAD_ENTER;
            }
        }
        // Never more than the frame's rest, never more than the room left.
        int want = frame_len ? std::min(frame_len, max) - total : 1;
        int r = OsPortRecv(port, buf + total, want, 100);
        if (r <= 0) {
            if (expired) timed_out();
            if (checking || expired) return 255;
            continue;
        }
        if (total == 0) {
            // Bytes before a start byte (0x02, or 0x80 and above) are dropped.
            int skip = 0;
            while (skip < r && buf[skip] != 0x02 && buf[skip] < 0x80) ++skip;
            memmove(buf, buf + skip, static_cast<size_t>(r - skip));
            r -= skip;
        }
        total += r;
        if (!frame_len && total > 2) frame_len = GetRecvPackLen(buf);
        if (total >= max || (frame_len && total >= frame_len)) return total;
    }
}

// Step 2 of ReadBarcode on the USB port: one read by the learnt reader kind.
int barcode_usb_read(int port, unsigned char *buf, int timeout_ms) {
    if (barcodeReaderType == 1) return OsPortRecv(port, buf, kBarcodeRead, timeout_ms);
    int r = OsPortRecv(port, buf, 1, 250);
    if (r == ERR_PORT_SHORT_READ) barcodeReaderType = 1;
    else if (r > 0 && barcodeReaderType == -1) barcodeReaderType = 0;
    return r;
}

}  // namespace

uint8_t VqPortOpen(int port, const char *attr) { return static_cast<uint8_t>(OsPortOpen(port, attr)); }

int VqPortClose(int port) { return OsPortClose(port); }

uint8_t VqPortReset(int port) { return static_cast<uint8_t>(OsPortReset(port)); }

int VqPipeLInit(void) {
    if (protocol() == 0) return 255;
    if (medium() == 3) DEFAULT_COM_PORT = 0;
    else if (medium() == 4) DEFAULT_COM_PORT = 11;
    bool usb = DEFAULT_COM_PORT == 11 || DEFAULT_COM_PORT == 12;
    OsRegSetValue(usb ? "persist.sys.vzt.enable" : "persist.sys.console.enable", "0");
    const char *attr = usb                                           ? nullptr
                       : (protocol() == 6 && scale_kind() == 8) ? "9600,8,n,1"
                                                                  : "19200,8,n,1";
    if (OsPortOpen(DEFAULT_COM_PORT, attr) != 0) return 255;
    OsPortReset(DEFAULT_COM_PORT);
    return 0;
}

int VqPortRecv(int port, unsigned char *byte, int timeout_ms) {
    return OsPortRecv(port, byte, 1, timeout_ms) == 1 ? 0 : 255;
}

int VqPortRecvs(int port, unsigned char *buf, int count) {
    if (!buf || count < 0) return 255;
    memset(buf, ' ', static_cast<size_t>(count));
    buf[count] = '\0';
    int timeout = byte_timeout(), got = 0;
    for (int i = 0; i < count; ++i)
        if (timeout && OsPortRecv(port, buf + i, 1, timeout) == 1) ++got;
    int p = protocol();
    if (p == 2 || p == 3) return got > 0 ? 0 : 255;
    return got == count ? 0 : 255;
}

int VqPortRecvsAll(int port, unsigned char *buf, int max, int *count) {
    if (!buf || !count || max < 0) return 255;
    memset(buf, ' ', static_cast<size_t>(max));
    buf[max] = '\0';
    *count = 0;
    int r = OsPortRecv(port, buf, max, 300);
    if (r <= 0) return 255;
    *count = r;
    return 0;
}

int VqPortSend(int port, unsigned char byte) { return OsPortSend(port, &byte, 1) == 0 ? 0 : 255; }

int VqPortSends(const unsigned char *data, uint16_t len) {
    OsPortReset(DEFAULT_COM_PORT);
    int r = OsPortSend(DEFAULT_COM_PORT, data, len);
    if (protocol() == 4) OsSleep(100);
    return r == 0 ? 0 : 255;
}

int VqPortSendsSingle(const unsigned char *data, uint16_t len) {
    if (len == 0) return 255;
    int r = 0;
    for (uint16_t i = 0; i < len; ++i) {
        r = OsPortSend(DEFAULT_COM_PORT, data + i, 1);
        if (r != 0) break;
        OsSleep(10);
    }
    return r;
}

int VqPortChannelSends(int port, const unsigned char *data, uint16_t len) {
    return OsPortSend(port, data, len);
}

int VqSend_ACK(void) {
    int r = VqPortSend(DEFAULT_COM_PORT, 0x06);
    OsSleep(100);
    return r;
}

int VqSend_NAK(void) {
    int r = VqPortSend(DEFAULT_COM_PORT, 0x15);
    OsSleep(100);
    return r;
}

int VqPipe_EVT(void) {
    int port = DEFAULT_COM_PORT;
    if (protocol() == 6 && scale_kind() == 8) {
        int n = OsPortRecv(port, Rs232_Buff, 200, 100);
        if (n < 2) return 255;
        scale_amount(Rs232_Buff, n);
        OsSleep(200);
        OsPortReset(port);
        return 0;
    }
    unsigned char first[2];
    if (VqPortRecvs(port, first, 1) != 0) return 255;
    if (VqPortRecvs(port, Rs232_Buff, 5) != 0) return broken_frame();
    is_block_RS232 = 0;
    Vqkblight(1);
    // The header's length is handed on as specified; the TLV reader takes its own lengths.
    int len = Rs232_Buff[1] + Rs232_Buff[2] * 256 - 4;
    show_receiving();
    if (!getTLVMsg(port, len)) {
        if (persian())
            MSG_Generator("\xce\xd8\xc7\x20\xcf\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca",
                          nullptr, nullptr, "\xce\xd8\xc7", 0, 1);
        else
            MSG_Generator("Error Receiving Data", nullptr, nullptr, "Error", 0, 1);
        OsPortReset(port);
        return 255;
    }
    OsPortReset(port);
    return 0;
}

int VqPipe_CheckReset(void) {
    unsigned char b[2];
    if (VqPortRecvs(DEFAULT_COM_PORT, b, 1) == 0 && b[0] == 0x16) {
        CancelP1Transaction = 1;
        return 0;
    }
    CancelP1Transaction = 0;
    return 255;
}

int VqReadECR_Auth_Request(int port) {
    unsigned char b[3];
    if (VqPortRecvs(port, b, 1) != 0) return 255;
    if (VqPortRecvs(DEFAULT_COM_PORT, b, 2) != 0) return broken_frame();
    int len = b[0] * 256 + b[1];
    // The length comes from outside: 0, or more than the buffer holds (with its NUL), is broken.
    if (len == 0 || len >= RS232_BUFF_SIZE) return broken_frame();
    is_block_RS232 = 0;
    Vqkblight(1);
    VqPortRecvs(DEFAULT_COM_PORT, Rs232_Buff, len);
    show_receiving();
    if (!getTLVMsg(DEFAULT_COM_PORT, len)) {
        if (persian())
            MSG_Generator(nullptr, nullptr, "\xda\xe3\xe1\xed\xc7\xca\x20\xe4\xc7\xe3\xe6\xdd\xde",
                          "\xce\xd8\xc7", 0, 1);
        else
            MSG_Generator(nullptr, nullptr, "Unsuccessful Operation", "Error", 0, 1);
    }
    OsPortReset(DEFAULT_COM_PORT);
    return 0;
}

int ReadBarcode(int port, char *out) {
    unsigned char buf[kBarcodeRead + 1];
    int got = 0;
    if (port == 0 || port == 3) {
        int r = OsPortRecv(port, buf, kBarcodeRead, port == 0 ? 200 : 250);
        got = r > 0 ? r : 0;
    } else {
        OsSleep(100);
        int r = barcode_usb_read(port, buf, 400);
        if (r == ERR_PORT_UNPLUGGED || r == ERR_OS_NOT_OPEN) {
            VqInitBarcodePort();
            OsPortReset(barcode_port());
            r = barcode_usb_read(port, buf, 250);
        }
        got = r > 0 ? r : 0;
        if (barcodeReaderType == 0 && got > 0) {
            // The rest of a streamed code: only as much as the buffer has room for.
            int rest = OsPortRecv(port, buf + got, kBarcodeRead - got, 2000);
            if (rest > 0) got += rest;
        }
    }
    if (got == 0) return 1;
    int n = std::min(got, 49), i = 0;
    for (; i < n && buf[i] >= 26 && buf[i] <= 126; ++i) out[i] = static_cast<char>(buf[i]);
    out[i] = '\0';
    return 0;
}

int ReadBarcode_CheckRecieveData(int port, void *) {
    unsigned char b;
    int r;
    if (port != 0 && port != 3) {
        OsSleep(100);
        if (barcodeReaderType == -1 || barcodeReaderType == 0) {
            r = OsPortRecv(port, &b, 1, 10);
            if (r == ERR_PORT_SHORT_READ) barcodeReaderType = 1;
            else if (r > 0 && barcodeReaderType == -1) barcodeReaderType = 0;
            return r == 1 ? 0 : 1;
        }
    }
    r = OsPortRecv(port, &b, 1, 10);
    return r == 1 ? 0 : 1;
}

int VqPinPadPortRecv(int port, unsigned char *buf, int max, int timeout_ms, uint8_t kind,
                     uint8_t cls, uint8_t sub, int keyflag) {
    return pinpad_recv(port, buf, max, timeout_ms, kind, cls, sub, keyflag != 0, false);
}

int _VqPinPadPortRecv(int port, unsigned char *buf, int max, int timeout_ms, uint8_t kind,
                      uint8_t cls, uint8_t sub) {
    return pinpad_recv(port, buf, max, timeout_ms, kind, cls, sub, true, true);
}

int _VqPinPadPortRecvIdle(int port, unsigned char *buf, int max, int) {
    if (!buf || max < 3) return 255;
    int total = 0, frame_len = 0;
    for (;;) {
        int want = frame_len ? std::min(frame_len, max) - total : 1;
        int r = OsPortRecv(port, buf + total, want, total == 0 ? 20 : 100);
        if (r <= 0) return 255;
        if (total == 0 && buf[0] != 0x02 && buf[0] < 0x80) continue;
        total += r;
        if (!frame_len && total > 2) frame_len = GetRecvPackLen(buf);
        if (total >= max || (frame_len && total >= frame_len)) return total;
    }
}

int VqPinPadRecvResp(uint8_t command, unsigned char *buf, int *out_len, int timeout_ms) {
    const int port = 3;
    if (!buf || !out_len) return 255;
    VqTimerSet(0, 300);
    unsigned char b = 0;
    if (timeout_ms != 0) {
        if (OsPortRecv(port, &b, 1, timeout_ms) != 1) return 255;
    } else {
        for (;;) {
            if (VqTimerCheck(0) == 0) return 255;
            if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) return -6;
            if (OsPortRecv(port, &b, 1, 50) == 1 &&
                (b == command || b == static_cast<uint8_t>(command - 128)))
                break;
        }
    }
    buf[0] = b;
    if (OsPortRecv(port, buf + 1, 1, 100) != 1) return 255;
    int len = buf[1];
    for (int i = 0; i < len + 1; ++i)  // the data and the check byte, which is not examined
        if (OsPortRecv(port, buf + 2 + i, 1, 100) != 1) return 255;
    *out_len = len + 3;
    return 0;
}
