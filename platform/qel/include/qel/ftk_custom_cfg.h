/* The custom UI configuration: "/usr/share/ftk/theme/custom_cfg.json", read once when the toolkit
 * starts. It describes the accessibility keyboard: the image of its keys and its height. */
#ifndef QEL_FTK_CUSTOM_CFG_H
#define QEL_FTK_CUSTOM_CFG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTK_CUSTOM_CFG_FILE "/usr/share/ftk/theme/custom_cfg.json"
enum { FTK_CUSTOM_CFG_PATH_MAX = 260 }; /* 259 characters and the terminator */

typedef struct FtkCustomCfg {
    char img_path[FTK_CUSTOM_CFG_PATH_MAX]; /* "drw_keyboard"."img_path", "" when absent */
    int32_t img_height;                     /* "drw_keyboard"."img_height", 0 when absent */
} FtkCustomCfg;

/* Reads and parses the file: the record (the caller's), or NULL when the file is missing, empty,
 * not JSON, or names an image path that does not fit the record. A failure prints two lines on
 * standard output. */
FtkCustomCfg *ftk_custom_cfg_create(void);
void ftk_custom_cfg_destroy(FtkCustomCfg *cfg);
/* The parsing step on a text of len bytes (need not end in a NUL): 0 with *out filled, -1 when
 * the text is not JSON, nests arrays and objects more than 32 deep, or the image path is too
 * long. */
int ftk_custom_cfg_parse(const char *text, size_t len, FtkCustomCfg *out);
/* The record the toolkit keeps (NULL when there is none). */
FtkCustomCfg *ftk_default_custom_cfg_record(void);

#ifdef __cplusplus
}
#endif
#endif
