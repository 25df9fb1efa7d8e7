// The report header and the per-account section of the journal and shift receipts.
#include "reports/reportlines.h"

#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
#include "mdevice/vqsys.h"
#include "mcore/appstate.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "reports/termacc.h"
#include "reporttext.h"
#include "shifttext.h"

using namespace reporttext;

// Prints the opening lines of a report slip and the block of totals repeated for each account, and
// lets the operator pick one account. The header and the account block print line by line and keep
// nothing between calls. The picker is separate: it reads the shared account table and hands back
// an index or -1.
void ReportLines_Header(void) {
    const bool logo = g_ucPrintShaparakLogo.load() == 0;
    if (logo) VqPrnLogo(printTaxInfo == 1 ? 6 : 56);
    const int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    // The merchant name goes with the logo; without the logo, only models 4 and 5 still print it.
    // No terminal record counts as model 0.
    if (logo || model == 4 || model == 5) {
        std::string name = bounded(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 31);
        std::string second = bounded(reinterpret_cast<const char *>(_PosAuth.bytes + 66), 20);
        Rep_PrintMerchantName(name.c_str(), second.c_str());
    }
    std::string id = bounded(_TermConfig->terminalId, sizeof _TermConfig->terminalId);
    Rep_PrintTerminalID(id.c_str());
    unsigned char now[16] = {};
    VqGetTime(now);
    Rep_PrintReportDate(now);
}

void ReportLines_PerAccountSection(const TotalReportPerAcc *entries, int capacity) {
    ReportLines_PerAccount(entries, capacity, tx("Statistics Per Account", FA_S_STATS_PER_ACCOUNT), 2);
}

void ReportLines_PerAccount(const TotalReportPerAcc *entries, int capacity, const char *heading, unsigned char style) {
    Rep_PrintCenter_New(heading, style, 0, 0);
    // The array ends at capacity or at the first entry with an empty account, so entries after a
    // gap are not printed; a null array prints just the heading.
    for (int i = 0; entries && i < capacity && entries[i].account[0]; ++i) {
        const TotalReportPerAcc &e = entries[i];
        char formatted[64];
        Rep_Print(tx("Account", FA_S_ACCOUNT), bounded(e.account, sizeof e.account).c_str(), 0, 0);
        Rep_Print(tx("Transaction Count", FA_S_TRN_COUNT), std::to_string(e.count).c_str(), 0, 0);
        if (english()) VqPrnStep(5);
        FormatAmount(bounded(e.total, sizeof e.total).c_str(), formatted);
        Rep_PrintAmount(tx("Total Amount", FA_S_TOTAL_AMOUNT), formatted);
        if (e.has_discount) {
            FormatAmount(bounded(e.discount_sum, sizeof e.discount_sum).c_str(), formatted);
            Rep_PrintAmount(tx("Discount Sum", FA_S_DISCOUNT_SUM), formatted);
        }
        if (e.has_settle_diff) {
            FormatAmount(bounded(e.settle_sum, sizeof e.settle_sum).c_str(), formatted);
            Rep_PrintAmount(tx("Settel Sum", FA_S_SETTEL_SUM), formatted);
        }
        // The dash line separates two accounts, so the last printed entry gets none.
        if (i + 1 < capacity && entries[i + 1].account[0]) Rep_Print_DashLine();
    }
}

int ReportLines_PickAccount(int *index) {
    uint8_t chosen = 0;
    if (fnTermAccMng_DisplayAccountListAndSelect(&chosen, tx("Select Account", FA_S_SELECT_ACCOUNT), 1) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    // A pick outside the table gives -1 and still returns 1; without a table the count is 0, so
    // every pick does. Callers must test the index as well as the result.
    const int count = g_sGlVars.accounts ? g_sGlVars.accountCount : 0;
    *index = chosen < count ? chosen : -1;
    return 1;
}
