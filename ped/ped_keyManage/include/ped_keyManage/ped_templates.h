/* Template makers: each writes the empty records of a store, enciphered under the storage key
 * loaded by iReadSekForInit, into the store's "_init_keys" file. A key file is emptied by
 * copying its template over it. */
#ifndef PED_KEYMANAGE_PED_TEMPLATES_H
#define PED_KEYMANAGE_PED_TEMPLATES_H

#ifdef __cplusplus
extern "C" {
#endif

int s_CalcInitKeysMksk(int type);
int s_CalcInitKeysRsa(int slot);
int s_CalcInitKeysAes(int type);
int s_CalcInitKeysSm4(void);
int s_CalcInitKeysSm2(void);

/* One step of the ordered list of template makers. */
typedef struct {
    const char *name;
    int (*make)(int arg);
    int arg;
} PedTemplateStep;

/* The steps in formatting order: master/session 1, 2, 160, 7; RSA slots 0..19; AES 39, 40, 165;
 * SM4; SM2. */
const PedTemplateStep *PedTemplateSteps(int *count);
/* iReadSekForInit, then every step; the first failure is returned. */
int PedRunTemplateMakers(void);

#ifdef __cplusplus
}
#endif

#endif
