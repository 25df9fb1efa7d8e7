// Stand-ins of the remote-update reports and download (mstandin/ui_neighbours.h). Nothing is
// sent: a scripted 0 reports "sent", anything else a failure.
#include "mstandin/ui_neighbours.h"

int SendTMSReciveInformation(void) {
    int r = standin_ui::answer("SendTMSReciveInformation");
    standin_ui::record("SendTMSReciveInformation", r, "");
    return r;
}

int SendTMSResult(void) {
    int r = standin_ui::answer("SendTMSResult");
    standin_ui::record("SendTMSResult", r, "");
    return r;
}

int fnTMS_Download(int mode) {
    int r = standin_ui::answer("fnTMS_Download");
    standin_ui::record("fnTMS_Download", r, std::to_string(mode));
    return r;
}
