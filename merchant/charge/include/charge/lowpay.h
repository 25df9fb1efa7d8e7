/* The low-value payment account: the user-id and password steps, the login, logout, balance and
 * password change against the switch ("666666" in field 32), and the sign-in that the
 * contactless card flows read. The sign-in lives in memory only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* A user of the account (15 bytes, memory only). The password is never kept in clear: bytes 7-14
 * hold the account block, the 4 digits and four zero bytes enciphered with triple DES under PPK. */
typedef struct LpUserRecord {
    char userId[7];        /* 0 the id as entered, zero-filled; no terminator at 7 characters */
    uint8_t accountBlock[8]; /* 7 the account block */
} LpUserRecord;
static_assert(sizeof(LpUserRecord) == 15 && offsetof(LpUserRecord, accountBlock) == 7, "LpUserRecord is 15 bytes");

/* The entry record of the operation in progress, and the sign-in record (zero when nobody is
 * signed in). */
extern LpUserRecord local_LpUsr_Val;
extern LpUserRecord *_CLUsr;
/* 1 while a user is signed in (the idle poll reads the stored-value card only then); 0 at start. */
extern std::atomic<int32_t> CL_Status;
/* The operation in progress: 1 charge account, 2 login, 3 logout, 4 balance, 5 change password;
 * -1 at start. */
extern int Lp_Type;
/* The step after the password step (the balance: after the user-id step); null at start. */
extern int (*Local_callback)(void);
extern char CLFormTitle[50];
/* The first entry of the new password while the second is asked (wiped afterwards). */
extern char _ClNewPin[5];

/* ---- menu entries (the argument is not used) ---- */
int fnCL_Login(int parameter);
int fnCL_Logout(int parameter);
int fnCL_Balance(int parameter);
int fnCL_ChangePin(int parameter);
/* The user-id step with whatever Lp_Type and Local_callback hold; with no next step set, the idle
 * screen. */
int fnCL(int parameter);
/* The supervisor password (kind 1) under "Login", then Local_callback; else the idle screen. */
int fnCL_GetVQPin(int parameter);

/* ---- the account charge from a bank card ("000000", journalled as "000001") ---- */
/* The entry: the swipe (event 1) goes to fnCL_GetPin until the idle screen; then the user id,
 * the amount, the swipe, the card PIN and the confirmation. */
int fnCL_Charge(int parameter);
int fnCL_GetAmount(int mode);
int fnCL_GetAmount_Callback(char *amount);
/* "Swipe Card" until a card is swiped (0) or Cancel (the idle screen). */
int fnCL_SwipedCard(void);
int fnCL_GetPin(void *data);
/* The PAN of the swiped track ('=' at 15 to 20; none: nothing is sent, idle), the format-0 PIN
 * block (the PIN wiped), the amount's confirmation, then Local_callback. */
int fnCL_GetPin_Callback(char *pin);
/* The request and its outcome: the advice is stored before the reversal is removed; a receipt that
 * does not print still shows the charge as done. Ends at the idle screen. */
int fnCL_Charge_Callback(void);

/* ---- shared steps ---- */
/* The user-id form (4 to 7 characters, the record's width). */
int fnCL_GetUserId(void);
int fnCL_GetUserId_Callback(char *text);
/* The password form (4 digits); its callback builds the account block into the entry record and
 * into the transaction input's PIN block, wipes the typed text and runs Local_callback. */
int fnCL_GetUserPin(void);
int fnCL_GetUserPin_Callback(char *text);

/* ---- request steps; each ends at the idle screen ---- */
int fnCL_Login_Callback(void);
int fnCL_Logout_Callback(void);
int fnCL_Balance_Callback(void);
int fnCL_ChangePin_Callback(void);
int fnCL_ChangePin_GetNewPin(void);
int fnCL_ChangePin_GetNewPin_Callback(char *text);
int fnCL_ChangePin_RetypeNewPin(void);
int fnCL_ChangePin_RetypeNewPin_Callback(char *text);

/* The account block of a 4-digit password: the digits and four zero bytes enciphered with
 * triple DES (encipher-decipher-encipher) under PPK. False when the text is not 4 digits. */
bool LowPay_AccountBlock(const char *digits, uint8_t out[8]);

/* The account balance of a balance answer's field 54 (len bytes, not NUL-terminated): the 12
 * digits at 8 to 19 without their leading zeros (one digit stays), formatted with separators into
 * out (20 bytes, NUL-terminated). Empty when the field is shorter than 20 characters or those 12
 * characters are not all digits. */
void LowPay_BalanceText(const char *f54, size_t len, char out[20]);
