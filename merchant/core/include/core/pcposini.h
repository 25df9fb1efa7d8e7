/* The signed cash-register settings file: a short ini text whose key lines switch the
 * cash-register link and the per-service access rights in TerminalConfig.
 *
 * Format: at most 1,000 bytes are read; lines end with a line feed and are at most 49 characters
 * with it; at most 100 lines and 50 key lines; a line beginning with "[End]" ends the file. Line
 * kinds: empty, comment (";" or "#"), section "[name]", key line "key=value" or "key:value".
 * A line over 49 characters, a 101st line or a 51st key line is a malformed line. Indented lines
 * are ordinary lines. The "MAC" entry holds 16 hex digits: the single-DES CBC-MAC under the key
 * setting "pcpos_ini_key" of every other entry's value followed by its key, in order, without
 * separators (the producer's format: it is ambiguous and the key is the same on every terminal). */
#ifndef MERCHANT_CORE_PCPOSINI_H
#define MERCHANT_CORE_PCPOSINI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCPOS_INI_MAX_BYTES 1000
#define PCPOS_INI_MAX_LINES 100
#define PCPOS_INI_LINE_SIZE 50
#define PCPOS_INI_MAX_ENTRIES 50

typedef struct PcPosIniEntry {
    char key[50];
    char value[502];
    int32_t count; /* after parsing: the number of stored entries */
} PcPosIniEntry;

extern PcPosIniEntry _st_pcPos_configFile[PCPOS_INI_MAX_ENTRIES];

/* 0 when every line was understood and applied; the parse result (positive) when a malformed line
 * stopped the parse (the entries before it are still checked and applied); -1 when the file does
 * not exist or cannot be opened; -2 when no entry was stored or the MAC does not match
 * (TerminalConfig is then untouched). */
int vq_ini_parse(const char *path);
int vq_ini_parse_file(int fd);
/* 0, or for the first malformed line the number of lines that follow it; -2 without memory. */
int vq_ini_parse_stream(int fd);
char *rstrip(char *s);
char *lskip(const char *s);
char *find_chars_or_comment(const char *s, const char *chars);
char *strncpy0(char *dest, const char *src, unsigned long size);

#ifdef __cplusplus
}
#endif

#endif
