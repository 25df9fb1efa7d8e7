// The simulated network: the region of the hub's shared page that the sockets seam reads on
// every connect, bind, send and receive, and the verbs of hub module "net".
//
//   simctl net cable on|off                   the Ethernet cable ("eth0" flags 1|64, or down)
//   simctl net map ADDR:PORT 127.0.0.1:PORT   a host address a connect is sent to on loopback
//   simctl net unmap ADDR:PORT
//   simctl net port PORT                      the loopback port a bind on PORT really got
//   simctl net dhcp IFACE [after MS] lease IP MASK GW | never | state CODE | startfail CODE
//                                             (a state of 0 or more leaves the lease's addresses;
//                                             default: 192.168.1.50/255.255.255.0, 192.168.1.1
//                                             after 1 s)
//   simctl net host NAME ADDR                 an entry of the hosts table (loopback addresses)
//   simctl net ping ADDR up|down              the ping table (loopback up, others down)
//   simctl net iface IFACE                    the interface's address, mask, gateway, DNS
//   simctl net route                          the default link
//   simctl net arp                            the neighbour table
//
// Nothing here touches the PC's interfaces, routes or resolver: the addresses live in the hub;
// a connect reaches only loopback (a mapped address, or loopback itself) and a bind is always on
// 127.0.0.1, on a port of its own recorded per terminal root.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

constexpr char kNetRegion[] = "net";
constexpr int kNetMaps = 32;

// map[i]: host address (network order as a number, 32 bits) << 32 | port << 16 | loopback port;
// bound[i]: asked port << 16 | port really bound; 0 is an empty entry.
struct NetShm {
    std::atomic<uint32_t> cable_off;  // 1: the Ethernet cable is pulled
    std::atomic<uint32_t> pad;
    std::atomic<uint64_t> map[kNetMaps];
    std::atomic<uint64_t> bound[kNetMaps];
};

}  // namespace sim
