// Stand-ins for the cash-register links' cancel (see mstandin/ecr_cancel.h).
#include "mstandin/ecr_cancel.h"

// The cancel and disconnect calls only note themselves in calls and answer 255. The cancel flag is
// left alone by both, and reset clears it together with the list.
std::atomic<uint8_t> inOrderToWhenIWantTocancel{0};

namespace standin_ecr_cancel {
std::vector<std::string> calls;
void reset() {
    calls.clear();
    inOrderToWhenIWantTocancel = 0;
}
}  // namespace standin_ecr_cancel

int SSP1126_CancelOp(int reason) {
    standin_ecr_cancel::calls.push_back("SSP1126_CancelOp(" + std::to_string(reason) + ")");
    return 255;
}

int SSP1126Disconnect(void) {
    standin_ecr_cancel::calls.push_back("SSP1126Disconnect()");
    return 255;
}
