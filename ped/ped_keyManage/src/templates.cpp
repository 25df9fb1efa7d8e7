// Template makers (see ped_templates.h).
#include "ped_keyManage/ped_templates.h"

#include <string.h>

#include <vector>

#include "keystore_internal.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

// Writes `slots` empty records of a kind into a template, enciphered with the template key.
int make_template(const char *tmpl, const ped_ks::RecordKind &k, int first, int slots) {
    std::vector<uint8_t> plain(static_cast<size_t>(k.size)), enc(static_cast<size_t>(k.size) * slots);
    int r = 0;
    for (int s = 0; s < slots && r == 0; ++s) {
        // The record gets its absolute slot number, while its place in enc counts from 0; the
        // write offset below makes up the difference. RSA slot 5 is enc record 0, written at 5 *
        // 1280 = 6400.
        ped_ks::EmptyRecord(k, first + s, plain.data());
        r = iSekEncodeForInit(k.size, plain.data(), enc.data() + static_cast<size_t>(s) * k.size);
    }
    if (r == 0) r = iPedStorageWrite(tmpl, first * k.size, static_cast<int>(enc.size()), enc.data());
    return r;
}

// Joins two adjacent string literals at compile time, so f must be a literal path macro and not a
// variable.
#define TMPL(f) f PED_TEMPLATE_SUFFIX

}  // namespace

extern "C" {

// Each file has its own range in the KCV table, given by its first entry and slot count: the TMK
// file has 30 to 129, for instance. The range is reset once the template is written.
int s_CalcInitKeysMksk(int type) {
    const char *tmpl;
    int slots, kcv;
    switch (type) {
        case TYPE_TLK:
            tmpl = TMPL(PED_TLK_FILE), slots = 10, kcv = 0;
            break;
        case TYPE_TMK:
            tmpl = TMPL(PED_TMK_FILE), slots = 100, kcv = 30;
            break;
        case TYPE_TPK:
        case TYPE_TAK:
        case TYPE_TDK:
        case TYPE_TCHDK:
        // The working key types share one file, so a single call with any of them rebuilds the
        // template for all.
        case TYPE_TWK:
            tmpl = TMPL(PED_TWK_FILE), slots = 100, kcv = 330;
            break;
        case TYPE_RFU:
            tmpl = TMPL(PED_RFU_FILE), slots = 1, kcv = 1860;
            break;
        default:
            return ERR_PED_KEY_TYPE_ERR;
    }
    int r = make_template(tmpl, ped_ks::kMksk, 0, slots);
    // Skipped after a failed write, so the table entries stay as they were.
    if (r == 0) PedKcvTabReset(kcv, slots);
    return r;
}

// Handles one slot per call and leaves the KCV table alone; a complete RSA template takes the 20
// steps listed in kSteps.
int s_CalcInitKeysRsa(int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    return make_template(TMPL(PED_RSA_FILE), ped_ks::kRsa, slot, 1);
}

// Works like the master/session maker with AES records. Its table ranges are 1230 to 1239 for TLK,
// 1260 to 1359 for TMK and 1560 to 1659 for the working keys.
int s_CalcInitKeysAes(int type) {
    const char *tmpl;
    int slots, kcv;
    switch (type) {
        case TYPE_AES_TDK:
        case TYPE_AES_TPK:
        case TYPE_AES_TAK:
        case TYPE_AES_TCHDK:
        case TYPE_AES_TWK:
            tmpl = TMPL(PED_AES_FILE), slots = 100, kcv = 1560;
            break;
        case TYPE_AES_TLK:
            tmpl = TMPL(PED_AES_TLK_FILE), slots = 10, kcv = 1230;
            break;
        case TYPE_AES_TMK:
            tmpl = TMPL(PED_AES_TMK_FILE), slots = 100, kcv = 1260;
            break;
        default:
            return ERR_PED_KEY_TYPE_ERR;
    }
    int r = make_template(tmpl, ped_ks::kAes, 0, slots);
    if (r == 0) PedKcvTabReset(kcv, slots);
    return r;
}

// The KCV entries are reset inside s_PedInitSm4File, which recognises the template paths by their
// beginning.
int s_CalcInitKeysSm4(void) {
    int r = s_PedInitSm4File(TMPL(PED_SM4_TMK_FILE));
    if (r == 0) r = s_PedInitSm4File(TMPL(PED_SM4_TWK_FILE));
    return r;
}

// Gives 20 * 272 = 5440 bytes, the size s_ExtFilesCheck copies to the live file.
int s_CalcInitKeysSm2(void) { return make_template(TMPL(PED_SM2_FILE), ped_ks::kSm2, 0, 20); }

}  // extern "C"

namespace {

// These wrappers give every maker the same int(int) form, so the table can hold them with one
// argument each; makers that need none ignore it.
int mksk_step(int type) { return s_CalcInitKeysMksk(type); }
int rsa_step(int slot) { return s_CalcInitKeysRsa(slot); }
int aes_step(int type) { return s_CalcInitKeysAes(type); }
int sm4_step(int) { return s_CalcInitKeysSm4(); }
int sm2_step(int) { return s_CalcInitKeysSm2(); }
int aes_dukpt_step(int) { return iCalcInitAesDukptKey(); }
int dukpt_step(int) {
    int r = 0;
    // Ends at the first group that fails and passes its error on.
    for (int g = 0; g < PED_DUKPT_GROUPS && r == 0; ++g) r = iCalcInitDukptKey(g);
    return r;
}

// Formatting's order; the DUKPT makers take their places after the master/session steps and
// after the AES steps.
const PedTemplateStep kSteps[] = {
    {"s_CalcInitKeysMksk", mksk_step, TYPE_TLK}, {"s_CalcInitKeysMksk", mksk_step, TYPE_TMK},
    {"s_CalcInitKeysMksk", mksk_step, TYPE_TWK}, {"s_CalcInitKeysMksk", mksk_step, TYPE_RFU},
    {"iCalcInitDukptKey", dukpt_step, 0},        {"s_CalcInitKeysRsa", rsa_step, 0},          {"s_CalcInitKeysRsa", rsa_step, 1},
    {"s_CalcInitKeysRsa", rsa_step, 2},          {"s_CalcInitKeysRsa", rsa_step, 3},
    {"s_CalcInitKeysRsa", rsa_step, 4},          {"s_CalcInitKeysRsa", rsa_step, 5},
    {"s_CalcInitKeysRsa", rsa_step, 6},          {"s_CalcInitKeysRsa", rsa_step, 7},
    {"s_CalcInitKeysRsa", rsa_step, 8},          {"s_CalcInitKeysRsa", rsa_step, 9},
    {"s_CalcInitKeysRsa", rsa_step, 10},         {"s_CalcInitKeysRsa", rsa_step, 11},
    {"s_CalcInitKeysRsa", rsa_step, 12},         {"s_CalcInitKeysRsa", rsa_step, 13},
    {"s_CalcInitKeysRsa", rsa_step, 14},         {"s_CalcInitKeysRsa", rsa_step, 15},
    {"s_CalcInitKeysRsa", rsa_step, 16},         {"s_CalcInitKeysRsa", rsa_step, 17},
    {"s_CalcInitKeysRsa", rsa_step, 18},         {"s_CalcInitKeysRsa", rsa_step, 19},
    {"s_CalcInitKeysAes", aes_step, TYPE_AES_TLK}, {"s_CalcInitKeysAes", aes_step, TYPE_AES_TMK},
    {"s_CalcInitKeysAes", aes_step, TYPE_AES_TWK}, {"iCalcInitAesDukptKey", aes_dukpt_step, 0},
    {"s_CalcInitKeysSm4", sm4_step, 0},
    {"s_CalcInitKeysSm2", sm2_step, 0},
};

}  // namespace

// The table is static and belongs to this code, so callers must not free it. A null count is
// accepted when the length is not wanted.
extern "C" const PedTemplateStep *PedTemplateSteps(int *count) {
    if (count) *count = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);
    return kSteps;
}

// Loads the storage key for the makers and then runs the table from top to bottom. The first error
// ends the run: templates made before it are already rewritten, the later ones are still the old
// ones, and iFormatPedWith then returns before it copies any of them over the live files.
extern "C" int PedRunTemplateMakers(void) {
    int r = iReadSekForInit();
    if (r != 0) return r;
    int n = 0;
    const PedTemplateStep *steps = PedTemplateSteps(&n);
    for (int i = 0; i < n; ++i) {
        r = steps[i].make(steps[i].arg);
        if (r != 0) {
            PedLog("ERR: [iPedFormat]s_CalcInitKeys: %d", r);
            return r;
        }
    }
    return 0;
}
