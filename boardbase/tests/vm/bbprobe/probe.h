/*
 * Declares the dump routine that probe.c calls for its dump command.
 */
#ifndef BBPROBE_H
#define BBPROBE_H
void bbprobe_dump(void);
#endif
