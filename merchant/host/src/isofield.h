// Inside the codec: field blocks and short byte runs.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/iso8583.h"

// Field blocks (the pair and its value) of up to kIsoSmallBlock bytes come from a small
// per-thread cache, so that unpacking an answer does not take the allocator's path for every
// field. The sanitizer builds allocate every block on its own, so that their checks see each one.
#if defined(__SANITIZE_ADDRESS__)
#define ISO_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ISO_NO_POOL 1
#endif
#endif

constexpr size_t kIsoSmallBlock = 64;
constexpr int kIsoCachedBlocks = 256;

#ifndef ISO_NO_POOL
// Plain data with a constant initial state, so that its use needs no per-call set-up; the
// thread's blocks go back to the allocator when it ends (iso_block_reaper).
struct IsoBlockCache {
    void *slot[kIsoCachedBlocks];
    int count;
    bool reaper;  // the clean-up is registered
    bool closed;  // the thread is ending: no more caching
};
// Initial-exec: the codec is linked into programs, not loaded later, so each use is a plain
// thread-pointer access rather than a call.
extern thread_local constinit IsoBlockCache t_isoBlocks __attribute__((tls_model("initial-exec")));
// Registers the thread's clean-up; called once per thread, before the first block is cached.
void iso_block_reaper();
#endif

#ifndef ISO_NO_POOL
// Whether f's block is one of the cache's size.
inline bool iso_block_cacheable(const IsoField *f) {
    return sizeof(IsoField) + static_cast<size_t>(f->len) + 1 <= kIsoSmallBlock;
}
#endif

inline void *iso_block_alloc(size_t n) {
#ifndef ISO_NO_POOL
    IsoBlockCache &c = t_isoBlocks;
    if (n <= kIsoSmallBlock) return c.count > 0 ? c.slot[--c.count] : malloc(kIsoSmallBlock);
#endif
    return malloc(n);
}

inline void iso_block_free(IsoField *f) {
    if (!f) return;
#ifndef ISO_NO_POOL
    IsoBlockCache &c = t_isoBlocks;
    if (iso_block_cacheable(f) && c.count < kIsoCachedBlocks && !c.closed) {
        if (!c.reaper) iso_block_reaper();
        c.slot[c.count++] = f;
        return;
    }
#endif
    free(f);
}

// A fresh value of length bytes for field number (0 to 129), zero-terminated; it replaces the old
// value, the bitmap left as it is. Returns its bytes for the caller to fill, or nullptr (no memory).
inline unsigned char *iso_new_block(IsoMessage *message, unsigned number, int length) {
    // The pair and its value live in one block, owned by the message.
    IsoField *f = static_cast<IsoField *>(iso_block_alloc(sizeof(IsoField) + static_cast<size_t>(length) + 1));
    if (!f) return nullptr;
    unsigned char *data = reinterpret_cast<unsigned char *>(f + 1);
    f->data = data;
    f->len = length;
    data[length] = 0;
    iso_block_free(message->fields[number]);
    message->fields[number] = f;
    message->heldSlots[number >> 5] |= 1u << (number & 31);
    if (static_cast<int>(number) > message->highestField) message->highestField = static_cast<int>(number);
    return data;
}

// The same with the field's bitmap bit set; nullptr also for a number out of range.
inline unsigned char *iso_new_value(IsoMessage *message, int number, int length) {
    if (static_cast<unsigned>(number) >= ISO_FIELD_SLOTS) return nullptr;
    unsigned char *data = iso_new_block(message, static_cast<unsigned>(number), length);
    unsigned bit = static_cast<unsigned>(number) - 1;  // bitmap bits for fields 1 to 128
    if (data && bit < 128) message->bitmap[bit >> 3] |= static_cast<unsigned char>(0x80u >> (bit & 7));
    return data;
}

// Clears the bitmap bit of field number (1 to 128); the value stays held.
inline void iso_clear_bit(IsoMessage *message, int number) {
    unsigned bit = static_cast<unsigned>(number) - 1;
    if (bit < 128) message->bitmap[bit >> 3] &= static_cast<unsigned char>(~(0x80u >> (bit & 7)));
}

// Copies and fills of the few bytes that most fields hold, without a library call for 16 or fewer.

// n from sizeof(W) to 2 * sizeof(W) bytes: the first and the last word, overlapping.
template <class W>
inline void copy_ends(unsigned char *d, const unsigned char *s, int n) {
    W a, b;
    memcpy(&a, s, sizeof a);
    memcpy(&b, s + n - static_cast<int>(sizeof b), sizeof b);
    memcpy(d, &a, sizeof a);
    memcpy(d + n - static_cast<int>(sizeof b), &b, sizeof b);
}

// n from 0 to 16 bytes, without a loop or a library call.
inline void copy_upto16(unsigned char *d, const unsigned char *s, int n) {
    if (n >= 8) {
        copy_ends<uint64_t>(d, s, n);
    } else if (n >= 4) {
        copy_ends<uint32_t>(d, s, n);
    } else if (n >= 2) {
        copy_ends<uint16_t>(d, s, n);
    } else if (n == 1) {
        d[0] = s[0];
    }
}

inline void copy_bytes(unsigned char *d, const unsigned char *s, int n) {
    if (n > 16) {
        memcpy(d, s, static_cast<size_t>(n));
    } else {
        copy_upto16(d, s, n);
    }
}

inline void fill_bytes(unsigned char *d, unsigned char c, int n) {
    if (n > 16) {
        memset(d, c, static_cast<size_t>(n));
    } else if (n >= 8) {
        uint64_t a = 0x0101010101010101ull * c;
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &a, 8);
    } else {
        for (int i = 0; i < n; ++i) d[i] = c;
    }
}
