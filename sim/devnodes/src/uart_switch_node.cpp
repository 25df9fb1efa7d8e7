// "/dev/ttyuart3": the switch that selects which connector the shared UART drives. Its one
// request takes (setting << 16) | value: setting 101 selects the connector (1, or 0 for
// connector 3), setting 102 is given 0. The serial hub module keeps the current connector.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "syscore/devio.h"

#define UART3_SWITCH_IOCTL 0x40047601u
static_assert(UART3_SWITCH_IOCTL == _IOW('v', 1, int), "UART switch request number");

namespace {

int match(const char *path) { return strcmp(path, "/dev/ttyuart3") == 0; }

int node_open(const char *, const char *mapped, int, void **state) {
    *state = nullptr;
    return open(mapped, O_RDONLY | O_CLOEXEC);  // the node exists while the hub provides it
}

int node_ioctl(int, void *, unsigned long request, void *arg) {
    if (request != UART3_SWITCH_IOCTL) {
        errno = ENOTTY;
        return -1;
    }
    unsigned long v = reinterpret_cast<unsigned long>(arg);
    int setting = static_cast<int>((v >> 16) & 0xFFFF), value = static_cast<int>(v & 0xFFFF);
    sim::calllog("uart3_switch", 0, "%d,%d", setting, value);
    sim::hub_request({"serial", "uart3", std::to_string(setting), std::to_string(value)});
    return 0;
}

const devio_ops kOps = {"uart3", match, node_open, nullptr, nullptr, nullptr, nullptr, node_ioctl,
                         nullptr};

}  // namespace

extern const devio_ops *const kSimUartSwitchOps = &kOps;
