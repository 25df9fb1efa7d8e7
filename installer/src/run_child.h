// Steps that run as another user run in a forked child that the parent waits for.
#pragma once

#include <sys/types.h>

#include <functional>

/* Runs fn in a child with the group and user given (set in that order; a failure prints
 * "Permission denied\n" and ends the child with denied_status) and the file-creation mask.
 * Returns 0 when the child ended normally with 0; otherwise prints "<tag>: child quit (%d)\n" with
 * the raw wait status and returns the child's exit code, or 1 for a child ended by a signal.
 * A failed fork gives 1. */
int run_child(const char *tag, uid_t uid, gid_t gid, mode_t mask, const std::function<int()> &fn,
              int denied_status = 1);
