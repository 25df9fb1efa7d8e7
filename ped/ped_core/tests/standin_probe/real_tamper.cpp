// A program that brings a real vAttackTrigger and links the tamper stand-in too: its link must
// fail (the stand-in library is linked whole), never pick one of the two silently.
#include "ped_core/ped_neighbours.h"

extern "C" int vAttackTrigger(int, int) { return 0; }

int main() { return vAttackTrigger(0, 0); }
