/* How the simulated terminal serves the smart-card reader's devices: each device node is a Unix
 * stream socket of the reader process, and every driver request is one frame on the connection.
 *   request: u32 op, u32 arg, u32 len, then len bytes      (little-endian)
 *   answer:  i32 result, u32 len, then len bytes
 * op 1 ioctl (arg = request; payload: the IccParams written; answer payload: the IccParams read,
 *        or a 32-bit presence answer), 2 read (arg = count; answer payload: the bytes),
 *        3 write (payload: the bytes), 4 notices (arg = signal, payload: the owner's 32-bit pid).
 * A result below 0 is the negated driver error number. */
#ifndef OS_ICC_WIRE_H
#define OS_ICC_WIRE_H

#include <stdint.h>

#define ICC_WIRE_IOCTL 1u
#define ICC_WIRE_READ 2u
#define ICC_WIRE_WRITE 3u
#define ICC_WIRE_NOTIFY 4u
#define ICC_WIRE_MAX 4096u

#endif
