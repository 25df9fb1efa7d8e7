/* The advice sender of the purchase flows: sends every stored advice as a 0220 until one is not
 * confirmed by its 0230. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The link check's non-zero code when the link is not usable; otherwise a value without meaning. */
int fn_SendVerify(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <functional>

#include "mhost/advice.h"

struct IsoMessage;

/* How a sender turns its stored advices into 0220s. */
struct AdviceSending {
    /* Sets the 0220's fields from the advice (its MTI and header are set): null, or the notice of
     * a record that must be dropped (printed; the pass ends). */
    std::function<const char *(IsoMessage *m, const AdviceRecord &a)> build;
    int answerMax = 1400;      /* bytes of the 0230 taken */
    int seconds = 20;          /* the wait for each 0230 */
    bool noticeFirst = false;  /* the "Settlement operation" box before the send, else after it */
    IsoMessage *answer = nullptr; /* the 0230's object (null: one of the sender's own) */
};

/* The one walk over the stored advices (F35.DAT): each as a 0220 until one is not confirmed by its
 * 0230 (trnMng_AnswerConfirms); a confirmed one leaves the store. An advice whose reversal is still
 * stored waits for the reversal sender, which decides which of the two the switch gets. 1 every
 * advice went (the store then removed when it holds none), 0 the pass stopped early, -1 a record
 * was dropped. */
int Ver_SendStoredAdvices(const AdviceSending &how);
#endif

