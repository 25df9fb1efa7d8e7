// The register's report order ("380000") with arbitrary fields 48 and 57 to 62, through the
// dispatcher to the report request, in a private working folder holding a small journal, with a
// send sink.
// Input: a set-up byte, then a field list (slot, length, data ...); slots 0 to 6 are fields 48,
// 57, 58, 59, 60, 61 and 62. Set-up bits: 0 field 61 is the right password "1234" (whatever the
// list says); 1 Persian; 2 RS232 (else LAN).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../common/fuzz_port.h"
#include "../common/fuzz_workdir.h"
#include "../common/qel_fuzz_open.h"
#include "core/le.h"
#include "core/records.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqport.h"
#include "mui/events.h"
#include "registerpeer/message.h"
#include "ssp1126_sent.h"

using ssp1126fuzz::check_sent;

namespace {

// Journal records of three kinds on 1403/12/20, stored with its day number under both languages
// (the request's dates are Solar Hijri on a Persian terminal, Gregorian on an English one).
void write_journal() {
    Roller_Init();
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h < 0) abort();
    const char *codes[] = {"000000", "400000", "300000", "600000"};
    const uint32_t days[] = {250310, 31220};
    int n = 0;
    for (uint32_t day : days)
        for (const char *code : codes) {
            TransactionRecord r;
            memset(&r, 0, sizeof r);
            memcpy(r.f.procCode, code, 6);
            memcpy(r.f.amount, "125000", 6);
            memcpy(r.f.pan, "6037991234567890", 16);
            r.f.stan[0] = static_cast<char>('1' + n++);
            r.f.dateTime[3] = 0x09;
            r.f.dateTime[4] = 0x15;
            memcpy(r.f.field48, "A=1$", 4);
            wr_le32(r.f.dateNumber, day);
            if (Roller_Write(h, &r, sizeof r) != 0) abort();
        }
    Roller_Close(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 3001) return 0;
    if (fuzz_enter_workdir("ssp1126_report_request")) {
        write_journal();
    }
    if (!qel_fuzz_open()) abort();
    const uint8_t sel = data[0];
    fuzzport::reset(nullptr, 0);
    ssp1126fuzz::start_link((sel & 4) != 0, true, (sel & 2) != 0);  // the failure counter starts clear
    memcpy(_TermConfig->merchantPassword, "1234", 4);
    SSP1126DuringCurrentProcess = 0;
    static const int kFields[7] = {48, 57, 58, 59, 60, 61, 62};
    registerpeer::Fields fields = {{3, "380000"}};
    size_t pos = 1;
    while (pos + 2 <= size) {
        int number = kFields[data[pos] % 7];
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        fields[number].assign(reinterpret_cast<const char *>(data + pos), len);
        pos += len;
    }
    if (sel & 1) fields[61] = "1234";
    std::vector<unsigned char> msg = registerpeer::register_message(fields);
    if (msg.empty() || msg.size() > sizeof SSP1126_Buff) return 0;
    memset(SSP1126_Buff, 0, sizeof SSP1126_Buff);
    memcpy(SSP1126_Buff, msg.data(), msg.size());
    msgLength = static_cast<int32_t>(msg.size());
    // A field sent empty fails the message check (6: the error box and a cancel answer).
    bool any_empty = false;
    for (const auto &[number, value] : fields) any_empty = any_empty || value.empty();
    int r = SSP1126IdentifyMsgType(1);
    if (r == 6 ? !any_empty : (r != 0 && r != 255)) abort();
    for (const auto &slot : Report_SSP1126_RequestInfo)
        if (slot[20] != '\0') abort();
    if (ReportAction[5] != '\0' || PrintSerialId[20] != '\0') abort();
    check_sent();
    iClientSocket = -1;
    return 0;
}
