// XML pull tokenizer: a state machine fed one byte at a time.
#include "ped_alg/ped_yxml.h"

#include <string.h>

namespace {

// Turns XML text into tokens one byte at a time, without keeping the document or allocating
// memory. YxmlInit sets up the state with a stack owned by the caller, YxmlParse unifies line ends
// and hands the byte to step, and YxmlEof tells whether the document was complete. The state field
// selects the branch in step, and a token is returned with the byte that completes it. Names of
// open elements, attributes and instructions lie on the stack, where elem, attr and pi point. The
// data field holds the text of the latest token and is overwritten by later ones, so callers must
// use it at once.
enum State {
    S_INIT,  // document start: optional byte-order mark
    S_BOM1,
    S_BOM2,
    S_MISC0,     // before anything: the declaration is still allowed
    S_MISC1,     // prolog
    S_MISC2,     // after the root element
    S_LT0,       // '<' in S_MISC0
    S_LT1,       // '<' in S_MISC1
    S_LT2,       // '<' in S_MISC2
    S_BANG1,     // "<!" in the prolog
    S_BANG2,     // "<!" after the root
    S_BANGC,     // "<!" in content
    S_COMSTART,  // "<!-"
    S_COMMENT,
    S_COMMENT_D1,
    S_COMMENT_D2,
    S_STRING,  // matching a keyword, then nextstate
    S_DOCTYPE,
    S_PITARGET,
    S_PINAME,
    S_PIWS,
    S_PICONTENT,
    S_PIQ,
    S_DECL_WS,  // declaration: white space before a pseudo-attribute or "?>"
    S_DECL_EQ,
    S_DECL_QUOTE,
    S_DECL_VER1,
    S_DECL_VER2,
    S_DECL_VER3,
    S_DECL_VER4,
    S_DECL_ENC1,
    S_DECL_ENC2,
    S_DECL_SA,
    S_DECL_SAEND,
    S_DECL_AFTER,
    S_DECL_END,
    S_ELEMNAME,
    S_ELEMWS,
    S_ELEMAFTERATTR,
    S_ELEMSLASH,
    S_ATTRNAME,
    S_ATTREQ,
    S_ATTRQUOTE,
    S_ATTRVAL,
    S_CONTENT,
    S_LTC,  // '<' in content
    S_CLOSE,
    S_CLOSEWS,
    S_CDATA,
    S_CDATA1,
    S_CDATA2,
    S_REF,
};

// These bits hold what the state value alone does not tell. The root bits decide where comments
// and instructions return to, and the declaration bits enforce the order version, encoding,
// standalone.
enum Flags : unsigned {
    F_ROOTSEEN = 1u << 0,
    F_ROOTDONE = 1u << 1,
    F_DOCTYPE = 1u << 2,
    F_DECLOK = 1u << 3,
    F_VERSION = 1u << 4,
    F_ENCODING = 1u << 5,
    F_STANDALONE = 1u << 6,
    F_DECL_WHICH_ENC = 1u << 7,  // pseudo-attribute being read: encoding
    F_DECL_WHICH_SA = 1u << 8,   // standalone (neither: version)
};

// A carriage return is not listed because YxmlParse turns it into a line feed before step sees it.
bool is_ws(int c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
// Bytes from 0x80 up count as name bytes, so UTF-8 names pass through without being decoded.
bool is_name_start(int c) {
    return is_alpha(c) || c == ':' || c == '_' || c >= 0x80;
}
bool is_name_char(int c) {
    return is_name_start(c) || is_digit(c) || c == '-' || c == '.';
}

// Starts a new name on the stack (separator, first byte, NUL).
int push_name(YxmlState *x, int c, char **where) {
    // The highest index written is stacklen + 2, so even a first one-letter name needs a stacksize
    // of 3. On failure the stack is unchanged.
    if (x->stacklen + 2 >= x->stacksize) return YXML_ESTACK;
    // Stepping over the NUL of the name below keeps it as separator. After a and then b the stack
    // holds NUL a NUL b NUL and stacklen is 4, the index of the last NUL.
    x->stacklen++;
    *where = x->stack + x->stacklen;
    x->stack[x->stacklen++] = static_cast<char>(c);
    x->stack[x->stacklen] = '\0';
    return YXML_OK;
}

// Adds a byte to the name on top of the stack.
int push_char(YxmlState *x, int c) {
    if (x->stacklen + 1 >= x->stacksize) return YXML_ESTACK;
    x->stack[x->stacklen++] = static_cast<char>(c);
    x->stack[x->stacklen] = '\0';
    return YXML_OK;
}

// Walks back from end to the byte after the previous NUL. This works because YxmlParse refuses
// NUL, so no name can contain one.
size_t name_start(const YxmlState *x, size_t end) {
    while (end > 0 && x->stack[end - 1] != '\0')
        --end;
    return end;
}

// Removes the name on top of the stack; returns a pointer to the name below it ("" when none).
char *pop_name(YxmlState *x) {
    // With a and b stacked, b starts at 3, stacklen drops from 4 to 2 and the result points at a
    // in index 1. Removing the last name leaves stacklen 0, which elem_end takes as the end of the
    // root.
    size_t s = name_start(x, x->stacklen);
    x->stacklen = s > 0 ? s - 1 : 0;
    x->stack[x->stacklen] = '\0';
    return x->stack + name_start(x, x->stacklen);
}

int set_data(YxmlState *x, int token, const char *bytes) {
    size_t n = strlen(bytes);
    if (n >= sizeof x->data) n = sizeof x->data - 1;
    memcpy(x->data, bytes, n);
    x->data[n] = '\0';
    return token;
}

int set_byte(YxmlState *x, int token, int c) {
    x->data[0] = static_cast<char>(c);
    x->data[1] = '\0';
    return token;
}

// Where a comment or a processing instruction returns to.
int outer_state(const YxmlState *x) {
    // F_ROOTDONE is tested first because F_ROOTSEEN stays set after the root has closed.
    if (x->flags & F_ROOTDONE) return S_MISC2;
    if (x->flags & F_ROOTSEEN) return S_CONTENT;
    return S_MISC1;
}

// rest leaves out the first letter, which the caller has already matched. It must not be empty,
// since S_STRING compares a byte before it looks for the end.
void keyword(YxmlState *x, const char *rest, int next) {
    x->string = rest;
    x->nextstate = next;
    x->state = S_STRING;
}

// nextstate is shared with keyword(), which works because a reference and a keyword are never read
// at the same time. reftoken decides whether the character is reported as attribute or content
// text.
void start_ref(YxmlState *x, int token, int back) {
    x->reflen = 0;
    x->ref[0] = '\0';
    x->reftoken = token;
    x->nextstate = back;
    x->state = S_REF;
}

// Encodes a code point as UTF-8 into x->data.
void put_utf8(YxmlState *x, uint32_t cp) {
    // U+20AC takes the third branch and gives E2 82 AC. data needs room for up to four bytes and
    // the NUL.
    char *d = x->data;
    if (cp < 0x80) {
        *d++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *d++ = static_cast<char>(0xC0 | (cp >> 6));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = static_cast<char>(0xE0 | (cp >> 12));
        *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *d++ = static_cast<char>(0xF0 | (cp >> 18));
        *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    *d = '\0';
}

// Knows numeric references and five fixed names. Entities declared in a DOCTYPE give YXML_EREF,
// because that part is skipped without being stored.
int resolve_ref(YxmlState *x) {
    const char *r = x->ref;
    uint32_t cp = 0;
    if (r[0] == '#') {
        bool hex = r[1] == 'x';
        const char *p = r + (hex ? 2 : 1);
        if (!*p) return YXML_EREF;
        for (; *p; ++p) {
            int v;
            if (is_digit(*p))
                v = *p - '0';
            else if (hex && *p >= 'a' && *p <= 'f')
                v = *p - 'a' + 10;
            else if (hex && *p >= 'A' && *p <= 'F')
                v = *p - 'A' + 10;
            else
                return YXML_EREF;
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            // Testing after each digit keeps cp small enough that the next multiplication by 16
            // cannot overflow 32 bits.
            if (cp > 0x10FFFF) return YXML_EREF;
        }
        // Zero would end the data string early, and surrogates are not characters of their own.
        if (cp == 0 || cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return YXML_EREF;
    } else if (!strcmp(r, "lt")) {
        cp = '<';
    } else if (!strcmp(r, "gt")) {
        cp = '>';
    } else if (!strcmp(r, "amp")) {
        cp = '&';
    } else if (!strcmp(r, "apos")) {
        cp = '\'';
    } else if (!strcmp(r, "quot")) {
        cp = '"';
    } else {
        return YXML_EREF;
    }
    put_utf8(x, cp);
    // The character is returned without going through step again, so an lt reference cannot open a
    // tag.
    x->state = x->nextstate;
    return x->reftoken;
}

// Checks a finished processing-instruction target and moves on.
int pi_target_done(YxmlState *x, int c) {
    const char *t = x->pi;
    // Setting bit 0x20 folds the case, so Xml matches too. In a shorter target the NUL becomes
    // 0x20, which fails the test before any later byte is read.
    bool is_xml = (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l' && !t[3];
    bool decl_ok = (x->flags & F_DECLOK) != 0;
    // The first target uses up the permission, so a later xml target is an error.
    x->flags &= ~F_DECLOK;
    if (is_xml) {
        // Only an exact "xml" at the very start, followed by white space, opens the declaration.
        if (decl_ok && !strcmp(t, "xml") && is_ws(c)) {
            x->state = S_DECL_WS;
            return YXML_OK;
        }
        return YXML_ESYN;
    }
    x->state = is_ws(c) ? S_PIWS : S_PIQ;
    return YXML_PISTART;
}

// Runs on the byte after the name. In an empty-element tag, YXML_ELEMSTART comes at the '/' and
// YXML_ELEMEND at the '>'.
int elem_start_done(YxmlState *x, int c) {
    x->flags |= F_ROOTSEEN;
    x->state = is_ws(c) ? S_ELEMWS : c == '/' ? S_ELEMSLASH : S_CONTENT;
    return YXML_ELEMSTART;
}

// Serves both end tags and empty-element tags. When the token is returned, elem already names the
// parent, so a caller that needs the closed name must have kept it.
int elem_end(YxmlState *x) {
    x->elem = pop_name(x);
    if (x->stacklen == 0) {
        x->flags |= F_ROOTDONE;
        x->state = S_MISC2;
    } else {
        x->state = S_CONTENT;
    }
    return YXML_ELEMEND;
}

// Takes one non-zero byte with line ends already unified and returns a token, YXML_OK or an error.
// An error sets no failed state, so the caller has to stop at the first one.
int step(YxmlState *x, int c) {
    switch (x->state) {
        case S_INIT:
            if (c == 0xEF) {
                x->state = S_BOM1;
                return YXML_OK;
            }
            x->state = S_MISC0;
            // This byte is not part of a byte-order mark, so it is handled again as document text;
            // otherwise the first '<' would be lost.
            return step(x, c);
        case S_BOM1:
            if (c != 0xBB) return YXML_ESYN;
            x->state = S_BOM2;
            return YXML_OK;
        case S_BOM2:
            if (c != 0xBF) return YXML_ESYN;
            x->state = S_MISC0;
            return YXML_OK;

        case S_MISC0:
        case S_MISC1:
        case S_MISC2:
            if (is_ws(c)) {
                // White space ahead of the first '<' rules out the declaration, which must stand
                // at the very start.
                if (x->state == S_MISC0) x->state = S_MISC1;
                return YXML_OK;
            }
            if (c != '<') return YXML_ESYN;
            x->state = x->state == S_MISC0 ? S_LT0 : x->state == S_MISC1 ? S_LT1 : S_LT2;
            return YXML_OK;
        case S_LT0:
        case S_LT1:
        case S_LT2:
            if (c == '?') {
                if (x->state == S_LT0) x->flags |= F_DECLOK;
                x->state = S_PITARGET;
                return YXML_OK;
            }
            if (c == '!') {
                x->state = x->state == S_LT2 ? S_BANG2 : S_BANG1;
                return YXML_OK;
            }
            // A name is refused after the root, so there can be no second root element.
            if (x->state != S_LT2 && is_name_start(c)) {
                int r = push_name(x, c, &x->elem);
                if (r) return r;
                x->state = S_ELEMNAME;
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_BANG1:
            if (c == '-') {
                x->state = S_COMSTART;
                return YXML_OK;
            }
            // The flag lets the document type appear just once. The 'D' is consumed here, so only
            // the rest is left to match.
            if (c == 'D' && !(x->flags & F_DOCTYPE)) {
                x->flags |= F_DOCTYPE;
                x->dtdepth = 0;
                x->dtquote = 0;
                keyword(x, "OCTYPE", S_DOCTYPE);
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_BANG2:
            if (c != '-') return YXML_ESYN;
            x->state = S_COMSTART;
            return YXML_OK;
        case S_BANGC:
            if (c == '-') {
                x->state = S_COMSTART;
                return YXML_OK;
            }
            if (c == '[') {
                keyword(x, "CDATA[", S_CDATA);
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_COMSTART:
            if (c != '-') return YXML_ESYN;
            x->state = S_COMMENT;
            return YXML_OK;
        case S_COMMENT:
            if (c == '-') x->state = S_COMMENT_D1;
            return YXML_OK;
        case S_COMMENT_D1:
            // A single hyphen is ordinary comment text. Comments yield no token.
            x->state = c == '-' ? S_COMMENT_D2 : S_COMMENT;
            return YXML_OK;
        case S_COMMENT_D2:
            if (c != '>') return YXML_ESYN;  // "--" inside a comment
            x->state = outer_state(x);
            return YXML_OK;
        case S_STRING:
            if (c != static_cast<unsigned char>(*x->string)) return YXML_ESYN;
            if (!*++x->string) x->state = x->nextstate;
            return YXML_OK;
        case S_DOCTYPE:
            // Skipped whole: quoted texts and the internal subset in brackets may hold '>'.
            if (x->dtquote) {
                // Only the mark that opened the text closes it, so the other kind may appear
                // inside.
                if (static_cast<unsigned>(c) == x->dtquote) x->dtquote = 0;
            } else if (c == '"' || c == '\'') {
                x->dtquote = static_cast<unsigned>(c);
            } else if (c == '[') {
                x->dtdepth++;
            } else if (c == ']') {
                if (x->dtdepth == 0) return YXML_ESYN;
                x->dtdepth--;
            } else if (c == '>' && x->dtdepth == 0) {
                x->state = S_MISC1;
            }
            return YXML_OK;

        // Processing instructions.
        case S_PITARGET: {
            if (!is_name_start(c)) return YXML_ESYN;
            // The target shares the stack with the elements and lies above the open one until
            // S_PIQ, or S_DECL_END for the declaration, removes it.
            int r = push_name(x, c, &x->pi);
            if (r) return r;
            x->state = S_PINAME;
            return YXML_OK;
        }
        case S_PINAME:
            if (is_name_char(c)) return push_char(x, c);
            if (is_ws(c) || c == '?') return pi_target_done(x, c);
            return YXML_ESYN;
        case S_PIWS:
            if (is_ws(c)) return YXML_OK;
            x->state = S_PICONTENT;
            // This byte is already content or the '?' of the end, so S_PICONTENT has to see it.
            return step(x, c);
        case S_PICONTENT:
            if (c == '?') {
                x->state = S_PIQ;
                return YXML_OK;
            }
            return set_byte(x, YXML_PICONTENT, c);
        case S_PIQ:
            if (c == '>') {
                x->pi = pop_name(x);
                x->state = outer_state(x);
                return YXML_PIEND;
            }
            if (c == '?') return set_data(x, YXML_PICONTENT, "?");
            // The pending '?' was text after all, so it goes out together with this byte.
            x->data[0] = '?';
            x->data[1] = static_cast<char>(c);
            x->data[2] = '\0';
            x->state = S_PICONTENT;
            return YXML_PICONTENT;

        // The XML declaration: version, then optionally encoding and standalone.
        case S_DECL_WS:
            // White space has been consumed before this state is entered, which is why two
            // pseudo-attributes cannot run together.
            if (is_ws(c)) return YXML_OK;
            if (c == '?' && (x->flags & F_VERSION)) {
                x->state = S_DECL_END;
                return YXML_OK;
            }
            // Cleared each time so that S_DECL_QUOTE picks the value state for the current
            // pseudo-attribute.
            x->flags &= ~(F_DECL_WHICH_ENC | F_DECL_WHICH_SA);
            if (c == 'v' && !(x->flags & F_VERSION)) {
                keyword(x, "ersion", S_DECL_EQ);
                return YXML_OK;
            }
            if (c == 'e' && (x->flags & F_VERSION) && !(x->flags & (F_ENCODING | F_STANDALONE))) {
                x->flags |= F_DECL_WHICH_ENC;
                keyword(x, "ncoding", S_DECL_EQ);
                return YXML_OK;
            }
            if (c == 's' && (x->flags & F_VERSION) && !(x->flags & F_STANDALONE)) {
                x->flags |= F_DECL_WHICH_SA;
                keyword(x, "tandalone", S_DECL_EQ);
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_DECL_EQ:
            if (is_ws(c)) return YXML_OK;
            if (c != '=') return YXML_ESYN;
            x->state = S_DECL_QUOTE;
            return YXML_OK;
        case S_DECL_QUOTE:
            if (is_ws(c)) return YXML_OK;
            if (c != '"' && c != '\'') return YXML_ESYN;
            x->quote = static_cast<unsigned>(c);
            x->state = (x->flags & F_DECL_WHICH_ENC)  ? S_DECL_ENC1
                       : (x->flags & F_DECL_WHICH_SA) ? S_DECL_SA
                                                      : S_DECL_VER1;
            return YXML_OK;
        case S_DECL_VER1:
            if (c != '1') return YXML_ESYN;
            x->state = S_DECL_VER2;
            return YXML_OK;
        case S_DECL_VER2:
            if (c != '.') return YXML_ESYN;
            x->state = S_DECL_VER3;
            return YXML_OK;
        case S_DECL_VER3:
            if (!is_digit(c)) return YXML_ESYN;
            x->state = S_DECL_VER4;
            return YXML_OK;
        case S_DECL_VER4:
            // Takes 1. and one or more digits, so 1.10 passes as well as 1.0.
            if (is_digit(c)) return YXML_OK;
            if (static_cast<unsigned>(c) != x->quote) return YXML_ESYN;
            x->flags |= F_VERSION;
            x->state = S_DECL_AFTER;
            return YXML_OK;
        case S_DECL_ENC1:
            if (!is_alpha(c)) return YXML_ESYN;
            x->state = S_DECL_ENC2;
            return YXML_OK;
        case S_DECL_ENC2:
            if (is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '-') return YXML_OK;
            if (static_cast<unsigned>(c) != x->quote) return YXML_ESYN;
            x->flags |= F_ENCODING;
            x->state = S_DECL_AFTER;
            return YXML_OK;
        case S_DECL_SA:
            if (c == 'y')
                keyword(x, "es", S_DECL_SAEND);
            else if (c == 'n')
                keyword(x, "o", S_DECL_SAEND);
            else
                return YXML_ESYN;
            return YXML_OK;
        case S_DECL_SAEND:
            if (static_cast<unsigned>(c) != x->quote) return YXML_ESYN;
            x->flags |= F_STANDALONE;
            x->state = S_DECL_AFTER;
            return YXML_OK;
        case S_DECL_AFTER:
            if (is_ws(c)) {
                x->state = S_DECL_WS;
                return YXML_OK;
            }
            if (c != '?') return YXML_ESYN;
            x->state = S_DECL_END;
            return YXML_OK;
        case S_DECL_END:
            if (c != '>') return YXML_ESYN;
            // The xml target must leave the stack, or stacklen would not be 0 when the root
            // closes. The declaration yields no token.
            x->pi = pop_name(x);
            x->state = S_MISC1;
            return YXML_OK;

        // Start tags and attributes.
        case S_ELEMNAME:
            if (is_name_char(c)) return push_char(x, c);
            if (is_ws(c) || c == '/' || c == '>') return elem_start_done(x, c);
            return YXML_ESYN;
        case S_ELEMWS:
            if (is_ws(c)) return YXML_OK;
            if (is_name_start(c)) {
                int r = push_name(x, c, &x->attr);
                if (r) return r;
                x->state = S_ATTRNAME;
                return YXML_OK;
            }
            // '/' and '>' mean the same here as right after an attribute. S_ELEMAFTERATTR itself
            // takes no name, so attributes need white space between them.
            [[fallthrough]];
        case S_ELEMAFTERATTR:
            if (is_ws(c)) {
                x->state = S_ELEMWS;
                return YXML_OK;
            }
            if (c == '/') {
                x->state = S_ELEMSLASH;
                return YXML_OK;
            }
            if (c == '>') {
                x->state = S_CONTENT;
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_ELEMSLASH:
            if (c != '>') return YXML_ESYN;
            return elem_end(x);
        case S_ATTRNAME:
            if (is_name_char(c)) return push_char(x, c);
            if (is_ws(c) || c == '=') {
                x->state = c == '=' ? S_ATTRQUOTE : S_ATTREQ;
                return YXML_ATTRSTART;
            }
            return YXML_ESYN;
        case S_ATTREQ:
            if (is_ws(c)) return YXML_OK;
            if (c != '=') return YXML_ESYN;
            x->state = S_ATTRQUOTE;
            return YXML_OK;
        case S_ATTRQUOTE:
            if (is_ws(c)) return YXML_OK;
            if (c != '"' && c != '\'') return YXML_ESYN;
            x->quote = static_cast<unsigned>(c);
            x->state = S_ATTRVAL;
            return YXML_OK;
        case S_ATTRVAL:
            if (static_cast<unsigned>(c) == x->quote) {
                // Removing the attribute uncovers the element name, so attr no longer names the
                // attribute when YXML_ATTREND is returned.
                x->attr = pop_name(x);
                x->state = S_ELEMAFTERATTR;
                return YXML_ATTREND;
            }
            if (c == '<') return YXML_ESYN;
            if (c == '&') {
                start_ref(x, YXML_ATTRVAL, S_ATTRVAL);
                return YXML_OK;
            }
            // A literal tab or line feed becomes a space, while one written as a numeric reference
            // is kept, since resolve_ref stores it directly.
            return set_byte(x, YXML_ATTRVAL, c == '\t' || c == '\n' ? ' ' : c);

        // Content, end tags, CDATA and references.
        case S_CONTENT:
            if (c == '<') {
                x->state = S_LTC;
                return YXML_OK;
            }
            if (c == '&') {
                start_ref(x, YXML_CONTENT, S_CONTENT);
                return YXML_OK;
            }
            return set_byte(x, YXML_CONTENT, c);
        case S_LTC:
            if (c == '/') {
                x->reflen = 0;  // index into the open element's name
                x->state = S_CLOSE;
                return YXML_OK;
            }
            if (c == '?') {
                x->state = S_PITARGET;
                return YXML_OK;
            }
            if (c == '!') {
                x->state = S_BANGC;
                return YXML_OK;
            }
            if (is_name_start(c)) {
                // elem moves to the child, while the parent's name stays below it and comes back
                // through pop_name.
                int r = push_name(x, c, &x->elem);
                if (r) return r;
                x->state = S_ELEMNAME;
                return YXML_OK;
            }
            return YXML_ESYN;
        case S_CLOSE:
            if (x->reflen > 0 && (is_ws(c) || c == '>')) {
                // The open name must end here too: closing abc with ab finds 'c' at index 2 and
                // gives YXML_ECLOSE.
                if (x->elem[x->reflen] != '\0') return YXML_ECLOSE;
                if (c == '>') return elem_end(x);
                x->state = S_CLOSEWS;
                return YXML_OK;
            }
            if (x->reflen == 0 ? !is_name_start(c) : !is_name_char(c)) return YXML_ESYN;
            // A closing name that is too long meets the NUL, which no input byte equals, so the
            // index never runs past the open name.
            if (x->elem[x->reflen] != static_cast<char>(c)) return YXML_ECLOSE;
            x->reflen++;
            return YXML_OK;
        case S_CLOSEWS:
            if (is_ws(c)) return YXML_OK;
            if (c != '>') return YXML_ESYN;
            return elem_end(x);
        case S_CDATA:
            if (c == ']') {
                x->state = S_CDATA1;
                return YXML_OK;
            }
            return set_byte(x, YXML_CONTENT, c);
        case S_CDATA1:
            if (c == ']') {
                x->state = S_CDATA2;
                return YXML_OK;
            }
            // The ']' held back was text, so it is sent with this byte.
            x->data[0] = ']';
            x->data[1] = static_cast<char>(c);
            x->data[2] = '\0';
            x->state = S_CDATA;
            return YXML_CONTENT;
        case S_CDATA2:
            if (c == '>') {
                x->state = S_CONTENT;
                return YXML_OK;
            }
            // In ]]]> the third ']' sends one out and leaves two pending, so the '>' still ends
            // the section.
            if (c == ']') return set_data(x, YXML_CONTENT, "]");
            x->data[0] = ']';
            x->data[1] = ']';
            x->data[2] = static_cast<char>(c);
            x->data[3] = '\0';
            x->state = S_CDATA;
            return YXML_CONTENT;
        case S_REF:
            if (c == ';') {
                if (x->reflen == 0) return YXML_EREF;
                return resolve_ref(x);
            }
            // Seven bytes are the limit, just enough for #x1F600. A '#' is let through at any
            // place, and resolve_ref refuses it where it does not belong.
            if (x->reflen >= 7 || !(is_alpha(c) || is_digit(c) || c == '#')) return YXML_EREF;
            x->ref[x->reflen++] = static_cast<char>(c);
            x->ref[x->reflen] = '\0';
            return YXML_OK;
    }
    return YXML_ESYN;
}

}  // namespace

// The stack is borrowed and must stay in place while x is in use. Its size limits the names open
// at one time, each with its separator, and so the nesting depth.
extern "C" void YxmlInit(YxmlState *x, void *stack, size_t stacksize) {
    memset(x, 0, sizeof *x);
    x->line = 1;
    x->stack = static_cast<char *>(stack);
    x->stacksize = stacksize;
    // The NUL at index 0 is the bottom mark below the first name, and it makes elem, attr and pi
    // start as empty strings.
    if (stacksize) x->stack[0] = '\0';
    x->elem = x->attr = x->pi = x->stack;
    x->state = S_INIT;
}

extern "C" int YxmlParse(YxmlState *x, int ch) {
    // The mask lets callers pass a signed char: -17 becomes 0xEF.
    int c = ch & 0xFF;
    // NUL ends the names on the stack and the text in data, so it cannot be let in.
    if (c == 0) return YXML_ESYN;
    x->total++;
    // The carriage return was already handled as a line feed, so this byte counts in total but not
    // in line or byte.
    if (x->ignore && static_cast<unsigned>(c) == x->ignore) {
        x->ignore = 0;  // the line feed of a CR LF pair
        return YXML_OK;
    }
    // Any other byte clears the mark, so a lone carriage return still counts as one line end and
    // only a directly following line feed is dropped.
    x->ignore = c == '\r' ? '\n' : 0;
    if (c == '\r' || c == '\n') {
        c = '\n';
        x->line++;
        x->byte = 0;
    } else {
        x->byte++;
    }
    return step(x, c);
}

extern "C" int YxmlEof(YxmlState *x) {
    // S_MISC2 means that the root has closed and nothing is half read. Empty input, or a trailing
    // comment that is cut off, gives YXML_EEOF.
    return x->state == S_MISC2 ? YXML_OK : YXML_EEOF;
}
