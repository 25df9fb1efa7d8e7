// The QR records' browser of the inquiry menu: one record a screen, newest first.
#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "mui/msgbox.h"
#include "purchase/qrpay.h"

namespace {

// Pages through a provider's stored QR records and hands back the file index of the one the
// cashier accepts. The list function owns the position and loops; at each step the info function
// reads one record, draws it and returns the key pressed. That key decides whether to move, accept
// or leave.
void put(char *line, size_t size, const std::string &text) { snprintf(line, size, "%s", text.c_str()); }

}  // namespace

// index counts from 0 while the record file counts from 1, so index 2 reads record 3. A negative
// index or a failed read still draws a page, with an empty serial.
extern "C" int fnQRID_DisplayIDInfo(int index, const char *title, int providerType) {
    QrRecord r;
    memset(&r, 0, sizeof r);
    if (index < 0 ||
        FileRoller_ReadRecord(qrPayment_recordFile(providerType), static_cast<uint32_t>(index) + 1, &r, sizeof r) != 0)
        memset(&r, 0, sizeof r);
    const int32_t status = rd_les32(r.state);
    const std::string state = status == QR_STATUS_SETTLED   ? buytext::pick("Transaction Was Paid", "پرداخت شده است")
                              : status == QR_STATUS_UNKNOWN ? buytext::pick("Unknown", "نامشخص")
                                                            : buytext::pick("Transaction Not Paid", "پرداخت نشده است");
    static MessagePage page;
    memset(&page, 0, sizeof page);
    put(page.title, sizeof page.title, title ? title : "");
    put(page.lines[0], sizeof page.lines[0], std::string(r.serial, strnlen(r.serial, sizeof r.serial)));
    put(page.lines[1], sizeof page.lines[1], buytext::pick("Transaction Status:", "وضعيت تراکنش:"));
    put(page.lines[2], sizeof page.lines[2], state);
    page.lineColors[2] = status == QR_STATUS_SETTLED ? 4 : 10;
    return MSG_DisplayMessage(&page, 7, 0);
}

extern "C" int fnQRID_DisplayIDList(uint8_t *index, int count, int providerType) {
    if (!index || count <= 0) return -6;
    const uint8_t n = static_cast<uint8_t>(count > 255 ? 255 : count);
    // p is the index in the file and k the place counted from the newest; p + k stays n - 1. With
    // n = 3 the first page has p = 2, k = 0, and key 7 leads to p = 1, k = 1.
    uint8_t p = static_cast<uint8_t>(n - 1), k = 0;
    for (;;) {
        char title[64];
        snprintf(title, sizeof title, "%s %d %s %d", buytext::pick("ID", "شناسه").c_str(), k + 1,
                 buytext::pick("From", "از").c_str(), n);
        const int key = fnQRID_DisplayIDInfo(p, title, providerType);
        if (key == 7) {
            k = static_cast<uint8_t>(k + 1 == n ? 0 : k + 1);
            p = static_cast<uint8_t>(p == 0 ? n - 1 : p - 1);
        } else if (key == 8) {
            k = static_cast<uint8_t>(k == 0 ? n - 1 : k - 1);
            p = static_cast<uint8_t>(p + 1 >= n ? 0 : p + 1);
        } else if (key == 0) {
            *index = p;
            return 0;
        } else if (key == -2 || key == -6) {
            // *index keeps the caller's value here.
            return -6;
        }
    }
}
