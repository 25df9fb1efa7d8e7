/* The fixed MAC keys of the configuration messages and of the cash-register link, and the
 * cash-register link's card-data key.
 *
 * They are settings, read from "/data/HostKeys.cfg" (through the terminal root) as lines
 * "name=HEX"; a missing file or line keeps the test default (docs/host-keys.md). The fake switch
 * and cash-register peers read the same file. Keys are never logged. */
#ifndef HOST_HOSTKEYS_H
#define HOST_HOSTKEYS_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HOSTKEY_CONFIG = 0,    /* 0700 messages, switch profiles 1 and 3: "config_key", 8 bytes */
    HOSTKEY_CONFIG_P2 = 1, /* 0700 messages, profile 2: "config_key_profile2", 8 bytes */
    HOSTKEY_CONFIG_P4 = 2, /* 0700 messages, profile 4: "config_key_profile4", 24 bytes */
    HOSTKEY_ECR = 3,       /* SSP1126 messages: "ecr_key", 8 bytes */
    HOSTKEY_ECR_CARD = 4,  /* the PAN in the SSP1126 card data: "ecr_card_key", 8 bytes */
};

#define HOSTKEYS_FILE "/data/HostKeys.cfg"

/* Copies the key into out (24 bytes of room) and returns its length; -1 for an unknown key. */
int HostKeys_Get(int which, unsigned char out[24]);
/* Forgets the keys read so far; the next HostKeys_Get reads the file again. */
void HostKeys_Reload(void);

#ifdef __cplusplus
}
#endif

#endif
