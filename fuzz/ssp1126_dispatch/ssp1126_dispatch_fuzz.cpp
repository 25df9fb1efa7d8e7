// The dispatcher of the cash register's messages over arbitrary received bytes, in a private
// terminal root, with the operations' stand-ins and a send sink.
// Input: a set-up byte, then the message. Set-up bits: 0 mode 2 (else 1); 1 the message is a field
// list (number, length, data ...) packed with a good MAC, so the dispatch behind the MAC runs; 2 an
// operation is running; 3 the card data went out (SSPInitCalled); 4 a register QR payment runs;
// 5 the permission bytes are 0; 6 Persian; 7 RS232 (else LAN).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "../common/fuzz_port.h"
#include "../common/qel_fuzz_open.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "host/iso8583.h"
#include "mcore/language.h"
#include "mdevice/vqport.h"
#include "mui/events.h"
#include "registerpeer/message.h"
#include "ssp1126_sent.h"

using ssp1126fuzz::check_sent;

namespace {

// A field list (number, length, data ...) as the register would send it, MAC good. Later copies
// of a field replace earlier ones.
std::vector<unsigned char> packed_fields(const uint8_t *data, size_t size) {
    registerpeer::Fields fields;
    size_t pos = 0;
    while (pos + 2 <= size) {
        int number = data[pos] % 63 + 1;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        if (len > 0) fields[number].assign(reinterpret_cast<const char *>(data + pos), len);
        pos += len;
    }
    return registerpeer::register_message(fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 3001) return 0;
    if (!qel_fuzz_open()) abort();
    const uint8_t sel = data[0];
    fuzzport::reset(nullptr, 0);
    ssp1126fuzz::start_link((sel & 0x80) != 0, (sel & 0x20) == 0, (sel & 0x40) != 0);
    SSP1126DuringCurrentProcess = (sel & 4) ? 1 : 0;
    SSPInitCalled = (sel & 8) ? 255 : 0;
    VE724SSPWay = (sel & 0x10) ? 1 : 0;
    std::vector<unsigned char> msg = (sel & 2) ? packed_fields(data + 1, size - 1)
                                               : std::vector<unsigned char>(data + 1, data + size);
    if (msg.size() > sizeof SSP1126_Buff) return 0;
    memset(SSP1126_Buff, 0, sizeof SSP1126_Buff);
    if (!msg.empty()) memcpy(SSP1126_Buff, msg.data(), msg.size());
    msgLength = static_cast<int32_t>(msg.size());
    const int mode = (sel & 1) ? 2 : 1;
    int r = SSP1126IdentifyMsgType(mode);
    switch (r) {
    case 0: case 4: case 5: case 6: case 8: case 9: case 255: break;
    default: abort();
    }
    if (msgLength.load() != -1) abort();  // the message was taken
    if (memchr(SSPfield46, 0, sizeof SSPfield46) == nullptr) abort();
    if (memchr(SSP1126PrCode, 0, sizeof SSP1126PrCode) == nullptr) abort();
    check_sent();
    iClientSocket = -1;
    return 0;
}
