// Deciphering whole key files with the openssl command, record by record.
#pragma once

#include <string>

#include "ped_testroot.h"

namespace kstest {

// Every record of a file deciphered on its own (AES-192-CBC from the fixed IV): one openssl run
// in ECB mode, the chaining done here.
inline std::string decipher_records(const std::string &file, size_t record) {
    const char *base = getenv("TMPDIR");
    std::string path = std::string(base ? base : "/tmp") + "/ks." + std::to_string(getpid()) + ".bin";
    pedtest::spit(path, file);
    std::string ecb = pedtest::run_cmd(std::string("openssl enc -d -aes-192-ecb -nopad -K ") + pedtest::kSekHex +
                                       " -in " + path);
    std::filesystem::remove(path);
    std::string iv = pedtest::unhex(pedtest::kIvHex);
    std::string out = ecb;
    for (size_t at = 0; at + record <= file.size() && at + record <= ecb.size(); at += record)
        for (size_t i = 0; i < record; ++i) {
            char chain = i < 16 ? iv[i] : file[at + i - 16];
            out[at + i] = static_cast<char>(ecb[at + i] ^ chain);
        }
    return out;
}

// The empty record of a slot: id, 255, zeros, CRC (independent CRC).
inline std::string empty_record(size_t size, int slot) {
    std::string r(size, '\0');
    r[0] = static_cast<char>(slot);
    r[1] = '\xFF';
    return r;
}

}  // namespace kstest
