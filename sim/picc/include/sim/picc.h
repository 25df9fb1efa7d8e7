// The simulated contactless reader: the region of the hub's shared page that libkorva's reader
// calls read, and the verbs of hub module "picc".
//
//   simctl picc put SCRIPT   a scripted card enters the field (a second put: two cards)
//   simctl picc remove       every card leaves the field
//   simctl picc dump         the cards: type, UID, state, and a MIFARE card's 64 blocks in hex
//   simctl picc log          every poll, selection, APDU and block operation that reached the
//                            hub, in hex ("log clear" empties it)
//
// With no card in the field libkorva answers the polls, the type B request and the carrier
// reset from the region alone (no socket round trip: the idle screen polls every 20 ms).
// Everything else goes to the hub as "picc op ..." requests (see picc_module.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

constexpr char kPiccRegion[] = "picc";

struct PiccShm {
    std::atomic<uint32_t> cards;        // cards in the field
    std::atomic<uint32_t> reserved;
};

}  // namespace sim
