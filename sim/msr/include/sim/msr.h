// The simulated magnetic-stripe reader: the region of the hub's shared page that the reader's
// swipe query polls, and the verbs of hub module "msr".
//
//   simctl msr swipe [tN=TEXT] [tNhex=HEX] [tNstatus=S] [tNlen=L] ...   N = 1, 2, 3
//       a card is swiped; a track given no text and no status is not read (status 1); tNlen
//       announces another length than the data's (the reader copies at most 256 bytes)
//   simctl msr take      the waiting swipe as three lines "status length hex", consumed
//   simctl msr reset     drops a waiting swipe
//   simctl msr openfail N   the next N opens fail (-1005)
//   simctl msr open      what the reader's open answers (0 or -1005), used by OsMsrOpen
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

constexpr char kMsrRegion[] = "msr";

struct MsrShm {
    std::atomic<uint32_t> pending;    // 1 while an unread swipe waits
    std::atomic<uint32_t> open_fail;  // opens still to fail
    std::atomic<uint32_t> swipes;     // swipes so far
};

}  // namespace sim
