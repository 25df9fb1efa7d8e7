/* Prepaid charge-PIN repository: batches of PINs bought from the host (F21.DAT, ring of 100),
 * the PINs themselves (F22.DAT, ring of 500), the code of the last charge list received
 * (F23.DAT) and the text of sold PINs not yet reported (F24.DAT), with their caches and the
 * operator and amount menus of the sale screens.
 *
 * PINs are kept in clear, because the customer's receipt shows them; they are never logged.
 * A new batch never overwrites a PIN that is in stock or sold but unreported: it is refused
 * (-2) and Charge_GetFreeSlots tells beforehand how many PINs fit. */
#ifndef MERCHANT_CORE_CHARGEPIN_H
#define MERCHANT_CORE_CHARGEPIN_H

#include <stddef.h>
#include <stdint.h>

#include "core/records.h"
#include "mcore/trnrecord.h"

#define CHARGE_BATCH_MAX 100
#define CHARGE_PIN_MAX 500
#define CHARGE_LASTID_MAX 50
#define CHARGE_LASTID_SIZE 50
#define CHARGE_UNSENT_MAX 1000
#define CHARGE_UNSENT_SIZE 1000
#define CHARGE_OPERATORS 5
#define CHARGE_AMOUNTS 8
/* More sold, unreported PINs than this ask for a synchronisation. */
#define CHARGE_SYNC_LIMIT 38

/* Results of the store functions besides their normal ones. */
#define CHARGE_REFUSED -2    /* the new PINs would overwrite PINs in stock or not yet reported */
#define CHARGE_FILE_ERROR -3 /* a ring could not be written; the batch is not stored */

#ifdef __cplusplus
extern "C" {
#endif

/* F21.DAT: one batch. */
typedef struct ChargeRepositoryRecord {
    RecordHeader hdr;     /* 0 "SVER_1" */
    uint8_t batchId[4];   /* 20 LE32 */
    char trace[8];        /* 24 trace number of the purchase (empty for a charge list) */
    uint8_t pinCount[2];  /* 32 LE16 */
    uint8_t unsold[2];    /* 34 LE16 */
    uint8_t state;        /* 36 1 PINs left, 2 all sold */
    uint8_t zero37;       /* 37 */
    uint8_t unused38[2];  /* 38 */
    uint8_t date[4];      /* 40 LE32 YYMMDD */
    char reference[16];   /* 44 */
} ChargeRepositoryRecord;

/* F22.DAT: one PIN. */
typedef struct ChargePinRecord {
    RecordHeader hdr;          /* 0 "SVER_1" */
    uint8_t batchId[4];        /* 20 LE32 */
    uint8_t operatorCode[2];   /* 24 LE16 signed: 0, 1, 2, 4, or -1 */
    char serial[30];           /* 26 */
    char pin[30];              /* 56 */
    char listHeader[20];       /* 86 item 0 of the list */
    uint8_t state;             /* 106 0 in stock, 1 sold, 2 reported */
    uint8_t unused107;         /* 107 */
    uint8_t saleValue[4];      /* 108 LE32, set by the sale */
    char trace[8];             /* 112 */
    uint8_t amountIndex[2];    /* 120 LE16 signed: 0-6, or -1 */
    uint8_t zero122[2];        /* 122 */
    char code[21];             /* 124 left-padded with '0' to 20 */
    char reference[15];        /* 145 */
    uint8_t serviceIndex[4];   /* 160 LE32 */
    char terminalId[12];       /* 164 */
    uint8_t groupOperator[4];  /* 176 LE32: byte 21 of the charge group */
    uint8_t serviceCode[4];    /* 180 LE32: byte 21 of the charge service */
} ChargePinRecord;

#ifdef __cplusplus
static_assert(sizeof(ChargeRepositoryRecord) == 60, "ChargeRepositoryRecord is 60 bytes");
static_assert(sizeof(ChargePinRecord) == 184, "ChargePinRecord is 184 bytes");
static_assert(offsetof(ChargePinRecord, state) == 106 && offsetof(ChargePinRecord, code) == 124 &&
                  offsetof(ChargePinRecord, terminalId) == 164 &&
                  offsetof(ChargePinRecord, serviceCode) == 180,
              "ChargePinRecord layout");
static_assert(offsetof(ChargeRepositoryRecord, date) == 40 &&
                  offsetof(ChargeRepositoryRecord, reference) == 44,
              "ChargeRepositoryRecord layout");
#endif

/* One entry of the operator or amount menu. */
typedef struct ChargeMenuItem {
    char text[31]; /* 30 characters and a NUL */
    int16_t code;  /* operator code or amount index */
    int16_t count; /* number of entries of the menu */
} ChargeMenuItem;

extern ChargeRepositoryRecord Rps[CHARGE_BATCH_MAX];
extern ChargePinRecord RpsCard[CHARGE_PIN_MAX];
extern int RpsCardCount;
extern int RpsCount;
extern uint32_t MaxRpsId;
extern int ChargeCount_Operator[CHARGE_OPERATORS];
extern int ChargeCount_Price[CHARGE_OPERATORS][CHARGE_AMOUNTS];
extern int16_t Opr;
extern int16_t chAmount;
extern ChargeMenuItem i_ChargeList[CHARGE_OPERATORS];
extern ChargeMenuItem i_ChargeAmountList[CHARGE_AMOUNTS];

/* Stores a bought batch and writes the PIN lines into the record's receipt text. -1 stored;
 * CHARGE_REFUSED; CHARGE_FILE_ERROR. */
int Charge_Save(TransactionRecord *rec, const char *list, int unused, int serviceIndex);
int Charge_Save_ChargeWallet(ChargeWalletRecord *rec, const char *list, int unused,
                             int serviceIndex);
/* Stores the PINs of a charge list not already held: the header's total minus the PINs of this
 * list; CHARGE_REFUSED; CHARGE_FILE_ERROR. */
int Charge_Save_GetChargeList(const char *header, const char *list, const char *held);
/* How many new PINs can be stored without overwriting a PIN in state 0 or 1. */
int Charge_GetFreeSlots(void);
int SaleCharge(int unused, const ChargePinRecord *sold);
/* Undoes SaleCharge for a PIN whose receipt did not print: the PIN is back in stock (state 0,
 * no sale date) and its lot counts it again. 0 done, -1 no sold PIN with that code and PIN. */
int Charge_UndoSale(const ChargePinRecord *sold);
/* Takes a sale's PINs off sale when the sale is undone (not kept by the settlement, or reversed):
 * every PIN still in stock whose batch carries that trace number (and, when reference is neither
 * null nor empty, that reference; leading zeros aside) is blanked in its slot (no tag, state 2),
 * and its lot counts none unsold. 0 done (also when none matched), CHARGE_FILE_ERROR. */
int Charge_WithdrawSale(const char *trace, const char *reference);
/* After a refused charge list: the stock goes (every unsold PIN, the lots and the last charge id),
 * while sold PINs stay (the unreported ones until a request reports them). Each PIN
 * that goes is blanked in its slot (no tag, state 2: free for a new PIN, counted nowhere) through
 * the ring's crash-safe rewrite. 0 done, CHARGE_FILE_ERROR. */
int Charge_DropStock(void);
int FlagSendedCharge(const char *codes, int first);
int FlagCharge(const char *code);
int Charge_GetCountNotSynced(void);
/* "code=reference=terminal id" for every sold, unreported PIN, joined by ';', whole entries
 * only within capacity bytes (NUL included): the result of closing the ring. PINs left out stay
 * sold and unreported for a later list. */
int Charge_GetPrintedList(char *out, int capacity);
/* The codes of every PIN not in state 1, joined by ';', whole entries within capacity. */
int Charge_GetIdRepository(char *out, int capacity);
int Charge_AddNotSendedFile(void);
/* Appends the stored unsent text to out: 1 appended, 0 none. */
int Check_GetlastNotPrintedList(char *out);
void UpdateChargeCache(void);
void UpdateChargeCount(void);
/* The repository's operator index named by a charge group's title (Windows-1256, either yeh);
 * -1 for a title that names none. */
int Charge_OperatorOfTitle(const char *title, int width);
int CreateOperatorsMenu(void);
int CreateChargeAmountMenu(int operatorCode);
int GetChargeAmount(const char *text, int len);
void GetChargeAmountValue(int index, char *out);
int GetChargeAmountString(char *out, int index);
int CheckForRemainingMultiCharge(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif

#endif
