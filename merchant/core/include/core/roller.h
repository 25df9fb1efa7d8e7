/* Ring files: a 2-byte little-endian count of records ever written, then fixed slots that fill in
 * order and are then overwritten from the oldest. Up to ROLLER_HANDLES rings are open at once.
 *
 * The record size and the maximum are not stored: every user of a file passes the same size to
 * every call and the same maximum to the open ("F36V2.DAT" always gets 2,000).
 *
 * Safe against a stop at any point: an append into a free slot writes and syncs the record
 * before the count; anything that overwrites a stored record (an append to a full ring,
 * Roller_Write_2, Roller_Update_row) goes through the side file of core/redo.h, which every open
 * replays. The handle table is guarded by one lock; handles on the same file share one count
 * (each keeps its own cursor). */
#ifndef MERCHANT_CORE_ROLLER_H
#define MERCHANT_CORE_ROLLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROLLER_HANDLES 50
#define ROLLER_JOURNAL_NAME "F36V2.DAT"
#define ROLLER_JOURNAL_MAX 2000

/* The handle table (read them only through the calls below while other threads run). */
extern int32_t RollerHandles[ROLLER_HANDLES]; /* descriptor, -1 free */
extern int32_t RollerMaxLen[ROLLER_HANDLES];  /* number of slots */
extern int32_t RollerLens[ROLLER_HANDLES];    /* count of records ever written (folded) */
extern int32_t RollerIndexes[ROLLER_HANDLES]; /* cursor: the slot the next read reads */
extern int32_t RollerFId[ROLLER_HANDLES];     /* slot at which the current walk began */
extern int32_t RollerCheck[ROLLER_HANDLES];   /* 0 before the first read of a walk, 255 after */

void Roller_Init(void);
/* Handle 0-49; -1 when all handles are in use, the file cannot be opened or maximum < 1. */
int Roller_Open(const char *name, int maximum);
/* The close's result; -1 for a free handle. */
int Roller_Close(int h);
/* Appends: 0; -7000 free handle; -1001 positioning failed; -6001 write failed (nothing counted). */
int Roller_Write(int h, const void *rec, int size);
/* Rewrites the newest record: 0; -1 free handle or empty ring; -6001 write failed. */
int Roller_Write_2(int h, const void *rec, int size, int unused);
/* As Roller_Write without its error codes (0, or -1). */
int Roller_Write_NoneINC(int h, const void *rec, int size);
/* Rewrites the record in the cursor's slot: 0; -1 free handle; -6001 write failed. */
int Roller_Update_row(int h, const void *rec, int size);
/* Stores the count: 0, -1 free handle or failure. */
int Roller_WriteLen(int h);
int Roller_First(int h);
int Roller_Last(int h);
/* 0 a record was read; 255 end of the walk, free handle or no record in the slot. */
int Roller_Read(int h, void *buf, int size);
/* As Roller_Read, without the copy: the record in the handle's read-ahead, valid until the next
 * read, write or close on that handle (nullptr where Roller_Read gives 255). For walks that only
 * look at most records. */
const void *Roller_ReadView(int h, int size);
int Roller_Read_Forward(int h, void *buf, int size);
int Roller_Read_NoInc(int h, void *buf, int size);
/* Reads the record in slot (as Roller_GetCurrentIndex gave it before its read in a walk) without
 * moving the cursor or ending the walk: 0, or 255 for a free handle or no record in the slot. */
int Roller_ReadSlot(int h, int slot, void *buf, int size);
void Roller_IncIndex(int h);
void Roller_IncIndex_Plus(int h);
/* Records held: min(count, maximum); 0 for a free handle. */
int Roller_Count(int h);
int Roller_GetCurrentIndex(int h);
/* Empties the ring on disk at once: 0 (-1 free handle or failure). */
int Roller_Remove(int h);
/* Empties the ring in memory; the file is cut when the handle is closed. */
int Roller_Remove_Last(int h);

/* ---- for the start-up migrations only ---- */
/* Builds a ring that nobody else reads yet: no per-write syncs and no side file; the close
 * syncs the whole file. */
int Roller_SetBulk(int h);

#ifdef __cplusplus
}
#endif

#endif
