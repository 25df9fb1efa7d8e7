// Where each PED operation of a key download goes: the terminal's own PED through libkinja (mode
// 0), else the pad of the download mode.
#include <algorithm>

#include "keymgr/pedrki.h"
#include "kinja.h"
#include "kms_export.h"
#include "kms_internal.h"

namespace {
// Every operation is routed at the moment of its call: mode 0 goes to the terminal's own PED, mode
// 1 to the TypeA pad and mode 2 to the TypeC pad. The mode is read again on each call and nothing
// about an open session is remembered here, so it must not change between open and close, or the
// later steps of a download reach a different device. Results come back to the caller as the
// chosen device gave them, apart from the own PED's close and the length conversion for TypeC.
bool own_ped() { return GetRkiDownloadMode() == 0; }
}  // namespace

// ---- pad side ----

#define KMS_PAD(typea_call, typec_call)             \
    switch (GetRkiDownloadMode()) {                 \
        case 1:                                     \
            return typea_call;                      \
        case 2:                                     \
            return typec_call;                      \
        default:                                    \
            return KMS_ERR_BAD_MODE;                \
    }

// TypeC has no open or close step, so mode 2 answers 0 without calling anything and a flow can run
// the same sequence on each device. Mode 0 lands in the default branch of KMS_PAD: called
// directly, the pad side answers KMS_ERR_BAD_MODE and does not fall back to the own PED.
KMS_EXPORT int KmsExPedRkiOpen(void) { KMS_PAD(TypeA_PedRkiOpen(), 0) }
KMS_EXPORT int KmsExPedRkiClose(void) { KMS_PAD(TypeA_PedRkiClose(), 0) }
KMS_EXPORT int KmsExPedRkiReadInfo(unsigned char item, unsigned char *out) {
    KMS_PAD(TypeA_PedRkiReadInfo(item, out), TypeC_PedRkiReadInfo(item, out))
}

// TypeC carries 16-bit in/out lengths.
static int typec_get_dev_auth_data(unsigned char key_index, unsigned short length,
                                   const unsigned char *data, int *out_length, unsigned char *out) {
    // Clamping comes before the narrowing because a plain cast would wrap: a room of 70000 would
    // become 4464, while the clamp gives 65535. A negative length becomes 0.
    unsigned short n = out_length ? static_cast<unsigned short>(std::clamp(*out_length, 0, 0xFFFF)) : 0;
    // A null length pointer is handed on as null, so the pad call can tell a missing length from a
    // length of 0.
    int r = TypeC_PedRkiGetDevAuthData(key_index, length, data, out_length ? &n : nullptr, out);
    // The length is written back whatever r says. After a failure the caller may therefore find
    // the clamped value in place of its own, such as 0 where it passed -5; the result has to be
    // checked before the length is used.
    if (out_length) *out_length = n;
    return r;
}

// Same conversion as for the authentication data: the caller's int goes in as clamped 16-bit room
// and comes back as the length the pad left, also when the read failed.
static int typec_read_puk(unsigned char index, int *length, unsigned char *out) {
    unsigned short n = length ? static_cast<unsigned short>(std::clamp(*length, 0, 0xFFFF)) : 0;
    int r = TypeC_PedRkiReadPuk(index, length ? &n : nullptr, out);
    if (length) *length = n;
    return r;
}

KMS_EXPORT int KmsExPedRkiGetDevAuthData(unsigned char key_index, unsigned short length,
                                         const unsigned char *data, int *out_length,
                                         unsigned char *out) {
    // TypeA takes the caller's int pointer directly; only TypeC needs the converting helper. A
    // change to how lengths are passed has to keep both paths alike for the caller.
    KMS_PAD(TypeA_PedRkiGetDevAuthData(key_index, length, data, out_length, out),
            typec_get_dev_auth_data(key_index, length, data, out_length, out))
}
KMS_EXPORT int KmsExPedRkiGenDevAuthData(unsigned char a, unsigned char b) {
    KMS_PAD(TypeA_PedRkiGenDevAuthData(a, b), TypeC_PedRkiGenDevAuthData(a, b))
}
// Both lengths are 16 bits wide and pass through unchecked. A caller holding an int has to test
// the range first, since 65536 would arrive as 0.
KMS_EXPORT int KmsExPedRkiWritePuk(unsigned char index, unsigned short length1,
                                   const unsigned char *data1, unsigned short length2,
                                   const unsigned char *data2) {
    KMS_PAD(TypeA_PedRkiWritePuk(index, length1, data1, length2, data2),
            TypeC_PedRkiWritePuk(index, length1, data1, length2, data2))
}
// The length is a single byte, so a token can have at most 255 bytes; a length of 256 would arrive
// here as 0.
KMS_EXPORT int KmsExPedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    KMS_PAD(TypeA_PedRkiVerifyDevAuthToken(length, token), TypeC_PedRkiVerifyDevAuthToken(length, token))
}
KMS_EXPORT int KmsExPedRkiWriteInfo(unsigned char item, unsigned short length,
                                    const unsigned char *data) {
    KMS_PAD(TypeA_PedRkiWriteInfo(item, length, data), TypeC_PedRkiWriteInfo(item, length, data))
}
KMS_EXPORT int KmsExPedRkiReadPuk(unsigned char index, int *length, unsigned char *out) {
    KMS_PAD(TypeA_PedRkiReadPuk(index, length, out), typec_read_puk(index, length, out))
}
KMS_EXPORT int KmsExPedRkiVerifyPuk(unsigned char index, unsigned short length,
                                    const unsigned char *data) {
    KMS_PAD(TypeA_PedRkiVerifyPuk(index, length, data), TypeC_PedRkiVerifyPuk(index, length, data))
}
KMS_EXPORT int KmsExPedRkiInjectKey(unsigned short length, const unsigned char *key_file,
                                    unsigned char mode) {
    KMS_PAD(TypeA_PedRkiInjectKey(length, key_file, mode), TypeC_PedRkiInjectKey(length, key_file, mode))
}
KMS_EXPORT int KmsExPedRkiGetDevId(unsigned short limit, unsigned char *out) {
    KMS_PAD(TypeA_PedRkiGetDevId(limit, out), TypeC_PedRkiGetDevId(limit, out))
}
KMS_EXPORT int KmsExPedRkiUnBind(int count, const unsigned char *list) {
    KMS_PAD(TypeA_PedRkiUnBind(count, list), TypeC_PedRkiUnBind(count, list))
}
#ifndef KMS_ZQ_CUSTOMIZE
// The pads have no ECDH.
KMS_EXPORT int KmsExPedRkiGenEcdhDevKey(unsigned short, const unsigned char *, unsigned short *,
                                        unsigned char *) {
    // Modes 1 and 2 answer -1 and leave the output and its length untouched. Any other mode still
    // gives KMS_ERR_BAD_MODE, so a caller can tell an operation the pads lack from a wrong
    // setting.
    KMS_PAD(-1, -1)
}
KMS_EXPORT int KmsExPedRkiMakeEcdhKey(unsigned short, const unsigned char *) { KMS_PAD(-1, -1) }
#endif

// ---- dispatch ----

KMS_EXPORT int Common_PedRkiOpen(void) { return own_ped() ? RkiOpen() : KmsExPedRkiOpen(); }
KMS_EXPORT int Common_PedRkiClose(void) {
    // A pad's close result reaches the caller, unlike that of the own PED below, so a flow can see
    // close fail in modes 1 and 2 only.
    if (!own_ped()) return KmsExPedRkiClose();
    RkiClose();  // the session is over whatever the PED says
    return 0;
}
KMS_EXPORT int Common_PedRkiReadInfo(unsigned char item, unsigned char *out) {
    return own_ped() ? RkiReadInfo(item, out) : KmsExPedRkiReadInfo(item, out);
}
KMS_EXPORT int Common_PedRkiGetDevAuthData(unsigned char key_index, unsigned short length,
                                           const unsigned char *data, int *out_length,
                                           unsigned char *out) {
    // The own PED receives the int pointer itself, so the 16-bit limit on the length applies in
    // mode 2 alone.
    return own_ped() ? RkiGetDevAuthData(key_index, length, data, out_length, out)
                     : KmsExPedRkiGetDevAuthData(key_index, length, data, out_length, out);
}
KMS_EXPORT int Common_PedRkiGenDevAuthData(unsigned char a, unsigned char b) {
    return own_ped() ? RkiGenDevAuthData(a, b) : KmsExPedRkiGenDevAuthData(a, b);
}
KMS_EXPORT int Common_PedRkiWritePuk(unsigned char index, unsigned short length1,
                                     const unsigned char *data1, unsigned short length2,
                                     const unsigned char *data2) {
    return own_ped() ? RkiWritePuk(index, length1, data1, length2, data2)
                     : KmsExPedRkiWritePuk(index, length1, data1, length2, data2);
}
KMS_EXPORT int Common_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    return own_ped() ? RkiVerifyDevAuthToken(length, token) : KmsExPedRkiVerifyDevAuthToken(length, token);
}
KMS_EXPORT int Common_PedRkiWriteInfo(unsigned char item, unsigned short length,
                                      const unsigned char *data) {
    return own_ped() ? RkiWriteInfo(item, length, data) : KmsExPedRkiWriteInfo(item, length, data);
}
KMS_EXPORT int Common_PedRkiReadPuk(unsigned char index, int *length, unsigned char *out) {
    return own_ped() ? RkiReadPuk(index, length, out) : KmsExPedRkiReadPuk(index, length, out);
}
KMS_EXPORT int Common_PedRkiVerifyPuk(unsigned char index, unsigned short length,
                                      const unsigned char *data) {
    return own_ped() ? RkiVerifyPuk(index, length, data) : KmsExPedRkiVerifyPuk(index, length, data);
}
KMS_EXPORT int Common_PedRkiInjectKey(unsigned short length, const unsigned char *key_file,
                                      unsigned char mode) {
    return own_ped() ? RkiInjectKey(length, key_file, mode) : KmsExPedRkiInjectKey(length, key_file, mode);
}
KMS_EXPORT int Common_PedRkiGetDevId(unsigned short limit, unsigned char *out) {
    return own_ped() ? RkiGetDevId(limit, out) : KmsExPedRkiGetDevId(limit, out);
}
KMS_EXPORT int Common_PedRkiUnBind(int count, const unsigned char *list) {
    // The count is passed on as a full int with no range check on either route; it has to match
    // the list the caller supplies.
    return own_ped() ? RkiUnBindWithKeyList(count, list) : KmsExPedRkiUnBind(count, list);
}
#ifndef KMS_ZQ_CUSTOMIZE
KMS_EXPORT int Common_PedRkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                                          unsigned short *out_length, unsigned char *out) {
    // The output length is a 16-bit in this call, unlike the int of the authentication data and
    // key reads, so its pointer must not be taken from an int variable.
    return own_ped() ? RkiGenEcdhDevKey(length, host_data, out_length, out)
                     : KmsExPedRkiGenEcdhDevKey(length, host_data, out_length, out);
}
KMS_EXPORT int Common_PedRkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    return own_ped() ? RkiMakeEcdhKey(length, data) : KmsExPedRkiMakeEcdhKey(length, data);
}
// The PED's own certificate calls, whatever the download mode.
KMS_EXPORT int Common_PedRkiGenDevCsr(unsigned char key_index, const char *cid, const char *cinfo,
                                      int months, int *csr_length, unsigned char *csr,
                                      int *blob_length, unsigned char *blob) {
    return RkiGenDevCsr(key_index, cid, cinfo, months, csr_length, csr, blob_length, blob);
}
KMS_EXPORT int Common_PedRkiWriteDevAuthKey(unsigned char key_index, unsigned short length,
                                            const unsigned char *data, unsigned short blob_length,
                                            const unsigned char *blob) {
    return RkiWriteDevAuthKey(key_index, length, data, blob_length, blob);
}
#endif
