/* Data-file access wrappers of the merchant application.
 *
 * Every file the application keeps is reached through these calls. Bare names ("F2.DAT") and
 * relative paths ("./data/x") resolve against the working directory; absolute platform paths
 * go through the terminal-root mapping. Each call is one or two system calls; the result of the
 * system call is handed back unchanged (negative on failure). Descriptors belong to the caller.
 *
 * Files created by this layer get mode 0600 whatever the umask: they hold the working keys, the
 * merchant password and the Wi-Fi keys.
 *
 * Whole-file replacement (VqReplaceFile, VqReplaceFileHead) is crash-safe: the new contents go
 * to "<name>.tmp" in the same directory, which is synced and renamed over the target, and the
 * directory is synced. A power cut leaves either the old or the new contents, never a torn or
 * missing file. Every writer that replaces a data file's contents must use them. */
#ifndef MERCHANT_DEVICE_VQFILE_H
#define MERCHANT_DEVICE_VQFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the path buffer that Vqgetpath fills. */
#define VQ_PATH_SIZE 256

/* Open modes of Vqopen (only the low 8 bits of the mode count). No mode truncates. */
#define VQ_MODE_RW 2          /* read and write; the file must exist */
#define VQ_MODE_RW_CREATE 102 /* read and write; created (mode 0600) when missing */
#define VQ_MODE_B 'B'         /* the same as 102 */

/* Builds the full path of a data file into out (VQ_PATH_SIZE bytes): a name containing '/'
 * anywhere is copied unchanged, any other becomes "/data/<name>". Returns 1 when name or out is
 * absent or the result does not fit (out is then left untouched), else 0. */
int Vqgetpath(const char *name, char *out);

int Vqopen(const char *name, int mode);
int Vqseek(int fd, int32_t offset, int origin); /* origin 0 start, 1 current, 2 end */
int Vqread(int fd, void *buf, uint32_t count);
int Vqwrite(int fd, const void *data, uint32_t count);
/* Reads at an offset without moving the file position: the bytes read, or -1. */
int Vqpread(int fd, void *buf, uint32_t count, uint32_t offset);
int Vqclose(int fd);
int Vqremove(const char *name); /* 0, or -1 when nothing was deleted; also drops "<name>.tmp" */
int Vqrename(const char *oldname, const char *newname);
int Vqfexist(const char *name); /* 0 when the file exists and is readable, else -1 */
/* Flushes the file's data (and the metadata needed to read it back) to the medium: 0 or -1. */
int Vqfdatasync(int fd);
/* Cuts or extends the file to len bytes: 0 or -1. */
int Vqftruncate(int fd, uint32_t len);
/* Flushes the directory that holds the named file, so that a creation, rename or deletion of a
 * name in it survives a power cut: 0 or -1. */
int VqSyncDirOf(const char *name);
/* Size of the file at path (unchanged); 0 when it cannot be examined. */
uint32_t VqGetfilesize(const char *path);
/* Size of the file at Vqgetpath(name); 0 when it cannot be examined. Vqfsize is the same. */
uint32_t Vqfilesize(const char *name);
uint32_t Vqfsize(const char *name);

/* Crash-safe replacement of a whole file by len bytes of data. Leaves exactly those bytes.
 * Returns 0 when done, -1 on failure (the old contents then stay). */
int VqReplaceFile(const char *name, const void *data, uint32_t len);
/* The same, but whatever the old file held beyond len bytes is kept after the new bytes (the
 * effect of an in-place write at offset 0 that does not truncate). */
int VqReplaceFileHead(const char *name, const void *data, uint32_t len);

/* The system file (F29.DAT while the start-up loader reads it); -1 when none is held. */
extern int32_t _Fstat;
/* Writes 772 bytes of data at offset 0 of _Fstat: -1000 without a system file, -2000 without
 * data, else the result of the write. */
int SysFile_Persist(const void *data);
/* Closes the system file: 0 when none is held, else the result of closing; _Fstat := -1. */
int SysFile_Close(void);

#ifdef __cplusplus
}
#endif

#endif
