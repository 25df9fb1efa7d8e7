/* Test hooks of the data-file layer: crash and storage-failure injection.
 *
 * Only test programs include this header. Once armed with k > 0, the layer counts its mutating
 * file calls (open for writing, write, fsync, truncate, rename, unlink) and the process kills itself with
 * SIGKILL right after the k-th one returns. k = 0 disarms it. Unarmed, the cost is one relaxed
 * atomic load per mutating call.
 *
 * The write-failure hook makes mutating calls fail with ENOSPC, as a full or failing flash does:
 * every mutating call on one named file (compared by its last path component, so "F35.DAT" also
 * names its replace's "F35.DAT.tmp"), or every mutating call from the k-th on (counted as above,
 * since the hook was armed). A failed call does nothing to the file. */
#ifndef MERCHANT_DEVICE_VQFILE_TESTHOOK_H
#define MERCHANT_DEVICE_VQFILE_TESTHOOK_H

#ifdef __cplusplus
extern "C" {
#endif

void VqTestHook_KillAfter(unsigned k);
/* Every mutating call on the file of that last path component fails; null or "" disarms. */
void VqTestHook_FailFile(const char *name);
/* Every mutating call from the k-th on fails (k > 0); 0 disarms. */
void VqTestHook_FailFrom(unsigned k);
/* Arms the hooks from the environment of a test driver: PREFIX_KILL_AFTER=k (kill after the
 * k-th call), PREFIX_FAIL_FILE=NAME (fail every call on NAME), PREFIX_FAIL_FROM=k (fail every
 * call from the k-th on); absent or empty ones leave their hook alone. */
void VqTestHook_ArmFromEnv(const char *prefix);
/* Mutating calls counted since the hook was last armed. */
unsigned VqTestHook_Count(void);
/* on != 0: the syncs of the layer (file and directory) return at once, for fuzz targets that
 * run thousands of file updates a second and test no durability. 0 restores them. */
void VqTestHook_SkipSync(int on);

#ifdef __cplusplus
}
#endif

#endif
