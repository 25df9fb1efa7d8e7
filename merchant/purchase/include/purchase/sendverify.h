/* The advice sender of the purchase flows: sends every stored advice as a 0220 until one is not
 * confirmed by its 0230. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The link check's non-zero code when the link is not usable; otherwise a value without meaning. */
int fn_SendVerify(void);

#ifdef __cplusplus
}
#endif
