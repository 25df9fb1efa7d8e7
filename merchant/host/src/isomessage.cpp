// The message object, the field table and the field operations.
#include <stdlib.h>
#include <string.h>

#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "host/hostrecords.h"
#include "isofield.h"

// Describes the wire format of message fields 0 to 128 in one table and implements the operations
// that set, remove, test and release fields. CreateMessage resets the MTI, bitmap and header,
// SetField then obtains a buffer for each value, and ISO_FreeMem gives the buffers back. The
// bitmap says which fields are present, while heldSlots marks which entries of fields may own a
// block. Released blocks are kept in a per-thread cache when it has room, and a thread-exit
// destructor drains it. A message must be zeroed before its first use, because ISO_FreeMem follows
// the pointers in fields and CreateMessage does not reset them.
static_assert(sizeof(PackagerField) == 8, "PackagerField is an 8-byte table entry");

// Field 0 is the MTI, field 1 the bitmap. CHAR: pad 0 fills with "0" (0x30), else with the pad
// byte; numeric types pad an odd digit count with the nibble F when pad is 1, else 0.
extern "C" const PackagerField Packager[ISO_PACKAGER_FIELDS] = {
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 0 */
    {ISO_BITMAP, ISO_ALIGN_RIGHT, 0, 0, 16}, /* 1 */
    {ISO_LLNUM, ISO_ALIGN_RIGHT, 0, 0, 19}, /* 2 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 6}, /* 3 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 12}, /* 4 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 12}, /* 5 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 12}, /* 6 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 10}, /* 7 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 8 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 9 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 10 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 6}, /* 11 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 6}, /* 12 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 13 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 14 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 15 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 16 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 17 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 4}, /* 18 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 19 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 20 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 21 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 22 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 23 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 3}, /* 24 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 2}, /* 25 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 2}, /* 26 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 1}, /* 27 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 9}, /* 28 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 9}, /* 29 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 9}, /* 30 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 9}, /* 31 */
    {ISO_LLNUM, ISO_ALIGN_LEFT, 0, 0, 11}, /* 32 */
    {ISO_LLNUM, ISO_ALIGN_LEFT, 0, 0, 11}, /* 33 */
    {ISO_LLCHAR, ISO_ALIGN_RIGHT, 0, 0, 28}, /* 34 */
    {ISO_LLNUM, ISO_ALIGN_LEFT, 1, 0, 37}, /* 35 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 36 */
    {ISO_CHAR, ISO_ALIGN_LEFT, 0, 0, 12}, /* 37 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 6}, /* 38 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, 0, 0, 2}, /* 39 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 3}, /* 40 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 41 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 15}, /* 42 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 40}, /* 43 */
    {ISO_LLCHAR, ISO_ALIGN_RIGHT, 0, 0, 25}, /* 44 */
    {ISO_LLCHAR, ISO_ALIGN_RIGHT, 0, 0, 76}, /* 45 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 46 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 47 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 48 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 3}, /* 49 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 3}, /* 50 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 3}, /* 51 */
    {ISO_BINARY, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 52 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 16}, /* 53 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 120}, /* 54 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 55 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 56 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 57 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 58 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 59 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 60 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 61 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 62 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 63 */
    {ISO_BINARY, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 64 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 65 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 66 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 67 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 68 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 69 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 70 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 71 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 72 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 73 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 74 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 75 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 76 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 77 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 78 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 79 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 80 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 81 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 82 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 83 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 12}, /* 84 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 12}, /* 85 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 86 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 87 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 88 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 89 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 0, 0, 42}, /* 90 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 1}, /* 91 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 2}, /* 92 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 6}, /* 93 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 7}, /* 94 */
    {ISO_CHAR, ISO_ALIGN_RIGHT, ' ', 0, 42}, /* 95 */
    {ISO_BINARY, ISO_ALIGN_RIGHT, 0, 0, 16}, /* 96 */
    {ISO_NUMERIC, ISO_ALIGN_RIGHT, 1, 0, 17}, /* 97 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 98 */
    {ISO_LLNUM, ISO_ALIGN_RIGHT, 0, 0, 11}, /* 99 */
    {ISO_LLNUM, ISO_ALIGN_RIGHT, 0, 0, 11}, /* 100 */
    {ISO_LLCHAR, ISO_ALIGN_RIGHT, 0, 0, 17}, /* 101 */
    {ISO_LLCHAR, ISO_ALIGN_RIGHT, 0, 0, 28}, /* 102 */
    {ISO_LLNUM, ISO_ALIGN_RIGHT, 0, 0, 99}, /* 103 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 104 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 105 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 106 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 107 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 108 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 109 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 110 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 111 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 112 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 113 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 114 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 115 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 116 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 117 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 118 */
    {ISO_UNDEFINED, 0, 0, 0, 0}, /* 119 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 120 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 121 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 122 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 123 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 124 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 125 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 126 */
    {ISO_LLLCHAR, ISO_ALIGN_RIGHT, 0, 0, 999}, /* 127 */
    {ISO_BINARY, ISO_ALIGN_RIGHT, 0, 0, 8}, /* 128 */
};

namespace {

#ifndef ISO_NO_POOL
// Its destructor runs at thread exit and hands the cached blocks back to the heap.
struct CacheReaper {
    ~CacheReaper() {
        // Set before draining: a message released later in the thread's shutdown then finds no
        // room in the cache, and its blocks go straight to free instead of being stranded.
        t_isoBlocks.closed = true;
        while (t_isoBlocks.count > 0) free(t_isoBlocks.slot[--t_isoBlocks.count]);
    }
};
#endif

// Frees the message's blocks and empties their slots.
void release_blocks(IsoMessage *m) {
#ifndef ISO_NO_POOL
    IsoBlockCache &c = t_isoBlocks;
    // Registers the drain before this thread caches blocks here; the flag keeps later releases
    // from making the call again.
    if (!c.reaper) iso_block_reaper();
    int count = c.count;
    // A closed cache has room for nothing, so each block below is freed.
    const int room = c.closed ? 0 : kIsoCachedBlocks;
#endif
    // Each word of heldSlots covers 32 field slots, so the cost follows the number of held blocks
    // and not the size of the fields array.
    for (int w = 0; w < static_cast<int>(sizeof m->heldSlots / sizeof m->heldSlots[0]); ++w) {
        uint32_t held = m->heldSlots[w];
        // The word is emptied at once and the walk goes on over the local copy, so a second
        // release of the same message finds nothing to free.
        m->heldSlots[w] = 0;
        while (held) {
            // The lowest set bit gives the slot: in word 1, held 0x8 has three trailing zeros, so
            // i is 32 + 3 = 35. The loop condition keeps zero out of __builtin_ctz, whose result
            // is undefined for it.
            int i = 32 * w + __builtin_ctz(held);
            // Drops the bit just handled: 0b1100 becomes 0b1000.
            held &= held - 1;
            IsoField *f = m->fields[i];
            m->fields[i] = nullptr;
            // A marked slot may be empty, and a null must not enter the cache as if it were a
            // block.
            if (!f) continue;
#ifndef ISO_NO_POOL
            // The cache takes ownership of the block with its contents unchanged; anything not
            // cacheable, or beyond the room, is freed below.
            if (iso_block_cacheable(f) && count < room) {
                c.slot[count++] = f;
                continue;
            }
#endif
            free(f);
        }
    }
#ifndef ISO_NO_POOL
    // The loop worked on a local count, so the blocks just stored belong to the cache only once it
    // is written back.
    c.count = count;
#endif
}

// Field 0, the MTI, has no bitmap bit, and a number below 1 would give HasField a negative shift.
inline bool bit_ok(int number) { return number >= 1 && number <= 128; }

}  // namespace

#ifndef ISO_NO_POOL
// constinit guarantees static initialisation, so a thread starts with an empty, open cache and no
// constructor call. The initial-exec model fixes the variable's thread offset at load time, which
// makes access cheap but can stop a library holding it from being loaded late with dlopen.
thread_local constinit IsoBlockCache t_isoBlocks __attribute__((tls_model("initial-exec"))) = {};

void iso_block_reaper() {
    // A function-local thread_local is set up when control first passes here, and that is what
    // registers its destructor for this thread. Without this call the cache would not be drained
    // at thread exit.
    static thread_local CacheReaper reaper;
    (void)reaper;
    // Tells release_blocks that the destructor is registered.
    t_isoBlocks.reaper = true;
}
#endif

extern "C" {

// Starts a message without touching fields or heldSlots, so blocks from an earlier use stay
// attached. For reuse, call ISO_FreeMem first, as trnMng_SendReversals does. The MTI is four bytes
// with no terminator.
void CreateMessage(const char *mti, IsoMessage *message) {
    memcpy(message->mti, mti, 4);
    memset(message->bitmap, 0, sizeof message->bitmap);
    memset(message->header, 0, sizeof message->header);
    // Matches the five bytes that Packager_SetHeader fills: 0x60 and the four after it.
    message->headerLength = 5;
    message->lengthPrefix = lan_prefix() ? 2 : 0;
}

// Builds the five header bytes. Null or empty digits leave zeros after the 0x60.
void Packager_SetHeader(IsoMessage *message, const char *digits) {
    message->header[0] = 0x60;
    memset(message->header + 1, 0, 4);
    if (!digits) return;
    // Six digits at two per byte fill header[2] to header[4], the end of the five-byte header;
    // reading stops there even if the text is longer.
    int n = static_cast<int>(strnlen(digits, 6));
    if (n > 0) str2bcd(digits, message->header + 2, n, 1, 0);
}

void SetMti(IsoMessage *message, const char *mti) { memcpy(message->mti, mti, 4); }

// Stores a value of length bytes, which needs no terminator; a negative length counts as zero.
// With null data the buffer is still made, and if iso_new_value returns null nothing is copied.
void SetField(IsoMessage *message, int number, const void *data, int length) {
    if (!message) return;
    if (length < 0) length = 0;
    unsigned char *v = iso_new_value(message, number, length);
    if (v && length && data) copy_bytes(v, static_cast<const unsigned char *>(data), length);  // else the caller fills it
}

void RemoveField(IsoMessage *message, int number) {
    if (message) iso_clear_bit(message, number);
}

// Looks at the bitmap only, not at the stored block. Bits run from the high end of each byte:
// field 39 is in byte 38 / 8 = 4 under mask 0x80 >> 6 = 0x02. A null message or a number outside 1
// to 128 gives 0.
int HasField(const IsoMessage *message, int number) {
    if (!message || !bit_ok(number)) return 0;
    return (message->bitmap[(number - 1) / 8] & (0x80 >> ((number - 1) % 8))) ? 1 : 0;
}

// Two bytes hold four decimal digits, so only the last four digits of the length are encoded:
// 12345 goes in as 2345. If encoding fails, both bytes are zero.
void SetLengthField(int length, unsigned char out[2]) {
    if (encodeLength(length % 10000, out, 4) < 0) out[0] = out[1] = 0;
}

// The casts keep the low eight bits, so -1 is stored as 255, a value that SetTxnTypeField turns
// into '0'.
void SetTxnTypeStruct(int origin, int cardSource, int pinEntry, int purchaseRef) {
    vq_TransactionType.origin = static_cast<uint8_t>(origin);
    vq_TransactionType.cardSource = static_cast<uint8_t>(cardSource);
    vq_TransactionType.pinEntry = static_cast<uint8_t>(pinEntry);
    vq_TransactionType.purchaseRef = static_cast<uint8_t>(purchaseRef);
}

// Writes each code as one digit, with '0' for a code out of range. Origin 2, card source 1 and PIN
// entry 1 give field 22 "211"; purchase reference 1 with terminal language 1 gives field 23 "110".
// The language is read at the time of the call.
void SetTxnTypeField(IsoMessage *message, const TransactionType *codes) {
    // Neither array has a terminator, so SetField is given the length 3.
    char f22[3], f23[3];
    f22[0] = codes->origin <= 4 ? static_cast<char>('0' + codes->origin) : '0';
    f22[1] = codes->cardSource <= 3 ? static_cast<char>('0' + codes->cardSource) : '0';
    f22[2] = codes->pinEntry <= 2 ? static_cast<char>('0' + codes->pinEntry) : '0';
    f23[0] = codes->purchaseRef == 1 ? '1' : '0';
    f23[1] = _TerminalLanguage == 1 ? '1' : '0';
    f23[2] = '0';
    SetField(message, 22, f22, 3);
    SetField(message, 23, f23, 3);
}

// Can be called again on the same message, since released slots are null. The bitmap is left
// alone, so HasField may still report a field whose block is gone until CreateMessage clears it.
void ISO_FreeMem(IsoMessage *message) {
    if (!message) return;
    // Card data and the PIN block are cleared before release.
    for (int i : {2, 35, 52})
        if (IsoField *f = message->fields[i]) explicit_bzero(f->data, static_cast<size_t>(f->len));
    // Must follow the clearing: it empties the slots, and a cached block would otherwise keep the
    // card data in memory until it is reused.
    release_blocks(message);
}

}  // extern "C"
