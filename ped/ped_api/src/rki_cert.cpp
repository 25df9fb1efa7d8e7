// Certificate checks of remote key injection against the three trust anchors, the host's
// authentication certificate, the revocation re-check, the maker's CA certificates and the raw RSA
// operation with device keys.
//
// The anchors (RSA-2048 moduli, exponent 65,537) and the embedded CA certificates are deployment
// values: "rki.anchor.cfca", "rki.anchor.dev", "rki.anchor.sys" and "rki.ca.0" to "rki.ca.5", in
// hex; so is the local key injection's CA modulus, "lki.ca". An absent anchor refuses its issuer's
// certificates (-405); an absent CA certificate reads as an empty slot (-3801).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"
#include "syscore/properties.h"

namespace {

constexpr const char *kCfcaCn = "CFCA ACS OCA31", *kDevCn = "ZUN OCA DEV01", *kSysCn = "ZUN OCA SYS01";
constexpr const char *kCfcaO = "China Financial Certification Authority", *kCfcaOu = "ZUNTechnology-RKI001";
constexpr const char *kMakerO = "ZUN";

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A deployment value in hex as bytes; false when absent or not hex.
bool deploy_bytes(const char *name, std::vector<uint8_t> &out) {
    std::vector<char> text(16384);
    int n = PedDeployValue(name, text.data(), text.size());
    if (n <= 0 || n % 2 != 0) return false;
    out.clear();
    for (int i = 0; i < n; i += 2) {
        int h = hexval(text[static_cast<size_t>(i)]), l = hexval(text[static_cast<size_t>(i) + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<uint8_t>(h << 4 | l));
    }
    return true;
}

enum Anchor { kNone, kCfca, kDev, kSys };

Anchor anchor_of(const uint8_t *cn, int len) {
    std::string s(reinterpret_cast<const char *>(cn), static_cast<size_t>(len));
    if (s == kCfcaCn) return kCfca;
    if (s == kDevCn) return kDev;
    if (s == kSysCn) return kSys;
    return kNone;
}

// An RSA-2048 public key (exponent 65,537) whose modulus is a deployment value; false when the
// value is absent or not 256 bytes.
bool deploy_key(const char *name, RsaPublicKeyRecord *key) {
    std::vector<uint8_t> m;
    if (!deploy_bytes(name, m) || m.size() != 256) return false;
    memset(key, 0, sizeof *key);
    key->uiBitLen = 2048;
    memcpy(key->modulus, m.data(), 256);
    key->exponent[1] = 1, key->exponent[3] = 1;
    return true;
}

// The anchor's public key.
bool anchor_key(Anchor a, RsaPublicKeyRecord *key) {
    return deploy_key(a == kCfca ? "rki.anchor.cfca" : a == kDev ? "rki.anchor.dev" : "rki.anchor.sys", key);
}

// The CRL steps of storing or re-checking a certificate, before its check (which consults the
// kept CRL of its issuer): a CRL given (a non-empty item) is checked, kept when newest, and
// consulted for its own issuer's certificates.
int crl_steps(int crl_len, const uint8_t *crl_msg, int cert_len, const uint8_t *cert, const char *who) {
    int l = 0, pos = 0;
    if (crl_msg && crl_len > 0) {
        l = iTlvUnPack(crl_len, crl_msg, PEDRKI_TAG_CRL, 0, nullptr, &pos);
        if (l < 0) {
            PedLog("ERR: %s [iTlvUnPack, PEDRKI_TAG_CRL] iRet=%d", who, l);
            return ERR_RKI_TLV_MISSING;
        }
    }
    const int r = s_RkiCrlSteps(cert_len, cert, l, l > 0 ? crl_msg + pos + 3 : nullptr);
    if (r != 0) PedLog("ERR: %s [s_RkiCrlSteps] iRet=%d", who, r);
    return r;
}

// The slot certificate of a PedRkiReadZunCa index (100 to 104, 200): its key index, or -1.
int slot_key_of(int idx) {
    switch (idx) {
        case 100: return PEDRKI_DEVAUTH_KEY_IDX;
        case 101: return PEDRKI_DEVENC_KEY_IDX;
        case 102: return PEDRKI_DEVSIG_KEY_IDX;
        case 103: return PEDRKI_DEVID_KEY_IDX;
        case 104: return PEDRKI_DEVTLS_KEY_IDX;
        case 200: return PEDRKI_RKIAK_KEY_IDX;
        default: return -1;
    }
}

}  // namespace

extern "C" {

int s_LkiCaKey(RsaPublicKeyRecord *key) {
    if (!key || !deploy_key("lki.ca", key)) return X509_ERR_ISSUER_FIELD;
    return 0;
}

int s_RkiCheckCert(int len, const uint8_t *cert, int check_dates) {
    if (!cert || len <= 0) return X509_ERR_ISSUER_FIELD;
    uint8_t cn[300];
    int n = X509CertGetIssuerNameField(len, cert, X509_NAME_CN, cn);
    if (n <= 0) return X509_ERR_ISSUER_FIELD;
    Anchor a = anchor_of(cn, n);
    RsaPublicKeyRecord key;
    if (a == kNone || !anchor_key(a, &key)) return X509_ERR_ISSUER_FIELD;
    int r = X509CertVerifySignature(len, cert, &key);
    if (r != 0) return r;
    if (a == kCfca) {
        r = X509CertCheckSubNameField(len, cert, X509_NAME_OU, static_cast<int>(strlen(kCfcaOu)),
                                      reinterpret_cast<const uint8_t *>(kCfcaOu));
        if (r == 0)
            r = X509CertCheckIssuerNameField(len, cert, X509_NAME_O, static_cast<int>(strlen(kCfcaO)),
                                             reinterpret_cast<const uint8_t *>(kCfcaO));
    } else {
        r = X509CertCheckIssuerNameField(len, cert, X509_NAME_O, static_cast<int>(strlen(kMakerO)),
                                         reinterpret_cast<const uint8_t *>(kMakerO));
    }
    if (r == 0) r = s_RkiCheckStoredCrl(len, cert);
    if (r != 0 || !check_dates) return r;
    uint8_t t[7];
    s_GetTimeBcd7(t);
    char today[8];
    snprintf(today, sizeof today, "%02X%02X%02X", t[0], t[1], t[2]);
    return X509CertCheckValidityDate(len, cert, today, 1);
}

int s_RkiCheckCrl(int len, const uint8_t *crl) {
    uint8_t cn[300], o[300];
    int n = X509CrlGetIssuerNameField(len, crl, X509_NAME_CN, cn);
    if (n <= 0) {
        PedLog("ERR: s_RkiCheckCrl [X509CrlGetIssuerNameField, X509_NAME_CN] iRet=%d", n);
        return X509_ERR_ISSUER_FIELD;
    }
    Anchor a = anchor_of(cn, n);
    RsaPublicKeyRecord key;
    if (a == kNone || !anchor_key(a, &key)) {
        cn[n < 256 ? n : 256] = 0;
        PedLog("ERR: s_RkiCheckCrl invalid issuer name >>%s<<", reinterpret_cast<char *>(cn));
        return X509_ERR_ISSUER_FIELD;
    }
    int r = X509CrlVerifySignature(len, crl, &key);
    if (r != 0) {
        PedLog("ERR: s_RkiCheckCrl [X509CrlVerifySignature] iRet=%d", r);
        return r;
    }
    int ol = X509CrlGetIssuerNameField(len, crl, X509_NAME_O, o);
    if (ol < 0) {
        PedLog("ERR: s_RkiCheckCrl [X509CrlGetIssuerNameField, X509_NAME_O] iRet=%d", ol);
        return X509_ERR_ISSUER_FIELD;
    }
    o[ol < 256 ? ol : 256] = 0;
    const char *want = a == kCfca ? kCfcaO : kMakerO;
    if (strcmp(reinterpret_cast<char *>(o), want) != 0) {
        PedLog(a == kCfca ? "ERR: s_RkiCheckCrl cfca issuer name %s vs %s"
                          : (a == kDev ? "ERR: s_RkiCheckCrl dev issuer name %s vs %s"
                                       : "ERR: s_RkiCheckCrl sys issuer name %s vs %s"),
               reinterpret_cast<char *>(o), want);
        return X509_ERR_ISSUER_FIELD;
    }
    return 0;
}

int s_RkiCheckDevCert(uint8_t pub_tag, int len, const uint8_t *cert) {
    uint8_t cn[1024] = {0};
    int n = X509CertGetSubjectNameField(len, cert, X509_NAME_CN, cn);
    if (n < 0) {
        PedLog("ERR: s_RkiCheckDevCert [X509CertGetSubjectNameField] iRet=%d", n);
        return n;
    }
    const char *kind;
    switch (pub_tag) {
        case PEDRKI_TAG_DEVAUTH_PUK: kind = "A"; break;
        case PEDRKI_TAG_DEVENC_PUK: kind = "E"; break;
        case PEDRKI_TAG_DEVID_PUK: kind = "ID"; break;
        case PEDRKI_TAG_DEVSIG_PUK: kind = "SIG"; break;
        case PEDRKI_TAG_DEVTLS_PUK: kind = "TLS"; break;
        case PEDRKI_TAG_DEVC01_PUK: kind = "C01"; break;
        default:
            PedLog("ERR: s_RkiCheckDevCert ucPukTag=%d", pub_tag);
            return ERR_PED_BAD_ARG;
    }
    char id[64];
    int r = PedRkiGetDevIdText(id);
    if (r < 0) return r;
    char want[128];
    snprintf(want, sizeof want, "ZUN|%s|%s|%s", "D", kind, r > 4 ? id + 4 : "");
    vStrToUpper(want);
    vStrToUpper(reinterpret_cast<char *>(cn));
    if (strncmp(reinterpret_cast<char *>(cn), want, strlen(want)) != 0) {
        PedLog("ERR: s_RkiCheckDevCert aucData=%s, aucCN=%s", want, reinterpret_cast<char *>(cn));
        return ERR_RKI_CERT_DEVICE;
    }
    return 0;
}

int s_RkiCheckServer(int len, const uint8_t *cert) {
    // The debug levels 1 to 3 take test hosts only; 0, unset and any other value every host.
    char level[92] = {0};
    property_get("ro.fac.drovak_debug_level", level, "0");
    if (strcmp(level, "1") != 0 && strcmp(level, "2") != 0 && strcmp(level, "3") != 0) return 0;
    char cn[300] = {0};
    int n = X509CertGetSubjectNameField(len, cert, X509_NAME_CN, reinterpret_cast<uint8_t *>(cn));
    if (n < 0) return n;
    char field[300] = {0};
    if (iGetDelimField(3, field, sizeof field, cn, '|') < 5) return ERR_RKI_CERT_NOT_TEST;
    field[5] = 0;
    vStrToUpper(field);
    return strcmp(field, "TEST_") == 0 ? 0 : ERR_RKI_CERT_NOT_TEST;
}

int PedRkiWritePuk(int key_idx, int cert_len, const uint8_t *cert_msg, int crl_len, const uint8_t *crl_msg) {
    if (!cert_msg || cert_len <= 0) return ERR_PED_BAD_ARG;
    if (key_idx == 4 || key_idx == 5 || key_idx == 7 || key_idx == 8 || key_idx == 9 || key_idx == 12)
        return PedRkiWriteDevAuthKey(key_idx, cert_len, cert_msg, 0, nullptr);
    if (key_idx != PEDRKI_RKIAK_KEY_IDX) return ERR_PED_KEY_INDEX;
    PedLog("INFO: Welcome to PedRkiWritePuk, ucKeyIdx=%d, usKeyLen=%d", key_idx, cert_len);
    uint8_t old[PEDRKI_SLOT_DATA_MAX];
    int held = iReadRkiKey(4, sizeof old, old);
    if (held != ERR_PED_KEY_EMPTY && !PedRkiAuthWindowOpen()) {
        PedLog("ERR: PedRkiWritePuk [STORE_ID_RKIAK_PUK timout]");
        return ERR_RKI_NOT_AUTH;
    }
    uint8_t fmt = 0;
    int r = iTlvUnPack(cert_len, cert_msg, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedRkiWritePuk [iTlvUnPack,PEDRKI_TAG_PUK_FMT] iRet=%d, ucPukFmt=%d", r, fmt);
        return ERR_PED_BAD_ARG;
    }
    int pos = 0;
    int l = iTlvUnPack(cert_len, cert_msg, PEDRKI_TAG_RKIAK_PUK, 0, nullptr, &pos);
    if (l <= 0) {
        PedLog("ERR: PedRkiWritePuk [iTlvUnPack,PEDRKI_TAG_RKIAK_PUK] iRet=%d", l);
        return ERR_RKI_TLV_MISSING;
    }
    if (l > 1270) {
        PedLog("ERR: PedRkiWritePuk Puk Length error![%d, %d]", l, 1270);
        return ERR_PED_NO_MORE_BUF;
    }
    const uint8_t *cert = cert_msg + pos + 3;
    if ((r = s_RkiCheckServer(l, cert)) != 0) {
        PedLog("ERR: PedRkiWritePuk [s_RkiCheckServer] iRet=%d", r);
        return r;
    }
    if ((r = crl_steps(crl_len, crl_msg, l, cert, "PedRkiWritePuk")) != 0) return r;
    if ((r = s_RkiCheckCert(l, cert, 1)) != 0) {
        PedLog("ERR: PedRkiWritePuk [s_RkiCheckCert] iRet=%d", r);
        return r;
    }
    uint8_t rec[DA_KEY_BLK_LEN];
    const uint8_t f2 = 2;
    int n = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &f2, rec);
    n += iTlvPack(PEDRKI_TAG_RKIAK_PUK, l, cert, rec + n);
    if ((r = iWriteRkiKey(4, n, rec)) != 0) PedLog("ERR: PedRkiWritePuk [iWriteRkiKey] iRet=%d", r);
    return r;
}

int PedRkiVerifyPuk(int key_idx, int crl_len, const uint8_t *crl_msg) {
    PedLog("INFO: Welcome to PedRkiVerifyPuk ucKeyIdx=%d", key_idx);
    int pub_slot;
    uint8_t pub_tag;
    if (key_idx < 4 || key_idx > 9 || s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr) != 0)
        return ERR_PED_KEY_INDEX;
    uint8_t rec[PEDRKI_SLOT_DATA_MAX];
    int n = iReadRkiKey(pub_slot, sizeof rec, rec);
    if (n < 0) {
        PedLog("ERR: PedRkiVerifyPuk [iReadRkiKey] iRet=%d", n);
        return n;
    }
    uint8_t fmt = 0;
    int pos = 0;
    int r = iTlvUnPack(n, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    int l = r == 1 ? iTlvUnPack(n, rec, pub_tag, 0, nullptr, &pos) : -2;
    if (r != 1 || l <= 0) {
        PedLog("ERR: PedRkiVerifyPuk [iTlvUnPack,PEDRKI_TAG_PUK_FMT] iRet=%d", r != 1 ? r : l);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *cert = rec + pos + 3;
    if ((r = crl_steps(crl_len, crl_msg, l, cert, "PedRkiVerifyPuk")) != 0) return r;
    if ((r = s_RkiCheckCert(l, cert, 1)) != 0) PedLog("ERR: PedRkiVerifyPuk [s_RkiCheckCert] iRet=%d", r);
    return r;
}

int PedRkiReadZunCa(int idx, int *len, uint8_t *out) {
    PedLog("INFO: PedRkiReadZunCa ucKeyIdx = %d", idx);
    if (!len || !out) return ERR_PED_BAD_ARG;
    if (idx >= 0 && idx <= 5) {
        char name[16];
        snprintf(name, sizeof name, "rki.ca.%d", idx);
        std::vector<uint8_t> der;
        if (!deploy_bytes(name, der)) return ERR_PED_KEY_EMPTY;
        if (static_cast<int>(der.size()) > *len) return ERR_PED_BAD_ARG;
        memcpy(out, der.data(), der.size());
        *len = static_cast<int>(der.size());
        return 0;
    }
    if (idx == 105) return ERR_PED_BAD_ARG;
    int key_idx = slot_key_of(idx);
    int pub_slot;
    uint8_t pub_tag;
    if (key_idx < 0 || s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr) != 0) {
        PedLog("ERR: PedRkiReadZunCa ucKeyIdx = %d", idx);
        return ERR_PED_KEY_INDEX;
    }
    uint8_t rec[PEDRKI_SLOT_DATA_MAX];
    int n = iReadRkiKey(pub_slot, sizeof rec, rec);
    if (n < 0) {
        PedLog("ERR: PedRkiReadZunCa [iReadRkiKey] iRet=%d", n);
        return n;
    }
    uint8_t fmt = 0;
    if (iTlvUnPack(n, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr) != 1) return ERR_RKI_TLV_MISSING;
    if (fmt != 2) return ERR_PED_BAD_ARG;
    int pos = 0;
    int l = iTlvUnPack(n, rec, pub_tag, 0, nullptr, &pos);
    if (l <= 0) {
        PedLog("ERR: PedRkiReadZunCa [iTlvUnPack,ucTag=%d] iRet=%d", pub_tag, l);
        return ERR_RKI_TLV_MISSING;
    }
    int r = s_RkiCheckCert(l, rec + pos + 3, 0);
    if (r != 0) {
        PedLog("ERR: PedRkiReadZunCa [s_RkiCheckCert] iRet=%d", r);
        return r;
    }
    if (l > *len) {
        PedLog("ERR: PedRkiReadZunCa *pusKeyLen=%d, iLen=%d", *len, l);
        return ERR_PED_NO_MORE_BUF;
    }
    memcpy(out, rec + pos + 3, static_cast<size_t>(l));
    *len = l;
    return 0;
}

int PedRkiZunCaRecover(int idx, int select, int in_len, const uint8_t *in, uint8_t *out) {
    PedLog("INFO: Welcome to PedRkiZunCaRecover ucKeyIdx=%d, ucPvkPukSelect=%d", idx, select);
    if (!in || !out || in_len <= 0) return ERR_PED_BAD_ARG;
    int r;
    if (select == 1) {
        static const int keys[] = {PEDRKI_DEVSIG_KEY_IDX, PEDRKI_DEVID_KEY_IDX, PEDRKI_DEVTLS_KEY_IDX,
                                   PEDRKI_DEVC01_KEY_IDX};
        if (idx < 102 || idx > 105) return ERR_PED_KEY_INDEX;
        if (idx == 102 && in[0] != 0) {
            PedLog("ERR: PedRkiZunCaRecover Input data error");
            return ERR_PED_BAD_ARG;
        }
        int bits = 0;
        uint8_t n[256], d[256];
        r = s_PedRkiReadDaPvk(keys[idx - 102], &bits, n, d);
        if (r != 0) {
            PedLog("ERR: s_PedZunCaRecover [s_PedRkiReadDaPvk] iRet = %d", r);
        } else if (in_len != bits / 8) {
            PedLog("ERR: s_PedZunCaRecover usDataInLen = %d, iModulus = %d", in_len, bits / 8);
            r = ERR_PED_BAD_ARG;
        } else if ((r = OsRSA(n, bits / 8, d, bits / 8, in, out)) != 0) {
            PedLog("ERR: s_PedZunCaRecover [RsaRecover] iRet = %d", r);
        }
        PedMemset(d, 0, sizeof d);
        if (r < 0) PedLog("ERR: PedRkiZunCaRecover iRet = %d", r);
        return r;
    }
    if (select != 0) {
        PedLog("ERR: PedRkiZunCaRecover ucPvkPukSelect = %d", select);
        return ERR_PED_BAD_ARG;
    }
    if (idx < 102 || idx > 105) return ERR_PED_KEY_INDEX;
    if (idx == 103 && in[0] != 0) {
        PedLog("ERR: PedRkiZunCaRecover Input data error");
        return ERR_PED_BAD_ARG;
    }
    uint8_t cert[2048];
    int len = sizeof cert;
    if ((r = PedRkiReadZunCa(idx, &len, cert)) != 0) {
        PedLog("ERR: PedRkiZunCaRecover [PedRkiReadZunCa] iRet = %d", r);
        return r;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(len, cert, &puk)) != 0) {
        PedLog("ERR: PedRkiZunCaRecover [X509CertGetPuk] iRet = %d", r);
        return r;
    }
    const int k = static_cast<int>(puk.uiBitLen / 8);
    if (k <= 0 || k > 256 || in_len != k) {
        PedLog("ERR: PedRkiZunCaRecover [X509CertGetPuk] usDataInLen = %d, stPubKey.uiBitLen/8=%d", in_len, k);
        return ERR_PED_KEY_LENGTH;
    }
    if ((r = OsRSA(puk.modulus + 256 - k, k, puk.exponent, 4, in, out)) != 0)
        PedLog("ERR: PedRkiZunCaRecover [RsaRecover] iRet = %d", r);
    return r;
}

}  // extern "C"
