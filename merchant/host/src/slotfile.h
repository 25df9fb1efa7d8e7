// The list files of fixed-size slots that the reversal list, the advice file and the code file
// share: a 2-byte little-endian count word, then the slots. A slot is in use while its byte 20 is
// 'B'. Writes reach the medium in an order that a power cut cannot turn into a half record in
// use: a slot is written with byte 20 clear, synced, then marked; a clear unmarks it first.
#pragma once

#include <stdint.h>

namespace slotfile {

constexpr uint32_t kFlag = 20;
constexpr unsigned char kInUse = 'B';

// Slots of a file of fsize bytes: (fsize - 2) / size once a whole slot fits, else 0.
inline uint32_t slots(uint32_t fsize, uint32_t size) { return fsize >= 2 + size ? (fsize - 2) / size : 0; }
inline uint32_t offset(uint32_t slot, uint32_t size) { return 2 + slot * size; }

// The current size of the open file; 0 when it cannot be read.
uint32_t size_of(int fd);
// Reads the whole slot: true when all size bytes came.
bool read(int fd, uint32_t slot, uint32_t size, unsigned char *out);
// Writes rec into the slot, durably and marked in use (rec's byte 20 is ignored): 0 or -1.
int write(int fd, uint32_t slot, uint32_t size, const unsigned char *rec);
// Rewrites n bytes from byte at of a slot in place, durably, its mark left as it is (a slot in use
// stays in use through a stop; at must lie past byte 20): 0 or -1.
int patch(int fd, uint32_t slot, uint32_t size, uint32_t at, const unsigned char *bytes, uint32_t n);
// Unmarks the slot, then zeroes it, then syncs: 0 or -1.
int clear(int fd, uint32_t slot, uint32_t size);
// Writes the count word (no sync): the write's result.
int write_count(int fd, uint16_t count);
// Reads the count word: true when both bytes came.
bool read_count(int fd, uint16_t *count);
// First slot not in use, scanning from slot 0; the slot count when all are in use; -1 on a failed
// read.
int64_t first_free(int fd, uint32_t nslots, uint32_t size);
// Slots in use, or -1 on a failed read.
int64_t in_use(int fd, uint32_t nslots, uint32_t size);

}  // namespace slotfile
