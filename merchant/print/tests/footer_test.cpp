// The barcodes, decoded by zbar from the printed page, and the footer record's setters.
#include <stdio.h>
#include <string.h>

#include <functional>

#include "prnfix.h"

namespace {

// Fixture that checks a barcode from both ends: the digits written to the print log and the digits
// an outside decoder reads from the page image.
class Barcodes : public prnfix::PrintTerminal {
  protected:
    // Prints what was laid out and decodes the codes on the page with zbarimg.
    std::string decode_page() {
        VqPrnStart();
        std::string pages = term.ctl("printer pages");
        // Cuts trailing newlines, then keeps what follows the last remaining one. With a single
        // page find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
        std::string last = pages.substr(0, pages.find_last_not_of('\n') + 1);
        last = last.substr(last.find_last_of('\n') + 1);
        std::string path = term.root() + "/sim/printer/" + last;
        std::string cmd = "zbarimg --raw -q '" + path + "' 2>/dev/null";
        // Stays empty when zbarimg cannot run or finds no code, so the caller's comparison fails
        // rather than passing unnoticed.
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    size_t barcode_marks() { return term.call_sequence("prn.image(barcode").size(); }
};

// The code has 26 digits. A transaction gives amount (12), number (6), month and day, hour and
// minute: 15000, 12-34 and 12/22 10:30 become 000000015000 001234 1222 1030. Non-digits are
// dropped from the number, and A9876543210 is cut to 987654. A total amount fills only the first
// 12 digits, and a plain text is padded with zeros on the right.
TEST_F(Barcodes, DecodedFromThePage) {
    const struct {
        const char *name;
        std::function<void()> print;
        const char *digits;
    } cases[] = {
        {"transaction", [] { Rep_Barcode("12-34", "1403/12/22 - 10:30:45", nullptr, "15000"); },
         "00000001500000123412221030"},
        {"total amount", [] { Rep_BarcodeTotalAmount(nullptr, nullptr, "987654321"); }, "00098765432100000000000000"},
        {"text", [] { EXPECT_EQ(Rep_BarcodeRavo("1234567890"), 0); }, "12345678900000000000000000"},
        {"long number", [] { Rep_Barcode("A9876543210", "1403/01/05 - 08:09:10", nullptr, "1"); },
         "00000000000198765401050809"},
    };
    for (const auto &c : cases) {
        clear();
        c.print();
        EXPECT_EQ(decode_page(), c.digits) << c.name;
        auto log = receipt();
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log.front(), std::string("BARCODE ") + c.digits) << c.name;
    }
}

TEST_F(Barcodes, RefusedInputsPrintNothing) {
    // One character more than the 26 the code holds.
    EXPECT_EQ(Rep_BarcodeRavo(std::string(27, '1').c_str()), -1);
    // The amount part has 12 digits, so 13 characters are refused rather than cut.
    Rep_Barcode("1", "1403/12/22 - 10:30:45", nullptr, "1234567890123");  // 13 characters
    Rep_BarcodeTotalAmount(nullptr, nullptr, "12345678901234");
    EXPECT_EQ(barcode_marks(), 0u);
    EXPECT_TRUE(term.call_sequence("OsPrnPutImage").empty());
}

TEST_F(Barcodes, FooterRecordSetters) {
    TransactionRecord trn{};
    strcpy(trn.f.rrn, "0001234567891");  // 13 characters: the field ends after 12
    // The flow value is stored low byte first: 78 56 34 12 reads as 0x12345678.
    trn.raw[4424] = 0x78;
    trn.raw[4425] = 0x56;
    trn.raw[4426] = 0x34;
    trn.raw[4427] = 0x12;
    RecFooterInfo footer{};
    Rep_SetRecFooterInfoByTransInf(&trn, &footer);
    EXPECT_STREQ(footer.rrn, "000123456789");
    EXPECT_EQ(footer.flowValue, 0x12345678u);
    EXPECT_STREQ(footer.procCode, "");
    ChargeWalletRecord cw{};
    // Copies no terminator; the zero-filled record supplies the byte that ends the text.
    memcpy(cw.raw + 49, "000987654321", 12);
    cw.raw[1428] = 7;
    RecFooterInfo f2{};
    Rep_SetRecFooterInfoByChargeWalletTransInf(&cw, &f2);
    EXPECT_STREQ(f2.rrn, "000987654321");
    EXPECT_EQ(f2.flowValue, 7u);
    // A null source must leave the footer as it was, and a null footer must simply be ignored, so
    // f2 still holds the wallet record's number.
    Rep_SetRecFooterInfoByTransInf(nullptr, &f2);
    Rep_SetRecFooterInfoByChargeWalletTransInf(&cw, nullptr);
    EXPECT_STREQ(f2.rrn, "000987654321");
}

}  // namespace
