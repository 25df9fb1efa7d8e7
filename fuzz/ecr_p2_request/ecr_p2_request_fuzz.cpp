// The protocol-2 register's request (0x91 and 0x94) on the terminal's parser and, through an
// in-process port, on the serial receiver, and through a socket pair on the LAN's reader. Input:
// one byte choosing the layout (bit 0 shared account, bit 1 QR purchase, bit 2 through the port,
// bit 3 purchase ids permitted, bit 4 on the LAN, bit 5 the retail chain's request on its parser
// and through the port), then the frame. A request is read by position in the receive buffer:
// what is taken stays within its buffers, and the same bytes followed by spaces up to the
// buffer's end read the same.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "../common/fuzz_port.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/retail.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqport.h"

namespace {

P2Request g_req;

void check(const P2Request &r, int n) {
    if (r.printLength < 0 || r.printLength > P2_PRINT_MAX || r.print[r.printLength] != 0) abort();
    if (r.idListLength < 0 || r.idListLength > 999 || r.idList[r.idListLength] != 0) abort();
    if (r.itemCount < 0 || r.itemCount * 17 > n) abort();
    if (r.amountText[16] != 0 || r.qrId[20] != 0 || r.qrAmount[12] != 0 || r.qrFactor[20] != 0) abort();
    if (r.idKind == P2_ID_LIST) {
        P2IdItem items[20];
        const int count = P2_SplitIdList(r.idList, r.idListLength, items, 20);
        for (int i = 0; i < count && i < 20; ++i)
            if (items[i].id[30] != 0 || items[i].amount[16] != 0) abort();
    }
}

// The terminal of the selector: protocol 2 on the medium, the layout's account mode, the control
// byte that chose the request, the purchase-id permission.
void terminal(uint8_t sel, uint8_t medium) {
    memset(_TermConfig, 0, sizeof *_TermConfig);
    _TermConfig->PcPosProtocol = 2;
    _TermConfig->PcPosMedium = medium;
    _TermConfig->accountMode = (sel & 1) ? 1 : 2;
    AckType_P2 = (sel & 2) ? 9 : 6;
    _PosAuth.bytes[271] = (sel & 8) ? '1' : '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + P2_RECEIVE_MAX) return 0;
    const uint8_t sel = data[0];
    const uint8_t *frame = data + 1;
    const int n = static_cast<int>(size - 1);
    const P2Layout layout{sel & 1, (sel >> 1) & 1};
    const int parsed = P2_ParseRequest(frame, n, &layout, &g_req);
    if (parsed == 0) {
        if (n <= 43 || n > P2_RECEIVE_MAX || frame[0] != P2_STX) abort();
        if (g_req.type == P2_REQUEST && !(layout.shareAcc) && g_req.idKind == P2_ID_LIST && layout.qr) abort();
        check(g_req, P2_RECEIVE_MAX);
    }
    if (n > 43 && n < P2_RECEIVE_MAX) {
        // The unreceived bytes read as spaces: the whole buffer so filled reads the same, but for
        // the LEN, ETX and LRC notes.
        static unsigned char padded[P2_RECEIVE_MAX];
        static P2Request again;
        memset(padded, ' ', sizeof padded);
        memcpy(padded, frame, static_cast<size_t>(n));
        if (P2_ParseRequest(padded, P2_RECEIVE_MAX, &layout, &again) != parsed) abort();
        if (parsed == 0) {
            again.frameChecks = g_req.frameChecks;
            if (memcmp(&again, &g_req, sizeof again) != 0) abort();
        }
    }
    if (sel & 4) {
        fuzzport::reset(frame, static_cast<size_t>(n));
        terminal(sel, 3);
        (sel & 1) ? fn_Get_Auth_Message_ShareAcc() : fn_Get_Auth_Message();
        if (strnlen(Total_Amount, sizeof Total_Amount) >= sizeof Total_Amount) abort();
        if (strnlen(QRFactor, sizeof QRFactor) > 20) abort();
        if (strnlen(PrintAdditionalData, sizeof PrintAdditionalData) > P2_PRINT_MAX) abort();
    }
    if (sel & 16) {
        // The LAN: one receive of up to 500 bytes; the control bytes go to the register's end.
        static int pair[2] = {-1, -1};
        if (pair[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
        terminal(sel, 1);
        iLANSocket = pair[0];
        const int m = n < 500 ? n : 500;
        memcpy(Buffer91, frame, static_cast<size_t>(m));
        const int r = P2_TakeRequest(m, sel & 1, 1);
        char sink[256];
        while (recv(pair[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        iLANSocket = -1;
        if (strnlen(Total_Amount, sizeof Total_Amount) >= sizeof Total_Amount) abort();
        if (strnlen(PrintAdditionalData, sizeof PrintAdditionalData) > P2_PRINT_MAX) abort();
        if (r == 0 && (sel & 1)) {
            // Taken: the account amounts add up to no more than the total.
            unsigned long long sum = 0;
            for (int i = 1; i <= 10; ++i) sum += strtoull(_Total_AmountAll[i], nullptr, 10);
            if (sum > strtoull(_Total_AmountAll[0], nullptr, 10)) abort();
        }
    }
    if (sel & 32) {
        // The retail chain: at most 80 bytes, the item count at byte 41.
        if (Retail_ParseRequest(frame, n, &g_req) == 0) {
            if (n > RETAIL_REQUEST_MAX || 42 + 17 * g_req.itemCount + 4 != n) abort();
            check(g_req, n);
        }
        fuzzport::reset(frame, static_cast<size_t>(n));
        terminal(sel, 3);
        _TermConfig->PcPosProtocol = 3;
        if (fn_Get_Auth_Message_Gralvenor() == 0 && Total_Amount[0] == 0) abort();
        if (strnlen(Total_Amount, sizeof Total_Amount) >= sizeof Total_Amount) abort();
    }
    return 0;
}
