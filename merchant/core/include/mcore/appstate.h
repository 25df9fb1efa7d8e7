/* The application-wide state of the merchant program: the global variables block, the terminal
 * and key states the main loop drives, and the records the start-up loads. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "core/configfile.h"
#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The global variables block. The in-memory layout follows the platform's pointer size; the
 * provider configuration inside it is stored byte for byte (324 bytes). */
typedef struct GlobalVars {
    TerminalAccountRecord *accounts; /* the terminal accounts (F18.DAT), accountCount records */
    int32_t accountCount;
    AccountValidationRecord validation; /* F19.DAT */
    PspConfigData pspConfig;            /* the saved provider configuration */
    int32_t supStepCount;               /* supervisor-code steps */
    SupPinStep *supSteps;
    WalletRecord *wallets; /* F26.DAT, walletCount records */
    int32_t walletCount;
    /* The dial-attempt flag: 0 the next dial is the first attempt, 1 the second number is being
     * dialled (set by VqCheckModem, cleared by CalltoCenter before every connect). */
    uint8_t dialAttempt;
    uint8_t unused[3];
} GlobalVars;

extern GlobalVars g_sGlVars;

/* Terminal state: 0 not configured (first configuration), 1 configuration download needed,
 * 2 ready, 3 configuration refresh due, 4 blocked. */
extern std::atomic<int32_t> PosState;
/* Working keys: 0 absent, 1 loaded, 2 renewal asked for by the switch. */
extern std::atomic<int32_t> KeyState;
/* 0 until the first Wi-Fi connection of this run was tried. */
extern std::atomic<uint8_t> wifiState;
/* Failed downloads or renewals in a row (reset by a success and by a block). */
extern int32_t tryCount;
/* 1 once the start-up is over and the main loop runs (stored with release order: the register
 * listener waits for it). */
extern std::atomic<uint8_t> g_ucPosInitializeComplete;

/* The current shift record. */
extern ShiftRecord _ShiftConfig;
/* 1 when the switch lets the terminal read its settled amount from field 63. */
extern int fetchField63;
/* 1 (the default) when approved transactions are followed by an advice to the switch; the
 * start-up clears it for the acquirer whose id (TerminalConfig byte 626) takes none. */
extern unsigned char Flag_Shaparak;

/* The maintenance visit that the technician's screens fill and send as field 58 of the
 * maintenance-service report (78 bytes, sent byte for byte); the receipt prints it. */
typedef struct SupportInfoRecord {
    char supporterId[12]; /* 0 */
    char brand[56];       /* 12 the terminal's brand */
    char txnSerial[8];    /* 68 */
    uint8_t kind[2];      /* 76 LE16: 0 periodic, 1 emergency, 2 install, 3 uninstall, 4 bad install, 5 update */
} SupportInfoRecord;
extern SupportInfoRecord _SupInfo;

/* Called by the main loop whenever PosState, KeyState, IsInIdle or tryCount differ from the
 * values it last reported (simulator builds install a writer to the call log); null: none. */
extern void (*g_StateTraceHook)(int32_t posState, int32_t keyState, uint8_t isInIdle, int32_t tries);

/* Clears the whole block (the tables it points at are not freed). */
void initializeGlobalVariables(void);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(void *) != 4 || (sizeof(GlobalVars) == 392 && offsetof(GlobalVars, pspConfig) == 48 &&
                                       offsetof(GlobalVars, dialAttempt) == 388),
              "the global variables block is 392 bytes on the 32-bit terminal");
static_assert(sizeof(AccountValidationRecord) == 40, "the validation record is 40 bytes");
static_assert(sizeof(SupportInfoRecord) == 78 && offsetof(SupportInfoRecord, brand) == 12 &&
                  offsetof(SupportInfoRecord, txnSerial) == 68 && offsetof(SupportInfoRecord, kind) == 76,
              "the support information is 78 bytes");
