/*
 * Declares a GPL-compatible licence, which lets the module use GPL-only kernel symbols.
 */
#include <linux/module.h>
MODULE_LICENSE("Dual BSD/GPL");
