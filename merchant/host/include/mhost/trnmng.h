/* The transaction engine: one host exchange that expects an answer (0100, 0200, 0700), with the
 * decisions that depend only on the MTI and the processing code (the first six characters of
 * field 3), the general fields, the notices and the clock setting. */
#pragma once

#include <stdint.h>

#include "mui/msgbox.h"

#ifdef __cplusplus
extern "C" {
#endif

struct IsoMessage;

/* The options block of one exchange; the flow clears it whole before filling it. */
typedef struct {
    uint8_t forceReversal;
    uint8_t supersede;
    char supersededDate[5];
    char supersededTime[7];
    char supersededTrace[7];
    char retrievalReference[13];
    uint8_t ownSendNotice;
    MessagePage sendNotice;
    uint8_t ownReceiveNotice;
    MessagePage receiveNotice;
    int32_t failureKind; /* out: 0, -1 the answer timed out, -2 the cashier cancelled the wait */
    int32_t receiveSeconds; /* the wait for the answer; 0: the engine's 50 s */
} TrnMngOptions;

enum {
    TRN_OK = 0,
    TRN_NO_LINK = -1,
    TRN_BLOCKED = -2,
    TRN_NO_REVERSAL = -3,
    TRN_PACK = -4,
    TRN_SEND = -5,
    TRN_NO_ANSWER = -6,
    TRN_UNPACK = -7,
    TRN_MISMATCH = -8,
};

/* The global answer object of the flows. */
extern struct IsoMessage msg1;

int trnMng_doTransaction(struct IsoMessage *request, struct IsoMessage *answer, TrnMngOptions *options);
int trnMng_ifCommsCheckIsNeeded(const struct IsoMessage *request);
int trnMng_IfSendReverseBeforeTrn(const struct IsoMessage *request, const TrnMngOptions *options,
                                  unsigned char *cancellable);
int trnMng_IfSendVerfyBeforeTrn(const struct IsoMessage *request, unsigned char *out);
int trnMng_HasReversal(const struct IsoMessage *request, const TrnMngOptions *options);
int trnMng_ifSetTrnSerial(const struct IsoMessage *request);
int trnMng_IsCancalabelOnReceive(const struct IsoMessage *request);
void trnMng_SetGeneralFields(struct IsoMessage *request, const TrnMngOptions *options);
void trnMng_DisplaySendMessage(const struct IsoMessage *request, const TrnMngOptions *options);
void trnMng_DisplayReceiveMessage(const struct IsoMessage *request, const TrnMngOptions *options);
/* Sets the clock from field 46 of a MAC-verified answer whose first 12 characters are a real
 * date and time (YYMMDDhhmmss): 1 set, 0 not. */
int trnMng_updateDateTime(const struct IsoMessage *answer);

/* 1 when an answer to a 0420 or a 0220 confirms it: it was unpacked (unpacked > 0) with a
 * matching MAC, has the expected MTI and the request's trace number, and its field 39 is of class
 * 0 or 2 (a format error "30" or a missing field 39 confirms nothing). */
int trnMng_AnswerConfirms(const struct IsoMessage *answer, int unpacked, const char *mti, const char *trace);

/* 1 for the fifteen processing codes of the configuration download and the remote update. */
int trnMng_IsManagementCode(const char *proc6);

#ifdef __cplusplus
}
#endif
