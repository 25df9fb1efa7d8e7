// Record access shared by the stores: read, decipher and check one record; complete, encipher
// and write one record.
#pragma once

#include <stdint.h>

namespace ped_ks {

constexpr int kLogPosition = 1;
constexpr int kLogAesIds = 2;

struct RecordKind {
    int size;        // record size (a multiple of 16)
    int id_pos;      // byte holding the slot
    int type_pos;    // byte holding the type (255 = empty)
    int ev_id;       // tamper info for a wrong id
    int ev_crc;      // tamper info for a wrong CRC
    int log_id;      // a wrong id logs: 0 nothing, kLogPosition the source position (master/session
                     // and APCA), kLogAesIds both ids (AES)
    bool rsa;        // refuse a modulus length of 0 (-3821) between the id and CRC checks
};

// Reads the record of slot (at byte offset `at`) of path into out (size bytes). out is filled
// only when every check passed and wiped on any error. who names the caller in log lines.
int ReadRecord(const char *path, int at, int slot, const RecordKind &k, uint8_t *out, const char *who);
// Puts the CRC (start 0) into the last 4 bytes of rec, enciphers it with the storage key (or the
// template copy when for_init) and writes it at byte offset `at`.
int WriteRecord(const char *path, int at, const RecordKind &k, uint8_t *rec, bool for_init);
// The empty record of a slot: id, 255, zeros, CRC (not enciphered).
void EmptyRecord(const RecordKind &k, int slot, uint8_t *out);

extern const RecordKind kMksk;
extern const RecordKind kAes;
extern const RecordKind kRsa;
extern const RecordKind kSm;    // SM4 (48 bytes)
extern const RecordKind kSm2;   // SM2 and SM2 certificate keys (272 bytes)
extern const RecordKind kApca;

}  // namespace ped_ks
