/* Amount texts of host messages. */
#pragma once

/* Copies at most len characters of text without their leading zeros and terminates the copy; an
 * all-zero or empty text gives "0". */
void ISO_GetAmount(const char *text, int len, char *out);
