// The reader driver inside the test process: the smart-card layer's driver access goes straight
// to a simicc::Reader, with no reader process and no sockets. The simulated time the card's
// silences cost is added up in waited_ns().
#pragma once

#include <atomic>
#include <string>

#include "simicc/reader.h"

namespace simicc {

class InProcessReader {
public:
    InProcessReader();   // installs itself as the smart-card layer's driver
    ~InProcessReader();  // closes the slots and restores the built-in driver
    Reader &reader() { return reader_; }
    // Inserts a script; fails the current test on a script error.
    void insert(int slot, const std::string &script);
    std::string transcript(int slot, bool clear = true) { return reader_.transcript(index(slot), clear); }
    int64_t waited_ns() const { return waited_; }
    static int index(int slot) { return slot == 0 ? 0 : slot - 1; }
    int signals() const { return signals_; }

private:
    Reader reader_;
    std::atomic<int64_t> waited_{0};
    std::atomic<int> signals_{0};
};

}  // namespace simicc
