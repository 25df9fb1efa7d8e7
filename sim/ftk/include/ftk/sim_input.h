/* Input records of the terminal's input nodes ("/dev/keypad", "/dev/tp", ...): the native
 * struct input_event (16 bytes on 32-bit ARM, 24 on x86-64), one typedef for all code. */
#ifndef FTK_SIM_INPUT_H
#define FTK_SIM_INPUT_H

#include <linux/input.h>

typedef struct input_event FtkInputRecord;

/* The nodes the simulator's hub serves (sequenced-packet sockets; every record written by any
 * writer reaches every reader of the same node). NULL-terminated. */
#ifdef __cplusplus
extern "C"
#endif
    const char *const ftk_sim_input_nodes[];

#endif
