// The cellular module's AT answers through every reader of the queries: the first byte chooses
// the reader, the rest is the answer as the module sent it (cut at its first NUL, as the answer
// buffers are). Each reader stays inside its fields and terminates them.
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdevice/vqwireless.h"

namespace {

// Hands one answer text to the reader that the first byte modulo ten selects, and aborts when a
// result leaves its bounds. Text results must hold a NUL within their own array, which
// check_terminated tests and check_cells repeats for the text fields of each cell. Numeric results
// are compared with their permitted range or with a second way of reaching the same answer.
void check_terminated(const char *field, size_t size) {
    if (memchr(field, '\0', size) == nullptr) abort();
}

void check_cells(const WirelessModuleInfo &info) {
    for (const WirelessCell &c : info.cells) {
        check_terminated(c.mcc, sizeof c.mcc);
        check_terminated(c.mnc, sizeof c.mnc);
        check_terminated(c.lac, sizeof c.lac);
        check_terminated(c.cell_id, sizeof c.cell_id);
        check_terminated(c.bsic, sizeof c.bsic);
        check_terminated(c.arfcn, sizeof c.arfcn);
        check_terminated(c.rxlev, sizeof c.rxlev);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();
    WirelessModuleInfo info;
    // Fields that a reader leaves untouched then count as empty texts, so only what the reader
    // itself wrote can fail the checks.
    memset(&info, 0, sizeof info);
    switch (data[0] % 10) {
        case 0: {
            // One byte more than the limit of 25 passed to the reader, which leaves room for the
            // NUL.
            char out[26] = {0};
            wl_parse_between(t, out, 25, "+CCID: ", "\r\n");
            check_terminated(out, sizeof out);
            break;
        }
        case 1: wl_parse_cells_MG323(t, &info); check_cells(info); break;
        case 2: wl_parse_cells_MU509(t, &info); check_cells(info); break;
        case 3: wl_parse_cells_G610(t, &info); check_cells(info); break;
        case 4: {
            wl_parse_cops(t, info.isp_name, sizeof info.isp_name);
            check_terminated(info.isp_name, sizeof info.isp_name);
            break;
        }
        case 5: {
            int lv = wl_csq_level(t);
            if (lv < 0 || lv > 5) abort();
            break;
        }
        case 6: {
            char digits[21] = {0};
            wl_parse_digits_before_ok(t, digits, 20);
            check_terminated(digits, sizeof digits);
            break;
        }
        case 7: {
            // Left uninitialised on purpose: the reader has to terminate it even when it finds no
            // digits. It also gets the full size, so bytes after a first NUL count here, unlike in
            // the other cases.
            char digits[20];
            int n = wl_parse_cimi(text.data(), static_cast<int>(text.size()), digits);
            if (n < 0 || n > 19 || strlen(digits) != static_cast<size_t>(n)) abort();
            break;
        }
        case 8: {
            wl_parse_ati(t, &info);
            check_terminated(info.manufacturer, sizeof info.manufacturer);
            check_terminated(info.model, sizeof info.model);
            check_terminated(info.revision, sizeof info.revision);
            break;
        }
        default: {
            int st = 0;
            wl_parse_cgreg(t, &st);
            // Two searches must agree: smsCheckForOK returns 1 exactly when "OK" occurs in the
            // text.
            const char *p = utlMYstrstr_1(t, "OK");
            if ((p != nullptr) != (smsCheckForOK(t) == 1)) abort();
            break;
        }
    }
    return 0;
}
