/* The serial link to the external PIN pad on channel 3: the link state, the one exchange
 * routine and the classic one-byte commands on it. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "mpinpad/frame.h"

/* The pad's last event frame, unpacked by the idle poll and read by the pad's event handler
 * (class 6: the pad's stripe reader, whose track 2 is item 0 of the reply data). It keeps its
 * contents between polls. */
extern PinpadCommand g_stExCmdInfo;
/* 1 while the pad answers; 0 shuts the link (every exchange refuses with PINPAD_ERR_SHUT). */
extern std::atomic<uint8_t> pedIsActive;
/* The channel the next exchange opens, and its line attributes (up to 100 bytes). */
extern int sg_iCommChannel;
extern char g_szCommAttrBuf[101];

/* The terminal is set up with the external pad (byte 665 of the settings is 1). */
bool PinpadConfigured(void);
/* Stores the channel and, when given, the attributes; the next exchange opens the channel anew. */
void ExSetCommParam(int channel, const char *attributes);
/* The stored channel and attributes, each when its pointer is given. */
void ExGetCommParam(int *channel, char *attributes);
/* Opens the channel when it is not open: 0, or the open's result (tried again next time). */
int InitComm(void);
/* One request and its answer: 0 with the answer in the record, else a negative code of the link
 * (mpinpad/frame.h) or of the send. Exchanges of several threads run one after the other. */
int DataExchange(PinpadCommand *command, int timeoutMs, int watchKeys);
/* The link's lock: held by each exchange, and by whoever reads the pad's event frames so that
 * they do not cut into an exchange. */
std::recursive_mutex &PinpadLinkLock(void);

/* ---- classic commands: 255 when the exchange fails, else 0, unless said otherwise ---- */
/* Clears the pad's screen; 255 without sending while the pad is not configured or the link is
 * shut, so that flows may call it whatever the set-up. */
int VQPPScrCls(void);
int VQPPScrClrLine(int line);
int VQPPScrPrint(int x, int line, const char *text);
int VQPPScrPrint2(int x, int line, const char *text);
int VQPPScrWrData(int x, int line, const uint8_t *bytes, int length);
int VQPPScrWrDataFarsi(int x, int line, const uint8_t *bytes, int length);
int VQPPScrWrDataFarsi2(int x, int line, const uint8_t *bytes, int length);
/* Keyboard input on the pad (120 s, ESC on the terminal ends it): at most outMax - 1 reply bytes
 * into out and a NUL. */
int VQPPInput(char *out, int outMax, int a, int b, int c);
int VQPPInputAmt(char *out, int outMax, int a, int b, int c, int d);
int VQPPInputCipher(char *out, int outMax, int a, int b, int c);
int VQPPHwSetup(int a, int b);
int VQPPSwSetup(int a, int b);
/* Back to the pad's idle screen; no answer awaited: 0, or the send's negative result. */
int VQPPCancel(void);
/* Logo number and its 244 image bytes. */
int VQPPUpdateLogo(int number, const uint8_t *image);
/* Returns the link's negative code itself on failure. */
int VQPPUpdateLogoRefresh(void);
/* The pad's version: 8 reply bytes into out. */
int VQPPReadVerInfo(uint8_t *out);
/* A menu of count items of 16 bytes (120 s, watched): the first reply byte into out. */
int VQPPDispMenu(int a, int b, int count, const uint8_t *items, uint8_t *out);
/* The pad's serial number: at most outMax - 1 reply bytes and a NUL. */
int VQPPReadSN(char *out, int outMax);
/* A beep: tone, milliseconds. */
int VQPPBeef(int tone, int32_t milliseconds);
/* A contactless LED (8, 4, 2, 1) on or off. */
int VQPPLight(int led, int on);
/* As VQPPLight, but the exchange's non-zero result itself. */
int VqPP_PiccLight(int led, int on);
/* One capability item: at most outMax reply bytes into out, their count into outLength. */
int VQPPGetTermInfo(int item, uint8_t *out, int outMax, int *outLength);
int VQPPKbTest(void);

/* ---- the pad's system commands: the exchange's negative code, else the pad's status; an
 * answer item is copied (at most the size given) only on status 0 ---- */
/* The 28-byte clock record, kept by the pad as sent. */
int ExSetTime(const uint8_t *clock);
int ExGetTime(uint8_t *clockOut);
/* Starts a pad timer of value 100 ms units; its 12-byte record into timerOut. */
int ExTimerSet(uint8_t *timerOut, int32_t value);
/* Non-zero while the timer of the record runs. */
int ExTimerCheck(const uint8_t *timer);
int ExBeep(int32_t a, int32_t b);
int ExInstallFile(const char *text1, const char *text2, int32_t value);
int ExUninstallFile(const char *text, int32_t value);
int ExFirmwareGetVersion(uint8_t *out, int32_t length);
int ExFirmwareUpgrade(const char *text);
int ExVerifySign(const char *text, int32_t value);
/* A 284-byte signature block. */
int ExVerifySignExternal(const char *text, const uint8_t *signature, int32_t value);
/* Up to 31 bytes of version text. */
int ExGetSysVer(int32_t number, char *out);
int ExRegSetValue(const char *key, const char *value);
/* Up to 64 bytes of the value. */
int ExRegGetValue(const char *key, char *out);
/* Restarts the pad (the terminal's reboot sends it first). */
int ExReset(void);

/* ---- the pad's PED commands: a non-zero exchange result unchanged, -1 when an answer item is
 * missing, else the pad's status ---- */
int ExPedOpen(void);
/* The PED's 16-byte version. */
int ExPedGetVer(uint8_t *out);
/* The pad's interval, in milliseconds. */
int ExPedSetInterval(int32_t value);
/* Item 0 of the answer, 2 bytes, into out. */
int ExPedVerifyPlainPin(int32_t a, const char *text, int32_t b, int32_t c, uint8_t *out);
/* record: 276 bytes. */
int ExPedVerifyCipherPin(int32_t a, const uint8_t *record, const char *text, int32_t b, int32_t c, uint8_t *out);
int ExPedEraseKeys(void);
int ExPedSetFunctionKey(int32_t key);
int ExPedClose(void);
int ExPedCancelPinEntry(void);
/* A 184-byte key block. */
int ExPedWriteKey(const uint8_t *keyBlock);
int ExPedWriteTIK(const uint8_t *keyBlock);
int ExPedWriteKeyVar(int32_t a, int32_t b, int32_t c, const uint8_t *data);
int ExPedSetAsteriskLayout(int32_t a, int32_t b, int32_t c, int32_t d, uint8_t e);
int ExPedSetPinIconLayout(int32_t a, int32_t b, int32_t c, uint8_t d, const uint8_t *icon1, int32_t len1,
                          const uint8_t *icon2, int32_t len2);
/* OK or cancel on the pad within the seconds: the key pressed there (13 OK, 27 cancel); the
 * terminal's ESC gives PINPAD_ERR_ESC, its ENTER PINPAD_ERR_ENTER. */
int ExPedGetOkCancel(int seconds);
int ExPedCancel(void);
/* The terminal's language byte. */
int ExPedLanguage(void);
int ExPedFontSize(int size);
/* The merchant's name as its bytes (an empty name sends none). */
int ExPedSetMerchantName(const char *text);
/* A PIN block (8 bytes) under the key; the PAN block by mode (16 bytes for 0 and 2, 8 for 1, 6
 * for 3, none otherwise). Waits (timeout + 500) x 2 ms, watched. */
int ExPedGetPinBlock(int32_t keyIndex, const uint8_t *pan, const char *lengths, int32_t mode, int32_t timeoutMs,
                     uint8_t *out);
/* The PIN entry of a purchase: as ExPedGetPinBlock (the PAN block given as its 16, 8 or 6
 * characters by mode), waiting timeoutMs + 2,000 ms, watched (ESC ends it, ENTER does not). On
 * status 0 the 8-byte block into out; on another status out is untouched. */
int ExPedGetPinBlockCustom(int keyIndex, const char *panField, const char *lengths, int mode, int timeoutMs,
                           uint8_t *out);
/* The pad's own card-event reports on (1) or off (0): one raw byte, answer within 1,000 ms. */
int ExPedSetEventCheck(int on);
/* A 184-byte key block, 6 data bytes; the 8-byte PIN block is sent and its answer written back. */
int ExPedUpdatePinBlock(int32_t a, const uint8_t *keyBlock, const uint8_t *data, uint8_t *pinBlock, int32_t b);
int ExPedGetMac(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
/* iv NULL: eight zero bytes. len bytes into out. */
int ExPedDes(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
int ExPedGetKcv(int32_t a, int32_t b, int32_t c, int32_t len, const uint8_t *data, uint8_t *out);
int ExPedDeriveKey(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
/* A DUKPT PIN block: the PAN block by mode (16 bytes for 0x20 and 0x22, 6 for 0x23, none otherwise);
 * the 10-byte KSN into ksnOut and the 8-byte block into pinOut. Waits 300 s, watched. */
int ExPedGetPinDukpt(int32_t keyIndex, const uint8_t *pan, const char *lengths, int32_t mode, int32_t timeoutMs,
                     uint8_t *ksnOut, uint8_t *pinOut);
/* An 8-byte MAC and the 10-byte KSN. */
int ExPedGetMacDukpt(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *mac, uint8_t *ksn, int32_t mode);
/* iv NULL: eight zero bytes. len bytes into out, the 10-byte KSN into ksn. */
int ExPedDesDukpt(int32_t keyIndex, int32_t a, const uint8_t *iv, int32_t len, const uint8_t *data, uint8_t *out,
                  uint8_t *ksn, int32_t mode);
int ExPedGetKsnDukpt(int32_t keyIndex, uint8_t *out);
int ExPedIncreaseKsnDukpt(int32_t keyIndex);
int ExPedReadRsaKey(int32_t keyIndex, uint8_t *out);
int ExPedWriteRsaKey(int32_t keyIndex, const uint8_t *key);
/* len bytes into out and 128 bytes into info. */
int ExPedRsaRecover(int32_t keyIndex, int32_t len, const uint8_t *data, uint8_t *out, uint8_t *info);
/* At most outMax bytes into out. */
int ExPedReadCipherRsaKey(int32_t keyIndex, uint8_t *out, int outMax);
int ExPedWriteCipherRsaKey(int32_t keyIndex, int32_t len, const uint8_t *data);
int ExPedWriteAesKey(const uint8_t *keyBlock);
int ExPedAes(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
/* A new SM2 pair: the 32-byte private and the 64-byte public key. */
int ExPedGenSM2Pair(uint8_t *privateKey, uint8_t *publicKey, int32_t n);
/* The key: 32 bytes for kind 0x30, 64 for 0x31, none for other kinds. */
int ExPedWriteSM2Key(int32_t keyIndex, int32_t kind, const uint8_t *key);
/* A 64-byte signature into out. */
int ExPedSM2Sign(int32_t a, int32_t b, const uint8_t *data, int32_t len, const uint8_t *data2, int32_t len2,
                 uint8_t *out);
/* signature: 64 bytes. */
int ExPedSM2Verify(int32_t a, const uint8_t *data, int32_t len, const uint8_t *data2, int32_t len2,
                   const uint8_t *signature);
/* The recovered length into outLength and at most outMax of its bytes into out. */
int ExPedSM2Recover(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *out, int32_t *outLength,
                    int outMax, int32_t mode);
int ExPedSM3(const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
/* iv NULL: sixteen zero bytes. len bytes into out. */
int ExPedSM4(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
/* iv NULL: sixteen zero bytes. A 16-byte MAC for mode 0, else 32 bytes. */
int ExPedGetMacSM(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode);
/* A 16-byte SM4 PIN block; the PAN is 16 bytes. Waits 300 s, watched. */
int ExPedGetPinBlockSM4(int32_t keyIndex, const char *lengths, const uint8_t *pan, uint8_t *out, int32_t a, int32_t b);

/* ---- the shared pad screens (texts in the terminal's language) and beep patterns ---- */
/* Back to the pad's idle screen (the cancel command) while the pad is configured and active;
 * otherwise nothing: the cancel's result, or 0. */
int VQPP_Idle(void);
/* Clears the screen, then title on line 0 and text on line 2, each when given and not empty:
 * the last write's result (0 when none). Sends nothing and returns 0 when no pad is configured. */
int VqPP_ShowMessage(const char *title, const char *text);
/* The balance: the 22-byte label on line 0, the amount on line 1; the amount write's result. */
int VqPP_FrmTxtShow_RemainAmount(const char *amountText);
/* The exchange screen ("Processing data"): always 0. */
int VqPP_SendAndReciveData(void);
int VqPP_SendAndReciveData_OtherPayScreen(void);
/* The swipe prompt: the write's result. */
int VqPP_FrmTxtShowSwipe(void);
void VqPP_BeepInit(void);
void VqPP_BeepGetPass(void);
void VqPP_BeepSwipe(void);
/* The pad waits the seconds on its own screen (its idle handler). */
int ExPedWaitTimer(int seconds);
