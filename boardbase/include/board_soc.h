/* Functions of the board's own kernel that boardbase calls. */
#ifndef BOARD_SOC_H
#define BOARD_SOC_H

#ifdef __KERNEL__
#include <linux/interrupt.h>
#else
typedef int irqreturn_t;
#endif

/* Direction argument of reg_gpio_set_pin. */
#define BB_GPIO_DIR_IN  0
#define BB_GPIO_DIR_OUT 1

int get_cpuid_type(void);
void neon_enable(void);
int iproc_pm_wakeup_src_detect(int *src);
int scan_adc_latest(int channel);
int reg_gpio_set_pin(int pin, int dir, int value);
irqreturn_t mdm_cts_interrupt(int irq, void *dev_id);
const char *drovak_cfg_get(const char *key, const char *def);
void audio_pll_chan_set_on(int ch, int arg);
void audio_pll_chan_set_off(int ch);

#endif
