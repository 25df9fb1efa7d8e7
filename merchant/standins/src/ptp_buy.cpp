// Stand-in of the register purchase's cancel (mstandin/ui_neighbours.h).
#include "mstandin/ui_neighbours.h"

int fnPtpBuy_CancelOp(int mode) {
    int r = standin_ui::answer("fnPtpBuy_CancelOp");
    standin_ui::record("fnPtpBuy_CancelOp", r, std::to_string(mode));
    return r;
}
