/* Stored records of the merchant application's data files.
 *
 * Every record is byte-exact and pointer-free: text fields are char arrays (NUL-terminated when
 * shorter than the field), single bytes are uint8_t, and multi-byte numbers are byte arrays read
 * and written through le.h (little-endian unless a field says big-endian). Nothing here has an
 * alignment above 1, so the layout is the same on 32-bit ARM and on a PC. */
#ifndef MERCHANT_CORE_RECORDS_H
#define MERCHANT_CORE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "core/le.h"

/* Version tags stamped into bytes 0-6 of a record. */
#define REC_TAG_V1 "SVER_1"
#define REC_TAG_V2 "SVER_2"
#define REC_TAG_SIZE 7

/* The first 20 bytes of every tagged record. */
typedef struct RecordHeader {
    char tag[7];        /* 0 "SVER_1" or "SVER_2" with its NUL */
    uint8_t unused[13]; /* 7 */
} RecordHeader;

/* ---- Terminal configuration (F2.DAT) ---------------------------------------------------- */

/* LAN (at 68) and Wi-Fi (at 306) profiles share this layout. */
typedef struct NetProfile {
    uint8_t enabled;     /* +0 flag 1/2 */
    uint8_t routerKind;  /* +1 1 = 3G/4G modem, 2 = ordinary network or modem */
    uint8_t connectWait; /* +2 seconds */
    uint8_t tmsRoute;    /* +3 route to the management server, 1..5 */
    char hostAddr[16];   /* +4 payment host address */
    char hostPort[6];    /* +20 payment host port */
    uint8_t addrMode[2]; /* +26 LE16: 1 DHCP, 2 static */
    char ip[16];         /* +28 */
    char mask[16];       /* +44 */
    char gateway[16];    /* +60 */
} NetProfile;

typedef struct TerminalConfig {
    RecordHeader hdr; /* 0 tag "SVER_1" */
    /* dial-up profile (connection type 2) */
    uint8_t dialEnabled;       /* 20 flag 1/2 */
    char dialPhone1[16];       /* 21 */
    char dialPhone2[16];       /* 37 */
    uint8_t unused53;          /* 53 */
    uint8_t modemSpeed[2];     /* 54 LE16: 1 = 2,400, 2 = 1,200 baud */
    uint8_t dialMethod[2];     /* 56 LE16: 1 tone, 2 pulse */
    char networkCode[5];       /* 58 message-header network code */
    char networkCode2[5];      /* 63 network code of 0700 and some 0100 messages */
    NetProfile lan;            /* 68 connection type 1 */
    uint8_t lanDialEnabled;    /* 144 flag 1/2 (connection type 3) */
    uint8_t lanDialPreferred;  /* 145 1 LAN first, 2 dial-up first */
    uint8_t gprsEnabled;       /* 146 flag 1/2 (connection type 5) */
    uint8_t simSlot;           /* 147 0 first SIM, 1 second */
    char apnInUse[20];         /* 148 */
    char apnChosen[73];        /* 168 */
    uint8_t gprsSettingsKind;  /* 241 1 preset, 2 manual */
    char gprsHostAddr[16];     /* 242 */
    uint8_t unused258[16];     /* 258 */
    char gprsHostPort[6];      /* 274 */
    uint8_t unused280[6];      /* 280 */
    char gprsInfoText[20];     /* 286 */
    NetProfile wifi;           /* 306 connection type 6 */
    uint8_t dualEnabled;       /* 382 flag 1/2 (connection type 7) */
    uint8_t dualPreferred;     /* 383 5 GPRS, 6 Wi-Fi */
    char activeHostAddr[16];   /* 384 parameters of the profile in use */
    char activeHostPort[6];    /* 400 */
    uint8_t activePreferred;   /* 406 */
    uint8_t activeRouterKind;  /* 407 */
    uint8_t activeConnectWait; /* 408 seconds, 0 means 5 */
    uint8_t unused409;         /* 409 */
    uint8_t activeAddrMode[2]; /* 410 LE16: 1 DHCP */
    char activeIp[16];         /* 412 */
    char activeMask[16];       /* 428 */
    char activeGateway[16];    /* 444 */
    /* cash-register (PC-POS) link */
    uint8_t PcPosProtocol;         /* 460 0 none, 1..6 */
    uint8_t PcPosMedium;           /* 461 1 LAN, 3 RS232, 4 USB */
    char pcposAddr[16];            /* 462 */
    char pcposPort[6];             /* 478 */
    uint8_t pcposAddrMode[2];      /* 484 LE16 copy of 94 */
    char pcposIp[16];              /* 486 */
    char pcposMask[16];            /* 502 */
    char pcposGateway[16];         /* 518 */
    uint8_t accountMode;           /* 534 1 shared, 2 single */
    uint8_t unused535;             /* 535 */
    uint8_t freePurchase[2];       /* 536 LE16 flag 1/2 */
    uint8_t ackEnable[2];          /* 538 LE16 flag 1/2 */
    uint8_t ackConfigured[2];      /* 540 LE16 */
    uint8_t pcposPrintBarcode[2];  /* 542 LE16 flag 1/2 */
    uint8_t freePaymentService[2]; /* 544 LE16 flag 1/2 */
    uint8_t scaleModel[2];         /* 546 LE16 7, 8 or 2 */
    uint8_t amountBeep[2];         /* 548 LE16 flag 1/2 */
    uint8_t sspHandshake[2];       /* 550 LE16 flag 1/2 */
    uint8_t pcposPermission;       /* 552 */
    char sspAuthName[20];          /* 553 */
    uint8_t balanceAccess;         /* 573 */
    uint8_t billAccess;            /* 574 */
    uint8_t pinChargeAccess;       /* 575 */
    uint8_t unused576;             /* 576 */
    uint8_t topupChargeAccess;     /* 577 */
    uint8_t buyAccess;             /* 578 */
    uint8_t reportAccess;          /* 579 */
    uint8_t mciBillAccess;         /* 580 */
    uint8_t tciBillAccess;         /* 581 */
    uint8_t sendChargePinAccess;   /* 582 */
    uint8_t unused583;             /* 583 */
    /* terminal identity and general settings */
    uint8_t connectionType;           /* 584 1, 2, 3, 5, 6, 7 */
    char terminalId[9];               /* 585 8 digits; empty: not configured */
    uint8_t terminalNetwork[2];       /* 594 LE16 1 or 2 */
    char merchantPassword[6];         /* 596 secret: never logged or shown */
    uint8_t messageMode;              /* 602 */
    uint8_t unused603;                /* 603 */
    char sendPeriod[4];               /* 604 */
    uint8_t currency[2];              /* 608 LE16 ISO 4217 numeric */
    char firstSerial[7];              /* 610 */
    char batchNumber[5];              /* 617 */
    uint8_t autoSettlement[2];        /* 622 LE16 flag 1/2 */
    uint8_t shiftManagement[2];       /* 624 LE16 flag 1/2 */
    char acquirerId[12];              /* 626 */
    char supportPhone[16];            /* 638 */
    uint8_t receiptBarcode[2];        /* 654 LE16 0, 1, 2 */
    uint8_t language;                 /* 656 0 Persian, 1 English */
    uint8_t unused657;                /* 657 */
    uint8_t failBeep[2];              /* 658 LE16 flag 1/2 */
    uint8_t barcodeScanner[2];        /* 660 LE16 flag 1/2 */
    uint8_t barcodePort[2];           /* 662 LE16 0, 3, 13 */
    uint8_t merchantReceipt;          /* 664 flag 1/2 */
    uint8_t externalPinPad;           /* 665 flag 1/2 */
    uint8_t merchantPwdFailures[2];   /* 666 LE16 */
    uint8_t supervisorPwdFailures[2]; /* 668 LE16 */
    uint8_t soundLevel;               /* 670 8 low, 9 high */
    uint8_t provinceBills;            /* 671 */
    uint8_t quickAccess;              /* 672 */
    uint8_t unused673[3];             /* 673 */
    uint8_t quickAccessParam[4];      /* 676 LE32 signed, -1 none */
    uint8_t multiPurchase;            /* 680 flag 1/2 */
    char multiPurchaseMax[12];        /* 681 */
    uint8_t receiptDigits;            /* 693 1 Persian */
    uint8_t multiPurchaseId;          /* 694 flag 1/2 */
    char acquiringInstId[12];         /* 695 */
    uint8_t topupNationalCode;        /* 707 flag 1/2 */
    uint8_t powerKey;                 /* 708 2 disabled */
    uint8_t switchProfile;            /* 709 stored as received */
    uint8_t qrPayment;                /* 710 1 on, 2 off */
    char merchantLockStart[12];       /* 711 "20YYMMDDhhmm", no NUL */
    uint8_t merchantLocked;           /* 723 */
    uint8_t keepBillIds;              /* 724 0 at load becomes 1 */
    char field63Selector[34];         /* 725 */
    uint8_t resetPinFailures;         /* 759 wrong reset codes on the day below */
    uint8_t resetPinFailDate[3];      /* 760 BCD YYMMDD of the last wrong reset code */
    uint8_t unused763[2];             /* 763 */
    uint8_t paymentService13;         /* 765 */
    uint8_t wallet371000;             /* 766 */
    uint8_t wallet390000;             /* 767 */
    uint8_t wallet340000;             /* 768 */
    uint8_t failReceipt;              /* 769 flag 1/2 */
    uint8_t unused770[2];             /* 770 */
} TerminalConfig;

/* ---- Terminal state records ------------------------------------------------------------- */

/* F1.DAT: the working keys as received, enciphered under the transport key (secret). */
typedef struct KeyFileRecord {
    uint8_t macKey[24]; /* 0 */
    uint8_t pinKey[24]; /* 24 */
} KeyFileRecord;

/* F3.DAT, F4.DAT: six decimal digits and a NUL. */
typedef struct SerialNumberRecord {
    char digits[7];
} SerialNumberRecord;

/* F5.DAT: the terminal authorisation, reached by record offsets (bytes 0-6 the tag "SVER_2",
 * the fields from byte 20 on belong to host messaging). */
typedef struct PosAuthorization {
    unsigned char bytes[477];
} PosAuthorization;
/* A shorter record of the older layout still reads (the rest stays zero). */
#define POSAUTH_MIN_SIZE 349

/* F37.DAT: the application's identity; written as supplied (no tag). */
typedef struct AppInfoRecord {
    char appName[32];     /* 0 */
    char buildDate[16];   /* 32 Solar Hijri YYYY-MM-DD */
    char version[16];     /* 48 */
    char makerName[32];   /* 64 */
    char description[89]; /* 96 */
    char appCode[73];     /* 185 */
    char releaseDate[18]; /* 258 */
} AppInfoRecord;

/* F14.DAT: management-server data from configuration step 9. */
typedef struct TmsServerInfo {
    RecordHeader hdr;
    char text20[25];     /* 20 */
    char text45[7];      /* 45 */
    char text52[20];     /* 52 */
    char dialPhone1[20]; /* 72 */
    char dialPhone2[20]; /* 92 */
    uint8_t byte112;     /* 112 */
    uint8_t byte113;     /* 113 */
    char text114[16];    /* 114 */
    char text130[7];     /* 130 */
    char text137[63];    /* 137 */
} TmsServerInfo;

/* F15.DAT: state of a remote update announced by the host. */
typedef struct TmsUpdateState {
    RecordHeader hdr;
    char updateKind[2];     /* 20 */
    char windowStart[14];   /* 22 YYMMDDhhmm... */
    char windowEnd[14];     /* 36 */
    uint8_t resultPending;  /* 50 */
    uint8_t confirmPending; /* 51 */
    uint8_t byte52;         /* 52 */
    uint8_t byte53;         /* 53 */
    uint8_t attempts;       /* 54 */
    char nextDate[6];       /* 55 YYMMDD */
    char nextTime[4];       /* 61 hhmm */
    uint8_t unused65[4];    /* 65 */
    uint8_t updateState;    /* 69 0 none, 1 pending, 2 done */
    uint8_t configRefresh;  /* 70 2 download due */
} TmsUpdateState;

/* One server group of TmsLinkSettings: how it was set and the server it names. */
typedef struct TmsServerGroup {
    uint8_t settingsType; /* +0 1 default values, 2 entered manually */
    char addr[16];        /* +1 "%03d.%03d.%03d.%03d" */
    char port[6];         /* +17 digit text */
} TmsServerGroup;

/* F16.DAT: how the terminal reaches the management server, one group a link. The remote update
 * picks the group by the active link and its server choice (TerminalConfig bytes 71 and 309):
 * 1 internet, 2 to 4 the private groups, anything else the manual network or Wi-Fi server. */
typedef struct TmsLinkSettings {
    RecordHeader hdr;
    uint8_t dialSettingsType;   /* 20 dial-up group */
    char dialNumber[16];        /* 21 */
    char dialAddr[16];          /* 37 */
    char dialPort[6];           /* 53 */
    TmsServerGroup internet;    /* 59 "Internet" */
    TmsServerGroup wan;         /* 82 "WAN" (set by the defaults only) */
    TmsServerGroup apnIrancell; /* 105 "APN Irancell" */
    TmsServerGroup apnMci;      /* 128 "APN MCI" */
    TmsServerGroup apnTolvafon; /* 151 "APN Tolvafon" */
    char netAddr[16];           /* 174 manual network server */
    char netPort[6];            /* 190 */
    char wifiAddr[16];          /* 196 manual Wi-Fi server */
    char wifiPort[6];           /* 212 */
} TmsLinkSettings;

/* F30.DAT: one preset amount of the buy list. */
typedef struct BuyListRecord {
    RecordHeader hdr;
    uint8_t position[4]; /* 20 LE32 */
    char amount[16];     /* 24 */
} BuyListRecord;

/* F41.DAT: the switch's goods list of the coupon purchase, one record a goods item, no header
 * and no count (at most 100 records). Texts are Windows-1256. */
typedef struct SubsidyGoodsItem {
    uint8_t zero0[20];  /* 0 zero bytes */
    char name[51];      /* 20 at most 50 characters */
    char name2[51];     /* 71 written as zero bytes, kept on load */
    char barcode[17];   /* 122 at most 16 characters */
    uint8_t unitKind;   /* 139 0 pieces, else grams */
    uint8_t category;   /* 140 1 normal goods, 2 market-regulation goods */
} SubsidyGoodsItem;

/* F31.DAT (ring): one cashier shift. */
typedef struct ShiftRecord {
    RecordHeader hdr;
    uint8_t unused20[8];   /* 20 */
    char startTime[22];    /* 28 */
    char endTime[22];      /* 50 */
    uint8_t openNumber[2]; /* 72 LE16, 0 while none is open */
    uint8_t counter[2];    /* 74 LE16 */
    uint8_t state[2];      /* 76 LE16 1 open, 2 closed */
    uint8_t language;      /* 78 */
    uint8_t autoStart;     /* 79 */
} ShiftRecord;

/* F32.DAT: one saved Wi-Fi network. The keys are secret. */
typedef struct WifiNetworkRecord {
    RecordHeader hdr;
    uint8_t count[4];       /* 20 LE32 number of saved networks */
    char essid[33];         /* 24 */
    uint8_t zero57[3];      /* 57 */
    uint8_t security[4];    /* 60 LE32 */
    uint8_t signal[4];      /* 64 LE32 */
    uint8_t addrKind[4];    /* 68 LE32 1 DHCP, 0 static */
    char saveTime[30];      /* 72 MMDDhhmmss */
    uint8_t zero102[2];     /* 102 */
    char wepKey[64];        /* 104 secret */
    uint8_t wepKeyLen[4];   /* 168 LE32 */
    uint8_t wepKeyIndex[4]; /* 172 LE32 */
    uint8_t ip[4];          /* 176 dotted order */
    uint8_t mask[4];        /* 180 */
    uint8_t gateway[4];     /* 184 */
    uint8_t dns[4];         /* 188 */
    char wpaPassphrase[63]; /* 192 secret */
    char extra[256];        /* 255 */
    char apMac[20];         /* 511 */
    uint8_t zero531;        /* 531 */
    uint8_t scan1[4];       /* 532 LE32 */
    uint8_t scan2[4];       /* 536 LE32 */
    uint8_t authKind[4];    /* 540 LE32 1 open */
} WifiNetworkRecord;

/* ---- Host-defined tables ---------------------------------------------------------------- */

typedef struct BuyTypeRecord { /* F17.DAT */
    RecordHeader hdr;
    char cardSegment[4]; /* 20 */
    uint8_t kind;        /* 24 */
    char title[17];      /* 25 */
    char code[5];        /* 42 sent as "BT=%s" */
    char prefix[17];     /* 47 */
} BuyTypeRecord;

typedef struct ChargeGroupRecord { /* F6.DAT */
    RecordHeader hdr;
    uint8_t groupCode[2]; /* 20 BE16; byte 21 is the operator code */
    char name[20];        /* 22 */
    char name2[30];       /* 42 */
} ChargeGroupRecord;

typedef struct ChargeServiceRecord { /* F7.DAT */
    RecordHeader hdr;
    uint8_t serviceCode[2]; /* 20 */
    char title[20];         /* 22 */
    char amount[8];         /* 42 */
    uint8_t kind;           /* 50 */
    uint8_t operatorCode;   /* 51 */
} ChargeServiceRecord;

typedef struct PaymentGroupRecord { /* F8.DAT */
    RecordHeader hdr;
    uint8_t groupId[4]; /* 20 LE32 */
    char name[20];      /* 24 */
    char name2[30];     /* 44 */
    uint8_t extra[2];   /* 74 */
} PaymentGroupRecord;

typedef struct PaymentServiceRecord { /* F9V2.DAT, tag "SVER_2" */
    RecordHeader hdr;
    uint8_t serviceId[4]; /* 20 LE32 */
    char name[20];        /* 24 */
    char procCode[7];     /* 44 */
    uint8_t unused51;     /* 51 */
    char fixedAmount[13]; /* 52 */
    uint8_t serviceType;  /* 65 */
    uint8_t unused66[2];  /* 66 */
    uint8_t groupId[4];   /* 68 LE32 */
    char paramCount[2];   /* 72 decimal text */
    uint8_t value74;      /* 74 */
    uint8_t unused75;     /* 75 */
} PaymentServiceRecord;

typedef struct PaymentParameterRecord { /* F10.DAT */
    RecordHeader hdr;
    uint8_t paramNumber;  /* 20 */
    char name[20];        /* 21 */
    char prompt[20];      /* 41 */
    uint8_t inputType;    /* 61 */
    uint8_t entryKind;    /* 62 */
    char maxLength[2];    /* 63 longest entry, 2 digits */
    char minLength[2];    /* 65 shortest entry, 2 digits */
    char text67[8];       /* 67 */
    char text75[2];       /* 75 */
    char paramCode[8];    /* 77 */
    uint8_t value85;      /* 85 */
    uint8_t unused86[2];  /* 86 */
    uint8_t serviceId[4]; /* 88 LE32 */
    char itemCount[2];    /* 92 decimal text */
    char dependency[22];  /* 94 name=value */
    uint8_t workField[4]; /* 116 zero in the file */
    char procCodes[12];   /* 120 */
} PaymentParameterRecord;

typedef struct ParameterListItem { /* F11.DAT */
    RecordHeader hdr;
    uint8_t itemCode;    /* 20 */
    uint8_t paramNumber; /* 21 */
    char text[25];       /* 22 */
    uint8_t value;       /* 47 */
} ParameterListItem;

typedef struct TopupGroupRecord { /* F12.DAT */
    RecordHeader hdr;
    uint8_t groupCode[2]; /* 20 BE16 */
    uint8_t operatorType; /* 22 */
    char nameFa[20];      /* 23 */
    char nameEn[20];      /* 43 */
    char nameLang[20];    /* 63 */
} TopupGroupRecord;

typedef struct TopupServiceRecord { /* F13.DAT */
    RecordHeader hdr;
    uint8_t amountCode[2]; /* 20 */
    char title1[20];       /* 22 */
    char title2[20];       /* 42 */
    char amount[8];        /* 62 */
    uint8_t kind70;        /* 70 */
    uint8_t kind71;        /* 71 */
    uint8_t groupCount;    /* 72 */
} TopupServiceRecord;

typedef struct TerminalAccountRecord { /* F18.DAT */
    RecordHeader hdr;
    char iban[34];          /* 20 */
    char active;            /* 54 '1' or '0' */
    char nameFa[20];        /* 55 */
    char nameEn[20];        /* 75 */
    char accountNumber[25]; /* 95 */
} TerminalAccountRecord;

typedef struct AccountValidationRecord { /* F19.DAT */
    RecordHeader hdr;
    uint8_t listTime[6];   /* 20 BCD date-time */
    uint8_t zero26[4];     /* 26 */
    uint8_t activeTime[6]; /* 30 BCD date-time */
    uint8_t zero36[4];     /* 36 */
} AccountValidationRecord;

typedef struct PurchaseIdRecord { /* F20.DAT */
    RecordHeader hdr;
    char purchaseId[31]; /* 20 */
    char amount[16];     /* 51 */
    char dateTime1[15];  /* 67 */
    char dateTime2[15];  /* 82 */
} PurchaseIdRecord;

typedef struct WalletRecord { /* F26.DAT: QR payment settings */
    RecordHeader hdr;
    char text1[17];       /* 20 */
    char text2[19];       /* 37 */
    uint8_t values[8][4]; /* 56 LE32 signed each; values[7] (84) is the QR list capacity */
    uint8_t count[4];     /* 88 LE32 */
} WalletRecord;

#ifdef __cplusplus
#define REC_SIZE(type, n) static_assert(sizeof(type) == (n), #type " is " #n " bytes")
#define REC_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
REC_SIZE(RecordHeader, 20);
REC_SIZE(NetProfile, 76);
REC_SIZE(TerminalConfig, 772);
REC_SIZE(KeyFileRecord, 48);
REC_SIZE(SerialNumberRecord, 7);
REC_SIZE(PosAuthorization, 477);
REC_SIZE(AppInfoRecord, 276);
REC_SIZE(TmsServerInfo, 200);
REC_SIZE(TmsUpdateState, 71);
REC_SIZE(TmsServerGroup, 23);
REC_SIZE(TmsLinkSettings, 218);
REC_SIZE(BuyListRecord, 40);
REC_SIZE(SubsidyGoodsItem, 141);
REC_AT(SubsidyGoodsItem, name, 20);
REC_AT(SubsidyGoodsItem, name2, 71);
REC_AT(SubsidyGoodsItem, barcode, 122);
REC_AT(SubsidyGoodsItem, unitKind, 139);
REC_AT(SubsidyGoodsItem, category, 140);
REC_SIZE(ShiftRecord, 80);
REC_SIZE(WifiNetworkRecord, 544);
REC_SIZE(BuyTypeRecord, 64);
REC_SIZE(ChargeGroupRecord, 72);
REC_SIZE(ChargeServiceRecord, 52);
REC_SIZE(PaymentGroupRecord, 76);
REC_SIZE(PaymentServiceRecord, 76);
REC_SIZE(PaymentParameterRecord, 132);
REC_SIZE(ParameterListItem, 48);
REC_SIZE(TopupGroupRecord, 83);
REC_SIZE(TopupServiceRecord, 73);
REC_SIZE(TerminalAccountRecord, 120);
REC_SIZE(AccountValidationRecord, 40);
REC_SIZE(PurchaseIdRecord, 97);
REC_SIZE(WalletRecord, 92);
#endif

#endif
