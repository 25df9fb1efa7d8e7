// Receipt headers and report headings, the merchant line and the print-time line.
#include <string.h>

#include "glyr.h"
#include "mcore/language.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "prnint.h"

namespace {

// Lays out the top of printouts: the logo, merchant line, title and date of a receipt, and the
// plainer headings of reports. The receipt headers and the footer logo share two flags:
// logoRunning is held while one of them works, and logoDone, once set, makes a later call skip its
// layout unless code 17 clears it. The report headings leave both flags alone and can be repeated.
// The receipt lock is recursive, so the line primitives called under it can take it again.
constexpr size_t kPieceBuffer = 40;  // label and value pieces of the extra text
constexpr size_t kTermConfigTerminalId = 585;
constexpr size_t kTermConfigRegisterProtocol = 460;

// The name goes to the call log alone; an unlisted code, 0 included, is logged under the default
// name but still reaches VqPrnLogo unchanged.
const char *logo_name(uint8_t code) {
    switch (code) {
    case 1: return "header";
    case 5: return "cless-card";
    case 6: return "tax";
    case 16: return "footer";
    case 17: return "quillet";
    default: return "national-network";
    }
}

}  // namespace

namespace prn {
// Places a logo (VqPrnLogo reopens the printer: a new page) and marks it in the call log.
void logo(uint8_t code) {
    mark("logo", logo_name(code));
    VqPrnLogo(code);
}
}  // namespace prn

namespace {

// Waits while another header is laid out and takes the flag.
void take_running() {
    int32_t expected = 0;
    while (!logoRunning.compare_exchange_weak(expected, 1)) {
        // A failed exchange stores the flag's current value in expected. Without this reset the
        // next try would compare against 1 and succeed while the flag is still held.
        expected = 0;
        VqDelayMs(10);
    }
}

// Bytes [from, to) of text into a piece buffer, cut at its size less the NUL.
void piece(char (&out)[kPieceBuffer], const char *text, size_t from, size_t to) {
    // An empty or reversed range gives an empty piece, not a wrapped-round size.
    size_t n = to > from ? to - from : 0;
    if (n > kPieceBuffer - 1) n = kPieceBuffer - 1;
    memcpy(out, text + from, n);
    out[n] = 0;
}

// The extra text: "label:value" lines and plain lines, separated by newlines.
void extra_lines(char *text) {
    const size_t n = strlen(text);
    if (n < 2) return;
    char label[kPieceBuffer] = {}, value[kPieceBuffer] = {};
    bool pending = false;
    size_t start = 0;
    const bool register_link = prn::termconfig(kTermConfigRegisterProtocol) != 0;
    // Pieces are cut as the scan meets a colon, a newline or the end. With "A:1\nB", the colon at
    // 1 stores "A:", the newline at 3 prints it beside "1", and i = 3 is also n - 2, so "B" is
    // centred as the last line.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (text[i] == ':') {
            piece(label, text, start, i + 1);
            pending = true;
            start = i + 1;
        }
        if (text[i] == '\n') {
            piece(value, text, start, i);
            if (pending) {
                Rep_Print(label, value, 0, 0);
                label[0] = 0;
                pending = false;
            } else {
                Rep_PrintCenter(value);
            }
            value[0] = 0;
            start = i + 1;
        }
        if (i + 2 == n) {
            // The last line, whatever label is pending.
            piece(label, text, start, n);
            Rep_PrintCenter(label);
        }
        // The change is made in the caller's buffer, so the text must be writable; a piece cut
        // further on already carries the space.
        if (text[i] == '|' && register_link) text[i] = ' ';
    }
}

void merchant_line() {
    char name[32], second[21];
    prn::merchant_texts(name, second);
    Rep_PrintMerchantName(name, second);
}

// Terminal ID line, print-time line, the title in the given way, then the page.
void heading(const char *title, const unsigned char *dateTime, bool terminal_id, void (*print_title)(const char *)) {
    if (terminal_id) {
        // Ten zeroed bytes for nine characters, so the ID is terminated even when all nine are
        // set.
        char tid[10] = {};
        for (size_t i = 0; i < 9; ++i) tid[i] = static_cast<char>(prn::termconfig(kTermConfigTerminalId + i));
        Rep_PrintTerminalID(tid);
    }
    Rep_PrintReportDate(dateTime);
    print_title(title);
    VqPrnStart();
}

}  // namespace

void Rep_PrintLogo(const char *title, const unsigned char *dateTime, char *extraText, int32_t logoCode,
                   unsigned char boldTitle) {
    prn::Hold hold(prn::lock());
    // Only the low byte selects the logo, while the tests against 17 and 0 use the whole number:
    // 272 places logo 16.
    const uint8_t code = static_cast<uint8_t>(logoCode & 0xFF);
    take_running();
    if (logoCode == 17) {
        prn::logo(17);
        // Code 17 prints its logo even after a finished header. A boldTitle of 1 then reopens the
        // header for the full layout below; any other value closes it, and the next test returns.
        logoDone = boldTitle == 1 ? 0 : 1;
    }
    if (logoDone.load()) {
        logoRunning = 0;
        return;
    }
    // Code 0 with g_ucPrintShaparakLogo set drops the logo and the merchant line, though models 4
    // and 5 still get the merchant line.
    const bool first = logoCode != 0 || g_ucPrintShaparakLogo.load() == 0;
    if (first && !prn::unit_service()) prn::logo(printTaxInfo == 1 ? 6 : code);
    if (first || prn::model() == 4 || prn::model() == 5) merchant_line();
    if (boldTitle == 1)
        Rep_PrintCenter_New(title, 2, 1, 0);
    else if (title)
        Rep_PrintCenter(title);
    char when[32];
    prn::date_text(dateTime, when);
    if (when[0]) Rep_PrintCenter(when);
    if (!prn::empty(extraText)) extra_lines(extraText);
    VqPrnStart();
    // Every return after take_running must clear this flag, or the next header waits forever.
    logoRunning = 0;
    logoDone = 1;
}

// The extra text is ignored and no merchant line is printed; a solid rule closes this header.
void Rep_PrintLogo_CL(const char *title, const unsigned char *dateTime, const char *, int32_t logoCode) {
    prn::Hold hold(prn::lock());
    take_running();
    if (logoDone.load()) {
        logoRunning = 0;
        return;
    }
    if (logoCode != 0 || g_ucPrintShaparakLogo.load() == 0) prn::logo(static_cast<uint8_t>(logoCode & 0xFF));
    Rep_PrintCenter(title);
    char when[32];
    prn::date_text(dateTime, when);
    if (when[0]) Rep_PrintCenter(when);
    Rep_PrintLine();
    VqPrnStart();
    logoRunning = 0;
    logoDone = 1;
}

void Rep_PrintLogo1(const char *title, const unsigned char *dateTime) {
    prn::Hold hold(prn::lock());
    heading(title, dateTime, true, Rep_PrintCenter_Config);
}

void Rep_PrintLogo1_New(const char *title, const unsigned char *dateTime) {
    prn::Hold hold(prn::lock());
    heading(title, dateTime, false, Rep_PrintCenter_Config);
}

void Rep_PrintLogo_TotalInquiry(const char *title, const unsigned char *dateTime) {
    prn::Hold hold(prn::lock());
    heading(title, dateTime, true, Rep_PrintCenter);
}

void Rep_PrintLogoEnglish(const char *title, const unsigned char *dateTime) {
    prn::Hold hold(prn::lock());
    // No flag is taken and VqPrnStart is not called here, so the lines stay laid out for the
    // caller to print.
    if (g_ucPrintShaparakLogo.load() == 0) prn::logo(printTaxInfo == 1 ? 6 : 0);
    char tid[10] = {};
    for (size_t i = 0; i < 9; ++i) tid[i] = static_cast<char>(prn::termconfig(kTermConfigTerminalId + i));
    Rep_PrintCenterEnglish(tid);
    Rep_PrintCenterEnglish(title);
    char when[32];
    prn::date_text(dateTime, when);
    Rep_PrintCenter(when);
    Rep_PrintLine();
}

void Rep_PrintFooterLogo(int32_t logoCode) {
    prn::Hold hold(prn::lock());
    take_running();
    // The logo is placed only when no header has been done, and setting logoDone then makes a
    // following header skip its layout.
    if (!logoDone.load()) {
        prn::logo(printTaxInfo == 1 ? 6 : static_cast<uint8_t>(logoCode & 0xFF));
        VqPrnStart();
        logoDone = 1;
    }
    logoRunning = 0;
}

void Rep_PrintLogo1_Setting(const char *, const unsigned char *) {}
void Rep_PrintLogo3(const char *, const unsigned char *) {}

void Rep_PrintMerchantName(const char *name, const char *second) {
    prn::Hold hold(prn::lock());
    Rep_Print(name, second, 3, 0);
}

void Rep_PrintReportDate(const unsigned char *dateTime) {
    prn::Hold hold(prn::lock());
    char when[32];
    prn::date_text(dateTime, when);
    if (!when[0]) return;
    /* "زمان چاپ:" */
    Rep_Print(prn::persian() ? "\xd2\xe3\xc7\xe4\x20\x8d\xc7\x81\x3a" : "Print Time", when, 0, 0);
}
