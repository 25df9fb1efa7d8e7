/* The daemon's own operating-system calls: the signature device, the power manager's reboot and
 * broadcast, the screen backlight and size, the power-supply readings and the pid-file lock.
 *
 * OsReboot, OsPowerOff and OsScrBrightness share their names with the OS-service library's calls; the
 * daemon's copies are hidden (not exported from the program), so in a program that also loads
 * libkorva neither set interposes the other: the program's code binds to these, the library's
 * own code to its own. Do not include korva.h and this header in one file. */
#ifndef OS_OS_CALLS_H
#define OS_OS_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

#define OS_HIDDEN __attribute__((visibility("hidden")))

/* 0 signed; -1003 no path, a path longer than 256 characters, key class above 3, or the
 * request failed; -1019 no such file; -1007 access to the device refused; -1005 the device could
 * not be opened; -2204 the signature does not verify. */
int OsVerifySign(const char *path, int key_class);
/* The same against a detached 284-byte block (-1003 without one). */
int OsVerifySignExternal(const char *path, const void *trailer, int key_class);

/* Does not return when the power manager accepts; -2207 (status 13), -1005 (status 16), the
 * status for any other non-zero one, -1014 when the service cannot be reached. */
OS_HIDDEN int OsReboot(void);
/* Asks the system to power off; does not return when it is accepted, else the refusal code. */
OS_HIDDEN int OsPowerOff(void);
/* 0, -1 when the previous broadcast was less than 120 s of boot time ago, else as OsReboot. */
int broadcast_by_pm(void);

/* Level 0 to 10; above 10 does nothing. */
OS_HIDDEN void OsScrBrightness(int level);
/* The panel size after rotation; nothing unless both outputs are given. */
void screen_size_rotated(int *width, int *height);

/* 1 mains adapter, 4 wireless charger, 2 USB power, 3 battery only. */
int power_supply_source(void);
int OsGetPowerSupplyType(void);
/* 0..4 level, 5 charging, 6 full, 7 discharging, -1015 a file is missing, -1009 at or above
 * the maximum voltage. */
int battery_level_read(void);
/* The file's first line (at most 63 characters) into buf (64 bytes); buf is left as it was when
 * the file cannot be opened. */
void read_first_line(const char *path, char *buf);

/* 0, or -1 when another process holds the lock (non-blocking write lock on the whole file). */
int lock_pid_file(int fd);
int iLockFile(int fd);

#ifdef __cplusplus
}
#endif

#endif
