// The PED's key-usage rules in one place: which stored key may bring a key into which store
// (loads, derivations, diversifications, variants, key blocks), and which DUKPT working-key
// variant a PIN, MAC or data command takes. The rule that one key value has one type lives with
// the stores' one writer (ped_keyManage, write_keyed).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// How a key reaches its store.
enum PedKeyLoadKind {
    PED_LOAD_UNDER_KEY = 0,  // enciphered under a stored key (64/10, 12, 31, key blocks), derived
                             // (64/19) or diversified (64/56) from one
    PED_LOAD_VARIANT = 1,    // 64/13: a stored key XORed with a variant, written as its own type
};

// 0 when a key of store type src_type may bring a key of store type dst_type into its store by
// the given kind, else -3803. Only key-encryption keys (TLK, TMK, their AES forms, the SM4 TMK
// and the local-injection key-block protection keys) are sources of a load; a working key never
// enciphers or deciphers another key.
int iPedKeyLoadAllowed(int kind, int src_type, int dst_type);

// The source type of a key block under a remote key-injection transport key (the KTK of a
// format-08 message, the shared secret of format 0C, the transport key of format 0A): not a store
// type; it may bring master, data, MAC and DUKPT initial keys of either algorithm.
#define PED_SRC_RKI_TRANSPORT 0x1000

// The key-block rule: -3814 when the source is shorter than the new key, else iPedKeyLoadAllowed
// of PED_LOAD_UNDER_KEY.
int iPedKeyDeriveTypeCheckup(int src_type, int src_len, int dst_type, int dst_len);

// The DUKPT working-key variants (numbers of the DUKPT layer).
enum PedDukptVariant {
    PED_DUKPT_VAR_PIN = 0,
    PED_DUKPT_VAR_MAC_REQ = 1,
    PED_DUKPT_VAR_MAC_RESP = 2,
    PED_DUKPT_VAR_DATA_REQ = 3,
    PED_DUKPT_VAR_DATA_RESP = 4,
    PED_DUKPT_VAR_MAC_AS_DATA = 5,
};

// What a DUKPT command does with its working key.
enum PedDukptUse {
    PED_DUKPT_USE_PIN = 0,   // 64/20: sel unused
    PED_DUKPT_USE_MAC = 1,   // 64/21: sel 0 request MAC, 1 response MAC
    PED_DUKPT_USE_DATA = 2,  // 64/22, 64/49, 68/6: sel is the request's KeyType
};

// The working-key variant a DUKPT command takes: 0 with *variant set, or -1003 when the command
// may not use that key that way (the PIN key never enciphers or deciphers caller data;
// response keys only encipher).
int iPedDukptKeyFor(int use, unsigned sel, int encipher, int *variant);

#ifdef __cplusplus
}
#endif
