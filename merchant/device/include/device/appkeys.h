/* The merchant application's key settings: the keys and the fixed constants of the derivations
 * that must agree with outside parties (the payment host, the provider that signs provisioning
 * files, whoever issues supervisor and reset codes, the weighing scale).
 *
 * They are settings, not constants of the program: one file "/data/MerchantKeys.cfg" (through the
 * terminal root), mode 0600, read once on first use. Lines are "name=value"; keys are hex digits
 * of exactly their length, numbers are decimal. A missing file, line or malformed value keeps the
 * default (docs/merchant-keys.md lists every name, default and meaning). Keys are never logged or
 * shown; callers wipe their copies. */
#ifndef MERCHANT_DEVICE_APPKEYS_H
#define MERCHANT_DEVICE_APPKEYS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPKEYS_FILE "/data/MerchantKeys.cfg"

/* Texts (AppKeys_Text): settings that are words, not keys. */
enum {
    AT_TMS_SIM_PIN = 0, /* "tms_sim_pin": SIM PIN of the management download over GPRS (secret) */
    AT_TMS_PRIVATE_APN, /* "tms_private_apn": the acquirer's private APN name (server slot 106/122) */
    AT_DEFAULT_MERCHANT_PASSWORD, /* "default_merchant_password": the factory merchant password */
    AT_CARD_PREFIX,     /* "placeholder_card_prefix": six digits that open the card number of card-less inquiries */
    /* "preset_server_<preset>_<profile>": the switch server address (nnn.nnn.nnn.nnn) of a server
     * preset (1 to 4) for a switch profile (1 to 3); preset 4 has none for profile 2 */
    AT_PRESET_SERVER_1_1,
    AT_PRESET_SERVER_1_2,
    AT_PRESET_SERVER_1_3,
    AT_PRESET_SERVER_2_1,
    AT_PRESET_SERVER_2_2,
    AT_PRESET_SERVER_2_3,
    AT_PRESET_SERVER_3_1,
    AT_PRESET_SERVER_3_2,
    AT_PRESET_SERVER_3_3,
    AT_PRESET_SERVER_4_1,
    AT_PRESET_SERVER_4_3,
    /* "tms_public_server", "tms_private_server_1" .. "_4", "tms_dial_number": the management
     * server's public and private preset addresses (nnn.nnn.nnn.nnn) and its dial number */
    AT_TMS_PUBLIC_SERVER,
    AT_TMS_PRIVATE_SERVER_1,
    AT_TMS_PRIVATE_SERVER_2,
    AT_TMS_PRIVATE_SERVER_3,
    AT_TMS_PRIVATE_SERVER_4,
    AT_TMS_DIAL_NUMBER,
    AT_COUNT
};
#define APPKEYS_TEXT_MAX 32

/* Keys (AppKeys_Get). */
enum {
    AK_TRANSPORT_P4 = 0, /* "transport_key_profile4", 24 bytes: F1.DAT keys of switch profile 4 */
    AK_TKEY_KIB2,        /* "tkey_Kib2", 8: profile 2 */
    AK_TKEY,             /* "tkey", 8: every other profile */
    AK_CONFIG_FILE,      /* "configFileKey", 8: MAC of the signed provisioning files */
    AK_PCPOS_INI,        /* "pcpos_ini_key", 8: MAC of the signed cash-register settings file */
    AK_SUP_KIB,          /* "sup_key_KIB", 8: supervisor step-table key of customer "KIB" */
    AK_SUP_CUSTOMER_1,   /* "sup_key_CUSTOMER_1" .. "sup_key_CUSTOMER_10": AK_SUP_CUSTOMER_1 + n - 1 */
    AK_SUP_STEP_FILLER = AK_SUP_CUSTOMER_1 + 10, /* "sup_step_filler", 4: first bytes of the block */
    AK_IMAGE,            /* "imagekey", 8: MAC of the signed idle logos and default pictures */
    AK_MIFARE_A,         /* "mifare_key_a", 6: key A of the stored-value card's sectors */
    AK_MIFARE_B,         /* "mifare_key_b", 6: key B */
    AK_PINPAD_LINK_MASTER, /* "pinpad_link_master_key", 16: the master key shared with the PIN pad */
    AK_PINPAD_LINK_AUTH,   /* "pinpad_link_auth_key", 16: the PIN pad's authentication key */
    AK_SAM_SCHEME_DES,     /* "sam_scheme_des_key", 8: the terminal's key of the SAM scheme's mutual check */
    AK_COUNT
};

/* Numbers (AppKeys_Const). */
enum {
    AC_DATE_ORDER = 0, /* "date_digit_order": 0 day and month as written (DD, MM), 1 reversed */
    AC_SUP_MODULUS,    /* "sup_modulus": fold of the first built-in supervisor derivation */
    AC_SUP2_XOR,       /* "sup2_xor", "sup2_shift", "sup2_mod1", "sup2_mod2": second derivation */
    AC_SUP2_SHIFT,
    AC_SUP2_MOD1,
    AC_SUP2_MOD2,
    AC_RESET_XOR, /* "reset_xor", "reset_shift", "reset_mod1", "reset_mod2": reset code */
    AC_RESET_SHIFT,
    AC_RESET_MOD1,
    AC_RESET_MOD2,
    AC_STEP_MODULUS, /* "sup_step_modulus": modulus of the step-table values */
    AC_SCALE_FILLER, /* "scale_filler": the two digits that end the scale key text (0-99) */
    AC_CONST_COUNT
};

/* Copies the key into out (24 bytes of room) and returns its length; -1 for an unknown id. */
int AppKeys_Get(int id, unsigned char out[24]);
/* The number; 0 for an unknown id. */
uint32_t AppKeys_Const(int id);
/* Copies the text (at most APPKEYS_TEXT_MAX - 1 characters and a NUL, within size) into out and
 * returns its length; -1 for an unknown id. */
int AppKeys_Text(int id, char *out, int size);
/* The factory-default merchant password: the setting "default_merchant_password" when it is
 * exactly four digits, else "9275". A new password may not be it; the sales flows ask for a new
 * password while it is set. Copies four digits and a NUL into out (5 bytes). */
void Merchant_DefaultPassword(char out[5]);
/* 1 when the stored merchant password (a text of at most size characters) is still the factory
 * default above, else 0. */
int Merchant_IsDefaultPassword(const char *stored, size_t size);
/* The server address of a preset (1 to 4) for a switch profile (1 to 3) into out (16 bytes): 1, or
 * 0 with out empty when the profile has no such preset. */
int Merchant_PresetServer(int preset, int profile, char out[16]);
/* Forgets what was read; the next call reads the file again (tests, and a new settings file). */
void AppKeys_Reload(void);

#ifdef __cplusplus
}
#endif

#endif
