// A serial port over the POSIX terminal interface: one object per port with its device path and
// its line settings as small indexes; every operation returns one of the codes below.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SERIAL_OK = 0,
    SERIAL_ERR_UNKNOWN = 1,
    SERIAL_ERR_OPEN = 2,
    SERIAL_ERR_CLOSE = 3,
    SERIAL_ERR_FLUSH = 4,
    SERIAL_ERR_SETTINGS = 5,
    SERIAL_ERR_READ = 6,
    SERIAL_ERR_WRITE = 7,
    SERIAL_ERR_SELECT = 8,
    SERIAL_ERR_TIMEOUT = 9,
    SERIAL_ERR_IOCTL = 10,
    SERIAL_ERR_CLOSED = 11,
};

// Baud indexes 0-9: 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 460800.
enum { SERIAL_BAUD_9600 = 4, SERIAL_BAUD_19200 = 5, SERIAL_BAUD_115200 = 8 };

typedef struct serial_port serial_port;

serial_port *serial_new(void);
void serial_set_device(serial_port *p, const char *path);
int serial_open(serial_port *p);
int serial_set_baud(serial_port *p, int index);
int serial_set_data_bits(serial_port *p, int index);   // 0-3: 5-8 bits
int serial_set_parity(serial_port *p, int index);      // 0 none, 1 odd, 2 even
int serial_set_stop_bits(serial_port *p, int index);   // 0 one, 1 two
int serial_set_flow_control(serial_port *p, int index);  // 0 off, 1 hardware, 2 xon/xoff
int serial_set_dtr(serial_port *p, int on);
int serial_set_rts(serial_port *p, int on);
int serial_bytes_available(serial_port *p, int *count);
void serial_drain(serial_port *p);
int serial_read(serial_port *p, void *buf, int size, int *count);
int serial_read_wait(serial_port *p, void *buf, int size, int *count, int ms);
int serial_read_timeout(serial_port *p, void *buf, int size, int *count, int ms);
int serial_write(serial_port *p, const void *bytes, int count, int *written);
int serial_write_timeout(serial_port *p, const void *bytes, int count, int *written, int ms);
int serial_flush(serial_port *p);
int serial_close(serial_port *p);
void serial_free(serial_port *p);

int serial_fd(const serial_port *p);
int serial_get_baud(const serial_port *p);
int serial_get_data_bits(const serial_port *p);
int serial_get_stop_bits(const serial_port *p);
int serial_get_flow_control(const serial_port *p);
int serial_get_parity(const serial_port *p);
int serial_is_open(const serial_port *p);
int serial_get_dtr(const serial_port *p);
int serial_get_rts(const serial_port *p);

const char *serial_error_text(int code);
const char *serial_baud_name(int index);
const char *serial_data_bits_name(int index);
const char *serial_parity_name(int index);
const char *serial_stop_bits_name(int index);
const char *serial_flow_control_name(int index);
const char *serial_line_name(int state);  // DTR and RTS: "off", "on"
// "device: ..., baud: ..., ..." in a buffer of the module (overwritten by each call).
const char *serial_describe(const serial_port *p);

#ifdef __cplusplus
}
#endif
