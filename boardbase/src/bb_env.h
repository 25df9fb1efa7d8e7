/* Everything the board logic needs from its surroundings. The kernel glue implements it over
 * kernel calls; the unit tests implement it over a fake clock and fake lines. */
#ifndef BB_ENV_H
#define BB_ENV_H

#include "bb_types.h"
#include "../include/board_soc.h"

#define BB_LOG_ERR  3
#define BB_LOG_INFO 6

/* GPIO lines (integer numbering). */
void bb_gpio_set(int gpio, int value);
int bb_gpio_get(int gpio);
void bb_gpio_output(int gpio, int value);

/* The modem CTS interrupt on GPIO 89, requested and released under the modem lock (a sleeping
 * lock: requesting and releasing an interrupt may sleep). */
int bb_cts_request(void);
void bb_cts_free(void);
void bb_modem_lock(void);
void bb_modem_unlock(void);

/* Time. */
void bb_msleep(unsigned int ms);
void bb_mdelay(unsigned int ms);                        /* busy wait */
void bb_udelay(unsigned int us);                        /* busy wait */
void bb_usleep_range(unsigned int min_us, unsigned int max_us);
s64 bb_mono_seconds(void);                              /* seconds since boot, suspend included */

/* Reads at most size bytes of a short (sysfs) file into buf: the count, or < 0 when it cannot
 * be opened. */
int bb_read_file(const char *path, char *buf, int size);

/* Read-modify-write of a 32-bit register by physical address: (v & ~clear) | set. */
void bb_reg_rmw(u32 phys, u32 clear, u32 set);

void bb_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Local interrupts off and back. */
unsigned long bb_irq_save(void);
void bb_irq_restore(unsigned long flags);

/* The lock of the wake-up registry (a spinlock in the kernel). */
unsigned long bb_wake_lock(void);
void bb_wake_unlock(unsigned long flags);

/* One sleeping lock per cellular model; the power-on work item of a model. */
void bb_model_lock(int model);
void bb_model_unlock(int model);
void bb_work_schedule(int model);

#endif
