// Card scripts of the simulated contactless reader (files handed to "simctl picc put"): any text
// parses or is refused, and a card that parses takes a detection, an APDU and MIFARE operations
// on every block without leaving its memory.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return 0;
    simpicc::Card card;
    std::string err;
    if (!simpicc::parse_card(std::string(reinterpret_cast<const char *>(data), size), &card, &err)) return 0;
    simpicc::Field f;
    f.put(card);
    auto p = f.poll();
    f.antisel(p.type, p.data.empty() ? 0 : p.data[0]);
    const std::vector<uint8_t> key(6, 0xFF), serial(card.uid.begin(), card.uid.begin() + 4), v = {1, 0, 0, 0};
    for (int b = 0; b < 64; ++b) {
        f.authority(serial, b, 'A', key);
        f.operate('R', b, {}, 0);
        f.operate('+', b, v, b);
        f.operate('>', b, v, b + 1);
        f.operate('W', b, std::vector<uint8_t>(16, 0x5A), 0);
    }
    f.activate();
    f.apdu(0, {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00});
    f.transfer({0x26});
    f.removal('R', 0);
    f.dump();
    return 0;
}
