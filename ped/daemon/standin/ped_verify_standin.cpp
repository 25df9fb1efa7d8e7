// Stand-in for the signature check on the simulated terminal: verdicts come from the hub's table
// ("simctl verify set PATH KIND RESULT"); a missing file gives -1019. Replaced by the platform's
// signature-device client when it arrives.
#include "ped_verify_standin.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "sim/protocol.h"
#include "syscore/termroot.h"

extern "C" int OsVerifySign(const char *path, int key_kind) {
    int r;
    if (!path || !path[0] || key_kind < 0 || key_kind > 3) {
        r = -1003;
    } else if (access(term::map_path(path).c_str(), F_OK) != 0) {
        r = -1019;
    } else {
        std::string body;
        r = sim::hub_request({"verify", "get", path, std::to_string(key_kind)}, &body) == 0
                ? atoi(body.c_str())
                : -1005;
    }
    sim::calllog("OsVerifySign", r, "%s, %d", path ? path : "(null)", key_kind);
    return r;
}
