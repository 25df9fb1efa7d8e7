// The simulated thermal printer: the region of the hub's shared page that libkorva's printer
// calls read, and the verbs of hub module "printer".
//
//   simctl printer paper out|in     paper out: OsPrnCheck and OsPrnStart give -3702
//   simctl printer status CODE      OsPrnCheck gives CODE (0: ready; -1024 low battery, ...)
//   simctl printer pages            the printed pages, one file name a line
//   simctl printer page N           the path of page N (1 is the first)
//   simctl printer log              the print log
//   simctl printer fail-at N CODE [for K]
//                                   from the N-th page print after this command on, page prints
//                                   print nothing and give CODE, and printer checks answer CODE,
//                                   until K checks (default 1) have answered; then the printer is
//                                   ready again. "printer fail-at off" forgets it.
//   simctl printer hold on|off      on: each page print waits (at most two minutes of real time)
//                                   until "hold off", so that a test sees the screen shown while
//                                   a receipt prints
//
// While a fail-at is armed the printing process asks the hub at each page print and printer
// check ("printer page-start", "printer page-check": the code to give, 0 when ready).
//
// The pages themselves are written by the printing process: "<root>/sim/printer/page-NNNN.png"
// (8-bit grey, 464 dots wide: the 384 printed dots between white margins of 40) and one line
// each in "<root>/sim/printer/print.log".
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

constexpr char kPrinterRegion[] = "printer";

struct PrinterShm {
    std::atomic<int32_t> status;     // what OsPrnCheck answers while open (0 ready)
    std::atomic<uint32_t> paper_out; // 1: OsPrnStart prints nothing and gives -3702
    std::atomic<uint32_t> fail_armed; // 1 while a "printer fail-at" waits or runs
    std::atomic<uint32_t> hold;       // 1: OsPrnStart waits until it is 0 again
};

}  // namespace sim
