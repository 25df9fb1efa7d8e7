/* Key-management library (libkeymgr only): its own host link. KmsInit without link callbacks
 * installs these operations: the start opens the link by the communication type of the block
 * and always runs a TLS 1.2 client session on it, verified against the CA chain file
 * "/data/public/rki_ca_chain.pem" (made once from the certificates stored in the library). */
#ifndef KEYMGR_KMSCOMM_H
#define KEYMGR_KMSCOMM_H

#include "keymgr/kmsmsg.h"

#ifndef KMS_ZQ_CUSTOMIZE

#ifdef __cplusplus
extern "C" {
#endif

#define KMS_CA_CHAIN_FILE "/data/public/rki_ca_chain.pem"

/* The stored CA certificates: the first as an array, each with its DER length. */
__attribute__((visibility("default"))) extern const unsigned char gaucCfcaSubRoot4Zun[];
__attribute__((visibility("default"))) extern const int giCfcaSubRoot4ZunLen;
__attribute__((visibility("default"))) extern const int giZUN_RCA_Len;
__attribute__((visibility("default"))) extern const int giZUN_OCA_SYSLen;
__attribute__((visibility("default"))) extern const int giZUN_OCA_DEVLen;
__attribute__((visibility("default"))) extern const int giZUN_TEST_SUB_CA_Len;
__attribute__((visibility("default"))) extern const int giZUN_TEST_CA_Len;

/* OpenSSL's types. The exported session `ssl` and context `ctx` of the link are declared in the
 * library's own sources only (their short names would clash in a caller's code). */
struct ssl_st;
struct x509_store_ctx_st;

/* Opens the link by the type in byte 0 (stored first, also when refused): 0 with the handle
 * set; 602 for types 0, 7 and 12 and above; else the detail of the last-error pair. */
int KmsCommConnect(KmsCommPara *para, int *handle);
/* Fills the 128-byte dial record from the 10-byte modem block: 0; a null block leaves it. */
int KmsExchangeModemPara(void *attr, const unsigned char *modem_para);
/* Link set-up, then the TLS 1.2 client handshake (30 s): 0, or the detail of the pair
 * (1200 no context, 1201 handshake or poll failed, 1202 chain file, 603 time-out, or a set-up
 * code); the link is closed when the TLS part fails. */
int KestrumSSLStart(KmsCommPara *para, int *handle);
/* OpenSSL's verdict, accepting an unsuitable purpose (X509_V_ERR_INVALID_PURPOSE). */
int POSSSL_verify_callback(int verified, struct x509_store_ctx_st *store);
/* Logs the server certificate of a session. */
void ShowCerts(struct ssl_st *session);
/* TLS write on the network types; 0 or the detail of the pair (309, 103, 202, 601, 602). */
int KmsCommSendPack(int handle, const unsigned char *data, int length);
/* TLS read: the count read, 0 or less on failure. */
int KmsCommRecvPack(int handle, unsigned char *buf, int size, int flags);
int KmsCommReset(int handle);
/* Closes the link of the current type; 0, or for Wi-Fi the disconnect result. */
int KmsCommExitClose(int handle);
/* Frees the session and the context; nothing when there are none. */
void KmsReleaseSSL(void);
/* Key download v2 over the own link: 1407 for a null block or display callback. */
int KmsRemoteLoadKey(KmsCommPara *para);

#ifdef __cplusplus
}
#endif

#endif /* KMS_ZQ_CUSTOMIZE */
#endif
