/* Fixed-width types shared by the kernel build and the user-space build of the board logic. */
#ifndef BB_TYPES_H
#define BB_TYPES_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
#else
#include <stddef.h>
#include <stdint.h>
typedef int32_t s32;
typedef uint32_t u32;
typedef uint16_t u16;
typedef uint8_t u8;
typedef int64_t s64;
#endif

#endif
