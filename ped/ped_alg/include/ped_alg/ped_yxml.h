/* Byte-at-a-time XML pull tokenizer for application manifests.
 *
 * The caller owns the record and a stack buffer for names, feeds the document one byte per
 * YxmlParse call and acts on the token kind returned. Nothing is allocated and the document is not
 * copied. After an error the record must not be fed further. */
#ifndef PED_YXML_H
#define PED_YXML_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Token kinds and errors returned by YxmlParse / YxmlEof. */
enum {
    YXML_EEOF = -5,   /* document incomplete */
    YXML_EREF = -4,   /* invalid character or entity reference */
    YXML_ECLOSE = -3, /* closing tag does not match the open element */
    YXML_ESTACK = -2, /* stack full */
    YXML_ESYN = -1,   /* syntax error */
    YXML_OK = 0,      /* nothing to report */
    YXML_ELEMSTART = 1,
    YXML_CONTENT = 2,
    YXML_ELEMEND = 3,
    YXML_ATTRSTART = 4,
    YXML_ATTRVAL = 5,
    YXML_ATTREND = 6,
    YXML_PISTART = 7,
    YXML_PICONTENT = 8,
    YXML_PIEND = 9
};

typedef struct {
    char *elem;     /* innermost open element's name (in the stack) */
    char data[8];   /* UTF-8 bytes of the character just delivered, NUL-terminated */
    char *attr;     /* attribute being read (in the stack) */
    char *pi;       /* processing-instruction target being read (in the stack) */
    uint64_t byte;  /* offset in the current line */
    uint64_t total; /* bytes fed */
    uint32_t line;  /* current line, from 1 */

    /* private */
    int state;
    int nextstate;      /* where a keyword match or a reference returns to */
    unsigned quote;     /* quote character of the attribute value being read */
    unsigned ignore;    /* byte to skip (a line feed after a carriage return) */
    const char *string; /* expected rest of a keyword */
    char *stack;
    size_t stacksize, stacklen;
    unsigned reflen;
    char ref[8];
    int reftoken;     /* token a resolved reference is delivered as */
    unsigned flags;   /* declaration parts seen, root seen, ... */
    unsigned dtdepth; /* bracket depth inside a document type declaration */
    unsigned dtquote; /* quote character inside a document type declaration */
} YxmlState;

void YxmlInit(YxmlState *x, void *stack, size_t stacksize);
int YxmlParse(YxmlState *x, int ch);
int YxmlEof(YxmlState *x);

#ifdef __cplusplus
}
#endif

#endif
