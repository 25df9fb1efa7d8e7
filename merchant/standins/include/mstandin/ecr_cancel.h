/* Stand-ins for the cash-register links' cancel of a waiting request, with the names, arguments
 * and results of the real calls. Delete this header and src/ecr_cancel.cpp when the
 * cash-register links (merchant/ecr) join the application. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

/* Set while a cash-register request can still be cancelled. */
extern std::atomic<uint8_t> inOrderToWhenIWantTocancel;
/* Answers the register's waiting request with a cancel of the reason. Sends nothing here: 255. */
int SSP1126_CancelOp(int reason);
/* Ends the cash-register session. Nothing to end here: 255. */
int SSP1126Disconnect(void);

/* ---- test controls ---- */
namespace standin_ecr_cancel {
extern std::vector<std::string> calls;  // "SSP1126_CancelOp(2)", "SSP1126Disconnect()"
void reset();
}  // namespace standin_ecr_cancel
