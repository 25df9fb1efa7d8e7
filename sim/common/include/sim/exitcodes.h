/* Exit statuses with which a program of the simulated terminal ends when the platform accepts a
 * power-off or a reboot: the process goes down as it would on the terminal, and the PC is
 * untouched. */
#ifndef SIM_EXITCODES_H
#define SIM_EXITCODES_H

#define SIM_EXIT_POWEROFF 118
#define SIM_EXIT_REBOOT 119
/* The power failed at a flash step chosen with "simctl mtd cut" (the step is not done). */
#define SIM_EXIT_POWERCUT 117

#endif
