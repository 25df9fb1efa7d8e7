// Who may ask corehostd's services for what: one table of (service, code) rows, asked by every
// handler before it acts.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace corehost {

// Applications run from this uid up; system programs below it.
constexpr uid_t kFirstAppUid = 1000;

enum class Service { Vold, Autostartup, Multi, Pm, Record, RecordObject };

enum class Who {
    Anyone,  // every caller
    System,  // euid below kFirstAppUid
    Client,  // the connected client's euid, or a system program
};

// The row of (service, code); word is the request's first word where it picks the row (pm code 3:
// the sleep level). Codes without a row of their own are open: their handler answers them.
Who access_rule(Service service, uint32_t code, int32_t word = 0);

// Whether euid passes the row. client_euid: the euid of the service's connected client (Client
// rows); a negative value: no client.
bool access_allowed(Service service, uint32_t code, uid_t euid, int32_t word = 0,
                    int64_t client_euid = -1);

}  // namespace corehost
