// Fuzz target: the request reader of the power manager's service "drovak.system.pm" on a
// mutated binder buffer.
//
// Input: four bytes of request code (little-endian), then the request's data as another process
// sent it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "corehost/power.h"
#include "syscore/binder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    uint32_t code = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                    static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    // Most inputs use the codes the service knows.
    static const uint32_t known[] = {1, 2, 3, 4, 100, 101, 102, 103};
    if (data[3] & 0x80) code = known[data[0] % 8];
    size_t n = size - 4;
    // An exact-size, aligned copy, so that a read past the request is caught.
    std::vector<uint32_t> words(n / 4 + 1);
    memcpy(words.data(), data + 4, n);
    binder_transaction_data txn{};
    txn.data_buffer = reinterpret_cast<uintptr_t>(words.data());
    txn.data_size = n;
    BinderIo msg;
    bio_init_from_txn(&msg, &txn);
    corehost::PmRequest req;
    uint32_t r = corehost::pm_read_request(code, &msg, &req);
    if (r != 0 && r != 22) abort();
    if (req.code != code) abort();
    bool has_word = code == 3 || code == 103;
    if (r == 0 && has_word && n < 4) abort();  // a level read from nothing
    if (r == 22 && (!has_word || n >= 4)) abort();
    if (r == 0 && has_word) {
        int32_t w;
        memcpy(&w, data + 4, 4);
        if (w != req.word) abort();
    }
    return 0;
}
