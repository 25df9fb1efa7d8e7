/* Signed provisioning files: the provider configuration "./data/PosConfigSigned.xml" and the
 * signed receipt logos.
 *
 * A signed file is its payload followed by an 8-byte single-DES CBC-MAC (ISO/IEC 9797-1 MAC
 * algorithm 1, zero padding, zero vector) under the key setting "configFileKey"
 * (device/appkeys.h). That key is the provider's format and every terminal carries it: the MAC
 * shows that the file is whole, it does not prove who made it. Files under 8 or over 1 MiB bytes
 * are invalid.
 *
 * Processing applies nothing unless the MAC is right and the document parses completely; every
 * output goes through the crash-safe replace of the file layer, and the signed file is deleted
 * last, so a power cut at any moment leaves each output old or new and the signed file in place
 * until all of them are new (the next start then writes the same set again). */
#ifndef MERCHANT_CORE_CONFIGFILE_H
#define MERCHANT_CORE_CONFIGFILE_H

#include <stdint.h>

#include "core/simplexml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_SIGNED_FILE "./data/PosConfigSigned.xml"
#define PSP_CONFIG_FILE "VQosConfig.DAT"
#define SUPPIN_STEP_FILE "VQosConfigVQ.DAT"
#define LOGO_SHAPARAK_FILE "SLogoShaparak.DAT"
#define LOGO_HEADER_FA_FILE "SLogoHeaderFa.DAT"
#define LOGO_HEADER_EN_FILE "SLogoHeaderEn.DAT"
/* Largest signed file that is read. */
#define SIGNED_FILE_MAX (1024L * 1024L)

/* The provider configuration (VQosConfig.DAT, stored as is). Texts are NUL-terminated. */
typedef struct PspConfigData {
    char customerId[21];   /* 0   "customer_info" "id" */
    char pspNameEn[100];   /* 21  "contact_info" "psp_name_En" */
    char pspNameFa[100];   /* 121 "psp_name_Fa", Windows-1256 */
    char pspTel[100];      /* 221 "psp_tel" */
    uint8_t oneLineFooterEn; /* 321 1 when "T" or "t" */
    uint8_t oneLineFooterFa; /* 322 */
    uint8_t pspLogo;         /* 323 */
} PspConfigData;

/* One supervisor-code step (VQosConfigVQ.DAT, records back to back). */
typedef struct SupPinStep {
    uint8_t op;            /* 0  "stp_op" */
    uint8_t opr1Id;        /* 1  "st_opr_1_id" */
    char opr1Para[21];     /* 2  "st_opr_1_para" */
    uint8_t opr2Id;        /* 23 "st_opr_2_id" */
    char opr2Para[21];     /* 24 "st_opr_2_para" */
} SupPinStep;

#ifdef __cplusplus
static_assert(sizeof(PspConfigData) == 324, "PspConfigData is 324 bytes");
static_assert(sizeof(SupPinStep) == 45, "the step record is 45 bytes");
#endif

/* 1 when there was no signed file or it was processed and saved; 0 when its MAC is wrong, it
 * cannot be read, it does not parse completely or a save failed (the signed file then stays). */
int ConfigFile_getConfig(void);
/* 1 when the last 8 bytes are the MAC of the rest, 255 otherwise. */
int ConfigFile_IsValidFile(const char *path);
int ConfigFile_checkExistence(void);
uint32_t ConfigFile_getSize(void);
/* Destination of size + 1 bytes: the whole file and a NUL. */
int ConfigFile_getDataBuffer(char *dest);
void ConfigFile_SetDefaultValues(PspConfigData *cfg);
int ConfigFile_getCurrentData(PspConfigData *cfg);
int ConfigFile_getSavedData(PspConfigData *cfg);
/* Saves the configuration, F2.DAT's support telephone and the step table being built. */
int ConfigFile_saveProcessedData(const PspConfigData *cfg);
int ConfigFile_getSupervisorPinStepCount(uint32_t *count);
int ConfigFile_getSupervisorPinConfig(SupPinStep *table);
void *ConfigFile_GetSupPinCalculationStepCount(SimpleXmlParser parser, int event, const char *name, const char *attr,
                                               const char *value);
void *ConfigFile_GetElementValue(SimpleXmlParser parser, int event, const char *name, const char *attr, const char *value);
int ConfigFile_ProcessLogoFile(const char *signedPath, const char *outName);
int ConfigFile_GetLogoBufferSize(const char *name, uint32_t *size);
int ConfigFile_GetLogoBuffer(const char *name, unsigned char *dest);
const char *utlMYstrstr(const char *text, const char *pattern);

/* Both parse passes over a document in memory: cfg is overlaid with its values, *steps gets a
 * malloc'ed table of *count records (null when none). 1 when both passes returned 0; otherwise 0
 * and nothing is allocated (cfg may then hold part of the values). */
int ConfigFile_ParseDocument(const char *data, long length, PspConfigData *cfg, SupPinStep **steps,
                             uint32_t *count);
/* The logo bytes of a payload (see ConfigFile_ProcessLogoFile): writes at most cap bytes and
 * returns how many the payload holds. */
long ConfigFile_ExtractLogo(const char *payload, long length, unsigned char *out, long cap);

/* Working state of the processing. */
extern PspConfigData gs_sConfigData;
extern uint32_t gs_uiSupPinCalStepCount;
extern uint32_t gs_uiSupPinCalStepCounter;
extern SupPinStep *gs_uiSupPinCalPara;

#ifdef __cplusplus
}
#endif

#endif
