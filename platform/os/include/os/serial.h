/* Serial ports: the line attributes parsed from texts such as "115200,8,n,1". The port calls
 * themselves (OsPortOpen, ...) are declared in korva.h. */
#ifndef OS_SERIAL_H
#define OS_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SerialAttr {
    int baud;      /* 115200, 57600, 38400, 19200, 9600, 4800, 2400 or 1200 */
    int data_bits; /* 7 or 8 */
    char parity;   /* 'n', 'e' or 'o' */
    int stop_bits; /* 1 or 2 */
} SerialAttr;

/* 0, or -1003 for a text that is not exactly four valid comma-separated fields. */
int serial_parse_attr(const char *text, SerialAttr *out);

/* Tests only: the descriptor of an open port, or -1. */
int serial_port_fd(int port);

#ifdef __cplusplus
}
#endif

#endif
