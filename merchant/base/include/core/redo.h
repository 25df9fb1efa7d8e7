/* Side file of planned in-place writes ("<name>.redo"), which makes an overwrite of a ring or
 * circular file all-or-nothing.
 *
 * Before a writer overwrites bytes that a reader may already rely on, it lists the writes
 * (offset and bytes each) in "<name>.redo" with a CRC-32, syncs it, applies the writes in place,
 * syncs the file and deletes the side file. Every open of such a file first replays a complete
 * side file (the writes are idempotent) and discards an incomplete one. Formats of the data
 * files themselves do not change.
 *
 * Costs three syncs: the side file, its directory entry, the data file. The deletion of the
 * side file reaches the disk with the next directory sync (the next side file's) or through
 * Redo_Settle, before the file is changed any other way. */
#ifndef MERCHANT_CORE_REDO_H
#define MERCHANT_CORE_REDO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RedoPart {
    uint32_t offset;
    const void *data;
    uint32_t len;
} RedoPart;

/* Writes the parts into the open file fd of `name` through the side file. 0 done; -1 nothing
 * was changed (the side file could not be written); -2 the in-place writes failed after the
 * side file was stored (the next open of the file completes them). */
int Redo_Write(const char *name, int fd, const RedoPart *parts, int count);

/* Makes the deletion of name's last side file durable (a directory sync) when it is not yet.
 * Writers call it before any change of the file that does not go through a side file, so that
 * a side file brought back by a power cut can never replay over newer contents. */
void Redo_Settle(const char *name);

/* Replays "<name>.redo" into fd when it is complete, and deletes it either way. 0 when there
 * was nothing to do or the replay is done, -1 when the side file could not be read or applied
 * (it is then kept). */
int Redo_Replay(const char *name, int fd);

/* The same for a file that is not open: opens it when a side file exists. A side file whose
 * data file is gone is deleted. */
int Redo_ReplayFile(const char *name);

/* Deletes a data file and its side file: Vqremove's result for the data file. */
int Redo_RemoveFile(const char *name);

#ifdef __cplusplus
}
#endif

#endif
