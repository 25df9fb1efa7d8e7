// Stand-ins of the device layer's neighbours (see mstandin/mainloop_pinpad_ecr.h).
#include "mstandin/mainloop_pinpad_ecr.h"

#include <stdio.h>

#include "core/termconfig.h"
#include "korva.h"

// Device-layer calls whose results a test queues beforehand, one queue per receive or identify
// call, with a fixed default once a queue is empty. Opening the barcode port and reading a TLV
// element use the Os port calls instead. Every call adds "call = result" to calls, except
// GetRecvPackLen, which only computes. A test runs reset first, as it also restores the shared
// flags, with pedIsActive back at 1.
std::atomic<uint8_t> pedIsActive{1};
void *_tlv_buff = nullptr;
std::atomic<int32_t> SSP1126Operation{0};
std::atomic<uint8_t> SSP1126CancleRequest{0};

namespace {
uint8_t g_gesture[28];
}
void *gesture = g_gesture;

namespace standin_mainloop {
std::vector<std::string> calls;
std::deque<int> lan_results;
std::deque<int> rs232_results;
std::deque<int> identify_results;
std::vector<uint8_t> last_tlv;
void reset() {
    calls.clear();
    lan_results.clear();
    rs232_results.clear();
    identify_results.clear();
    last_tlv.clear();
    _tlv_buff = nullptr;
    pedIsActive = 1;
    SSP1126Operation = 0;
    SSP1126CancleRequest = 0;
}
}  // namespace standin_mainloop

namespace {
void record(const std::string &call, long result) {
    standin_mainloop::calls.push_back(call + " = " + std::to_string(result));
}
int next(std::deque<int> &q, int fallback) {
    // An empty queue is not an error: the caller's default applies, 255 for the two event checks
    // and 0 for the identify call.
    if (q.empty()) return fallback;
    int v = q.front();
    q.pop_front();
    return v;
}
}  // namespace

void VqInitBarcodePort(void) {
    int port = _TermConfig ? (_TermConfig->barcodePort[0] | _TermConfig->barcodePort[1] << 8) : 0;
    OsPortClose(port);
    // Port 13 is opened without line settings; other ports get 9600 baud, 8 data bits, no parity,
    // 1 stop bit.
    int r = OsPortOpen(port, port == 13 ? nullptr : "9600,8,n,1");
    OsPortReset(port);
    record("VqInitBarcodePort(" + std::to_string(port) + ")", r);
}

int GetRecvPackLen(const unsigned char *frame) {
    switch (frame[0]) {
        case 0x02: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xFF:
            // The length is two bytes, high byte first: 02 01 10 gives 0x110 = 272, plus 4 = 276.
            // Other first bytes use a one-byte length plus 3, so 01 05 gives 8.
            return (frame[1] << 8 | frame[2]) + 4;
        default:
            return frame[1] + 3;
    }
}

void *getTLVMsg(int port, int length) {
    // Static because the returned pointer and _tlv_buff point into it. They hold only until a
    // later call reads a new header and refills it.
    static std::vector<uint8_t> element;
    unsigned char head[2];
    void *r = nullptr;
    if (OsPortRecv(port, head, 2, 100) == 2) {
        element.assign(head, head + 2);
        element.resize(2u + head[1]);
        // The second header byte is the value's length, so 01 03 makes an element of 5 bytes. A
        // zero length needs no second read.
        if (head[1] == 0 || OsPortRecv(port, element.data() + 2, head[1], 100) == head[1]) {
            standin_mainloop::last_tlv = element;
            r = element.data();
        }
    }
    // Also set on failure: a short read leaves _tlv_buff null, while last_tlv keeps the last
    // complete element.
    _tlv_buff = r;
    record("getTLVMsg(" + std::to_string(port) + ", " + std::to_string(length) + ")", r ? 1 : 0);
    return r;
}

int SSP1126LanReceiveEvent(void *) {
    int r = next(standin_mainloop::lan_results, 255);
    record("SSP1126LanReceiveEvent()", r);
    return r;
}

int SSP1126RS232CheckEvent(void) {
    int r = next(standin_mainloop::rs232_results, 255);
    record("SSP1126RS232CheckEvent()", r);
    return r;
}

int SSP1126IdentifyMsgType(int mode) {
    int r = next(standin_mainloop::identify_results, 0);
    // Result 8 also takes back a pending cancel request; other results leave the flag as it is.
    if (r == 8) SSP1126CancleRequest = 0;
    record("SSP1126IdentifyMsgType(" + std::to_string(mode) + ")", r);
    return r;
}
