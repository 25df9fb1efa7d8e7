/* Stand-ins for the cash-register links (merchant/ecr), with the names, arguments and results of
 * the real ones: the link start-up by TerminalConfig bytes 460 and 461, the SSP1126 calls and flags, the answers and end-of-transmission
 * marks sent to the register. Each records its calls for tests and answers what a test
 * scripted; the calls that answer the register also write the call log. Delete this header and src/ecr.cpp when the cash-register links
 * land. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* SSP1126_Buff, the last message received from the register, is the link's own. */
#include "ecr/ssp1126.h"
/* The protocol-2 serial link (fn_Call_ECR, Send_EOT, fn_Send_Auth_Response, Cancelable, ...). */
#include "ecr/protocol2.h"
/* The register's purchase orders and their data (Barcod_QRFlag, Qr_Barcode_Ravo, ...) (real). */
#include "ecr/ssp1126purchase.h"


/* ---- answers to the register ---- */

/* 1 while a cash-register request waits for its answer. */
extern std::atomic<int32_t> PcPosResp;
/* The retail chain's open request kind; -1 when none is open. */
extern std::atomic<int32_t> GralvenorBuyType;
/* The end-of-transmission mark on the retail chain's link. Send nothing here. */
void Send_EOT_Gralvenor(void);
/* The authorisation answer on the retail chain's link. Send nothing here: -1 (or what a test
 * scripted). */
int fn_Send_Auth_Response_Gralvenor(const char *resp, const char *ref, const char *batch, const char *stan);
/* ---- test controls ---- */
namespace standin_ecr {
extern std::vector<std::string> calls;     // "name(args) = result" of SSP1126* and the answers
/* Answers of the calls that answer the register, by name, one per call; then the failure each
 * documents. */
extern std::map<std::string, std::deque<int>> answers;
/* Clears calls, the answers, the last element and the flags (PcPosResp 0,
 * GralvenorBuyType -1). */
void reset();
}  // namespace standin_ecr

/* ---- the idle screen's register calls ---- */
/* The reference data of the register's last SSP1126 request. */
extern char SSP1126ReferenceData[1000];
/* The scanned QR code handed to the retail chain's link. */
extern char barcodeBuff_Gralvenor[1000];
/* The register exchanges after a card read (central, retail chain): no exchange, 255 unless
 * scripted (1 central server asked, 7 declined, 188 no LAN). */
int Central_Call_PC(void);
int fn_Call_ECR_Gralvenor(void);
/* The retail chain's transaction-type choice: records, 0. */
int fn_Choose_TransactionType_Gralvenor(void);

/* ---- the link's neighbours ---- */
/* Prepares the terminal's own Ethernet address: 0 (ready) unless scripted. */
int VqLAN_GetConnect(void);
/* 1 while the QR payment reports its outcome as a QR-inquiry result. */
extern std::atomic<int32_t> QrInqueryTrn;

/* ---- the operations the register's requests start ---- */
/* Each records its call (name and arguments, the request's field 3) in standin_ecr::calls and the
 * call log and starts nothing: 0 unless scripted (answers[name] or the hub's script). */
struct IsoMessage;
#include "ecr/ssp1126orders.h" /* the balance, bill, charge and top-up orders (real) */
#include "ecr/ssp1126payservice.h" /* the payment-service orders (real) */
int VE724Purchase(IsoMessage *request);
int VE724StartPayment(IsoMessage *request);
int VE724Inquery(IsoMessage *request);

