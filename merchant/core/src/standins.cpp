// Stand-ins for the data-file manager and the terminal configuration, used until their own code
// joins this library; delete this file then.
#include <fcntl.h>
#include <unistd.h>

#include "mcore/filemng.h"
#include "mcore/termconfig.h"

namespace {
char g_trans_serial[7] = "000001";
}

TerminalConfig *_TermConfig = nullptr;
char *_TransSerial = g_trans_serial;

int fileMng_UpdateTrnSerial(const char *record) {
    int fd = open("F3.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    ssize_t n = pwrite(fd, record, 7, 0);
    int ok = n == 7;
    if (close(fd) != 0) ok = 0;
    return ok;
}
