// The statement lists of the switch's answers (settlement detail and card statement items): a
// 32-bit list length, then the list bytes. Only whole items inside the list are read, and every
// item decodes into bounded texts.
#include <stdlib.h>
#include <string.h>

#include "print/settlement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    static StatementBlock block;
    memset(&block, 0, sizeof block);
    int32_t length;
    memcpy(&length, data, 4);
    block.listLength = length;
    memcpy(block.list, data + 4, size - 4 < sizeof block.list ? size - 4 : sizeof block.list);
    const int details = PrnStatementItemCount(&block, STATEMENT_DETAIL_ITEM);
    const int cards = PrnStatementItemCount(&block, STATEMENT_CARD_ITEM);
    if (details < 0 || details * STATEMENT_DETAIL_ITEM > 1000 || cards < 0 || cards * STATEMENT_CARD_ITEM > 1000) abort();
    for (int i = 0; i < details; ++i) {
        SettlementDetailItem item;
        PrnSettlementDetailItem(block.list + i * STATEMENT_DETAIL_ITEM, &item);
        if (strnlen(item.label, sizeof item.label) == sizeof item.label || strlen(item.amount) > 12) abort();
    }
    for (int i = 0; i < cards; ++i) {
        CardStatementItem item;
        PrnCardStatementItem(block.list + i * STATEMENT_CARD_ITEM, &item);
        if (strnlen(item.value, sizeof item.value) == sizeof item.value) abort();
    }
    return 0;
}
