/* Test hook of the data-file layer: crash injection.
 *
 * Only test programs include this header. Once armed with k > 0, the layer counts its mutating
 * file calls (open for writing, write, fsync, truncate, rename, unlink) and the process kills itself with
 * SIGKILL right after the k-th one returns. k = 0 disarms it. Unarmed, the cost is one relaxed
 * atomic load per mutating call. */
#ifndef MERCHANT_DEVICE_VQFILE_TESTHOOK_H
#define MERCHANT_DEVICE_VQFILE_TESTHOOK_H

#ifdef __cplusplus
extern "C" {
#endif

void VqTestHook_KillAfter(unsigned k);
/* Mutating calls counted since the hook was last armed. */
unsigned VqTestHook_Count(void);
/* on != 0: the syncs of the layer (file and directory) return at once, for fuzz targets that
 * run thousands of file updates a second and test no durability. 0 restores them. */
void VqTestHook_SkipSync(int on);

#ifdef __cplusplus
}
#endif

#endif
