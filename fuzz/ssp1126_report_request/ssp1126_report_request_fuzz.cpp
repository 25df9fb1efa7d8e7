// The register's report order ("380000") with arbitrary fields 48 and 57 to 62, through the
// dispatcher to the report request, in a private working folder, with the journal report's
// stand-ins handing two pages of items and a send sink.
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
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mdevice/vqport.h"
#include "mui/events.h"
#include "registerpeer/message.h"
#include "ssp1126_sent.h"

using ssp1126fuzz::check_sent;

namespace {

TransactionRecord item(char action) {
    TransactionRecord r;
    memset(&r, 0, sizeof r);
    reinterpret_cast<char *>(&r)[2284] = action;
    memcpy(reinterpret_cast<char *>(&r) + 68, "125000", 6);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 3001) return 0;
    if (fuzz_enter_workdir("ssp1126_report_request")) {
        standin_ecr::report_pages = {{item('0'), item('1')}, {item('2')}};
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
