// The download mode and the serial port shared by the TypeA and TypeC pad links.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "keymgr/pedrki.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "korva.h"

namespace {

// Keeps one pad port for both links: a channel, a settings text per link and an opened flag, with
// the download mode choosing which text applies and how received bytes are gathered.
// PinpadSetCommParam stores new settings and reopens the port, while PinpadInitComm opens it only
// when the flag says it is closed. PinpadPortSend and PinpadPortRecv use the channel without
// looking at the flag, so the port must be open before they are called.
int gRkiDownloadMode = 0;
int sg_iCommChannel = 3;
char g_szTypeACommAttrBuf[100] = "9600,8,e,1";
// Must stay the same size as the TypeA buffer, because fits() measures both texts against that
// one.
char g_szTypeCCommAttrBuf[100] = "1200,7,e,1";
int g_iPortOpened = 0;

constexpr int kSendUnit = 8192;
constexpr int kRecvStepMs = 100;
constexpr int kMaxPortWaitMs = 25500;

// Channels 11 and 12 (USB) take no attribute text.
int port_open(int channel, const char *attr) {
    return OsPortOpen(channel, (channel == 11 || channel == 12) ? nullptr : attr);
}

const char *mode_attr() { return gRkiDownloadMode == 2 ? g_szTypeCCommAttrBuf : g_szTypeACommAttrBuf; }

// Longer texts than the buffers hold are refused rather than cut: a cut text would open the port
// with settings the caller did not ask for.
bool fits(const char *text) { return strlen(text) < sizeof g_szTypeACommAttrBuf; }

}  // namespace

namespace keymgr {
// Changes the flag and not the port: once marked open, PinpadInitComm returns 0 without opening
// anything.
void port_mark_open(bool open) { g_iPortOpened = open ? 1 : 0; }
int port_channel() { return sg_iCommChannel; }
}  // namespace keymgr

// A port already open keeps its line settings, yet PinpadPortRecv follows the new mode from its
// next call.
KMS_EXPORT void SetRkiDownloadMode(int mode) {
    gRkiDownloadMode = mode;
    kms_log("gRkiDownloadMode: %d ", mode);
}

KMS_EXPORT int GetRkiDownloadMode(void) { return gRkiDownloadMode; }

KMS_EXPORT int PinpadInitComm(void) {
    if (g_iPortOpened) return 0;
    int r = port_open(sg_iCommChannel, mode_attr());
    if (r == 0) g_iPortOpened = 1;
    return r;
}

KMS_EXPORT int PinpadCommClose(void) {
    OsPortClose(sg_iCommChannel);
    g_iPortOpened = 0;
    return 0;
}

KMS_EXPORT int PinpadSetCommParam(unsigned char channel, const char *attr) {
    if (gRkiDownloadMode == 1) {
        // Null or empty text keeps the present settings and still reopens the port.
        if (attr && attr[0]) {
            if (!fits(attr)) return KMS_ERR_COMM_ATTR;
            strcpy(g_szTypeACommAttrBuf, attr);
        }
        sg_iCommChannel = channel;
        g_iPortOpened = 0;
        OsPortClose(sg_iCommChannel);
        kms_log("sg_iCommChannel: %d \r\n", sg_iCommChannel);
        kms_log("g_szTypeACommAttrBuf: %s \r\n", g_szTypeACommAttrBuf);
        int r = port_open(sg_iCommChannel, g_szTypeACommAttrBuf);
        kms_log("PinpadPortOpen, iRet: %d \r\n", r);
        if (r != 0) {
            g_iPortOpened = 0;
            return r;
        }
        g_iPortOpened = 1;
        return 0;
    }
    if (gRkiDownloadMode == 2) {
        sg_iCommChannel = channel;
        if (!attr || !strchr(attr, ',') || !fits(attr)) return KMS_ERR_COMM_ATTR;
        // atoi stops at the comma, so "19200,8,n,1" gives 19200, while "x,8" gives 0 and is
        // refused. USB channels need the text too, since the rate comes from it.
        int baud = atoi(attr);
        if (baud < 1) return KMS_ERR_COMM_ATTR;
        strcpy(g_szTypeCCommAttrBuf, attr);
        g_iPortOpened = 0;
        OsPortClose(sg_iCommChannel);
        kms_log("CommAttr: %s \r\n", g_szTypeCCommAttrBuf);
        int r = port_open(sg_iCommChannel, g_szTypeCCommAttrBuf);
        kms_log("PinpadPortOpen, iRet: %d \r\n", r);
        if (r != 0) {
            g_iPortOpened = 0;
            return r;
        }
        g_iPortOpened = 1;
        kms_log("iBaudRate: %d", baud);
        r = TypeC_SetBaudRate(baud);
        if (r != 0) {
            PinpadCommClose();
            return r;
        }
        gTypeC_Baudrate = baud;
        return 0;
    }
    return 0;
}

KMS_EXPORT int PinpadPortSend(const unsigned char *data, int length) {
    for (int done = 0; done < length;) {
        // 20000 bytes go out as 8192, 8192 and 3616.
        int unit = std::min(kSendUnit, length - done);
        int r = OsPortSend(sg_iCommChannel, data + done, unit);
        kms_log("OsPortSend, iRet: %d, iSendUnitLen: %d", r, unit);
        if (r != 0) return r;
        done += unit;
    }
    return 0;
}

KMS_EXPORT int PinpadPortRecv(unsigned char *buf, int capacity, int wait_ms) {
    if (!buf || capacity < 1) return 0;
    if (gRkiDownloadMode != 1) {
        int wait = std::clamp(wait_ms, 0, kMaxPortWaitMs);
        int got = 0;
        while (got < capacity) {
            // The wait applies to each read. The caller gets a full buffer or the result of the
            // read that brought nothing.
            int r = OsPortRecv(sg_iCommChannel, buf + got, capacity - got, wait);
            if (r <= 0) return r;
            got += r;
        }
        return got;
    }
    const uint32_t start = OsGetTickCount();
    // Three bytes are enough for TypeA_GetRecvPackLen: FF 00 0B gives 11 + 4 = 15, and the loop
    // then asks for the other 12 and nothing beyond the frame.
    int got = 0, want = std::min(3, capacity), frame_len = 0;
    bool spent = false;
    for (;;) {
        // The unsigned difference stays right when the tick counter wraps. Once time is up, a
        // frame already begun may still finish, but the first empty step returns what has arrived.
        if (!spent && static_cast<int64_t>(OsGetTickCount() - start) > static_cast<int64_t>(wait_ms)) {
            if (got == 0) return 0;
            spent = true;
        }
        int r = OsPortRecv(sg_iCommChannel, buf + got, want - got, kRecvStepMs);
        if (r == 0 && !spent) continue;
        if (r <= 0) return got > 0 ? got : r;
        got += r;
        if (got >= 3 && frame_len == 0) {
            frame_len = std::min(TypeA_GetRecvPackLen(buf), capacity);
            want = frame_len;
        }
        if (got >= capacity || (frame_len > 0 && got >= frame_len)) return got;
    }
}

KMS_EXPORT int Test_TypeCSetBaudrate(int baud, int unused, const char *attr) {
    (void)unused;
    // Mode 2 stays set afterwards, whereas the port is closed again on the way out.
    gRkiDownloadMode = 2;
    if (attr && fits(attr)) strcpy(g_szTypeCCommAttrBuf, attr);
    PinpadCommClose();
    int r = port_open(sg_iCommChannel, g_szTypeCCommAttrBuf);
    if (r < 0) return r;
    g_iPortOpened = 1;
    r = TypeC_SetBaudRate(baud);
    PinpadCommClose();
    return r;
}
