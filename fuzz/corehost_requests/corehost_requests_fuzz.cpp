// Fuzz target: corehostd's request readers (volume mount and unmount, multi set and get, record
// start) on a mutated binder buffer, and the path checks of the volume service.
//
// Input: one byte choosing the reader, then the request's data as another process sent it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "corehost/record.h"
#include "corehost/services.h"
#include "syscore/binder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 5;
    // An exact-size, aligned copy, so that a read past the request is caught.
    std::vector<uint32_t> words((size - 1 + 3) / 4 + 1);
    memcpy(words.data(), data + 1, size - 1);
    binder_transaction_data txn{};
    txn.data_buffer = reinterpret_cast<uintptr_t>(words.data());
    txn.data_size = size - 1;
    BinderIo msg;
    bio_init_from_txn(&msg, &txn);
    switch (which) {
        case 0: {
            corehost::VoldMount m;
            if (corehost::vold_read_mount(&msg, &m) == 0) {
                if (m.source.size() > 128 || m.target.size() > 128 || m.type.size() > 64 ||
                    m.data.size() > 128)
                    abort();
                bool plain = corehost::path_is_plain(m.target);
                if (plain && m.target.find("/../") != std::string::npos) abort();
            }
            break;
        }
        case 1: {
            corehost::VoldUmount u;
            if (corehost::vold_read_umount(&msg, &u) == 0 && u.path.size() > 128) abort();
            corehost::path_is_plain(u.path);
            break;
        }
        case 2: {
            corehost::MultiRequest r;
            if (corehost::multi_read_set(&msg, &r) == 0 && (r.key.size() > 32 || r.value.size() > 520))
                abort();
            break;
        }
        case 3: {
            corehost::MultiRequest r;
            if (corehost::multi_read_get(&msg, &r) == 0 && r.key.size() > 32) abort();
            break;
        }
        default: {
            corehost::RecordRequest r;
            if (corehost::record_read_start(&msg, &r) == 0 &&
                (r.file.size() > 4095 || r.format.size() > 7))
                abort();
            break;
        }
    }
    return 0;
}
