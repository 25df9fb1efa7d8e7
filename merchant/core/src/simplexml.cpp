// The small XML parser: one pass over the input with a few bytes of look-ahead.
#include "core/simplexml.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Parses XML held in memory and reports it through callbacks, without building a tree.
// simpleXmlParse finds the document tag, and parseOneTag then handles each element, calling itself
// for children. The token readers classify what comes next and leave names and text in one shared
// value buffer, which must be cleared before a new token and copied before it is reused. The error
// field steers the flow: helpers set it and return false, and a handler can set it to stop the
// parse. A parser runs once per create or initialize call, and the input must outlive the parse.
struct SimpleXmlValueBuffer {
    char *storage;
    long capacity;
    long used;
};

struct UserDataNode {
    int value;
    UserDataNode *next;
};

// TOK_TAG_END stands for both a separate end tag and the slash form that closes an empty tag;
// TOK_TAG_CLOSE is the bracket that ends an opening tag.
enum TokenType {
    TOK_TAG_START = 0,
    TOK_TAG_CLOSE = 1,
    TOK_TAG_END = 2,
    TOK_PI = 3,
    TOK_DOCTYPE = 4,
    TOK_COMMENT = 5,
    TOK_ATTRIBUTE = 6,
    TOK_TEXT = 7,
    TOK_OTHER = 8,
};

}  // namespace

// input is borrowed and is not freed with the parser; vbuf, attrName and the userData nodes are
// owned. attrNameSize is the allocated size, and line counts from 0.
struct SimpleXmlParserState {
    int error;
    SimpleXmlValueBuffer *vbuf;
    int tokenType;
    char *attrName;
    int attrNameSize;
    const char *input;
    long inputLength;
    long position;
    int line;
    UserDataNode *userData;
};

namespace {

constexpr long kInitialBuffer = 512;

// ---- value buffer ----

SimpleXmlValueBuffer *createSimpleXmlValueBuffer(long capacity) {
    auto *vb = static_cast<SimpleXmlValueBuffer *>(malloc(sizeof(SimpleXmlValueBuffer)));
    if (!vb) return nullptr;
    vb->storage = static_cast<char *>(malloc(static_cast<size_t>(capacity)));
    if (!vb->storage) {
        free(vb);
        return nullptr;
    }
    vb->capacity = capacity;
    vb->used = 0;
    return vb;
}

void destroySimpleXmlValueBuffer(SimpleXmlValueBuffer *vb) {
    if (!vb) return;
    free(vb->storage);
    free(vb);
}

// Doubles the capacity, from 512 to 1024 the first time. If realloc fails, the old storage stays
// valid and is still freed by the destroy call.
bool growSimpleXmlValueBuffer(SimpleXmlValueBuffer *vb) {
    long cap = vb->capacity * 2;
    char *p = static_cast<char *>(realloc(vb->storage, static_cast<size_t>(cap)));
    if (!p) return false;
    vb->storage = p;
    vb->capacity = cap;
    return true;
}

bool appendCharToSimpleXmlValueBuffer(SimpleXmlValueBuffer *vb, char c) {
    if (vb->used >= vb->capacity && !growSimpleXmlValueBuffer(vb)) return false;
    vb->storage[vb->used++] = c;
    return true;
}

void clearSimpleXmlValueBuffer(SimpleXmlValueBuffer *vb) {
    vb->used = 0;
}

// NUL-terminates in place (growing when needed); null when that fails.
char *getInternalSimpleXmlValueBufferContents(SimpleXmlValueBuffer *vb) {
    if (vb->used >= vb->capacity && !growSimpleXmlValueBuffer(vb)) return nullptr;
    // used does not count the terminator, so a later append overwrites it. The returned pointer is
    // only good until the buffer next changes.
    vb->storage[vb->used] = '\0';
    return vb->storage;
}

// ---- input ----

bool atEnd(SimpleXmlParser p) {
    return p->position >= p->inputLength;
}

// Gives 0 past the end. A zero byte in the input looks the same, so callers that must tell them
// apart ask atEnd.
unsigned char peekInputCharAt(SimpleXmlParser p, long offset) {
    long at = p->position + offset;
    return at < p->inputLength ? static_cast<unsigned char>(p->input[at]) : 0;
}

unsigned char peekInputChar(SimpleXmlParser p) {
    return peekInputCharAt(p, 0);
}

// The next byte, or 0 with error 3 at the end. A line feed counts a line; a carriage return counts
// one only when another byte follows that is not a line feed.
unsigned char readInputChar(SimpleXmlParser p) {
    if (atEnd(p)) {
        p->error = SIMPLE_XML_UNEXPECTED_END;
        return 0;
    }
    auto c = static_cast<unsigned char>(p->input[p->position++]);
    if (c == '\n') {
        ++p->line;
    } else if (c == '\r' && !atEnd(p) && p->input[p->position] != '\n') {
        ++p->line;
    }
    return c;
}

// Stops early at the end of input or after a zero byte.
void skipInputChars(SimpleXmlParser p, int n) {
    while (n-- > 0 && readInputChar(p)) {
    }
}

bool isWhitespace(unsigned char c) {
    return c <= 32;
}

// Skips bytes 0-32; reaching the end is error 3.
bool skipWhitespace(SimpleXmlParser p) {
    for (;;) {
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        if (!isWhitespace(peekInputChar(p))) return true;
        readInputChar(p);
    }
}

bool addNextTokenCharValue(SimpleXmlParser p, char c) {
    if (!appendCharToSimpleXmlValueBuffer(p->vbuf, c)) {
        p->error = SIMPLE_XML_OUT_OF_MEMORY;
        return false;
    }
    return true;
}

// Input shorter than s cannot match, because the missing bytes read as 0.
bool peekMatches(SimpleXmlParser p, const char *s) {
    for (long i = 0; s[i]; ++i)
        if (peekInputCharAt(p, i) != static_cast<unsigned char>(s[i])) return false;
    return true;
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a value, with entities and character references decoded.
bool readChar(SimpleXmlParser p, char *out) {
    unsigned char c = readInputChar(p);
    if (p->error) return false;
    if (c != '&') {
        *out = static_cast<char>(c);
        return true;
    }
    static const struct {
        const char *name;
        char value;
    } kEntities[] = {{"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'}};
    // &#65; and &#x41; both reach 65 and yield A. Only a lowercase x selects base 16, and in base
    // 10 a letter ends the digits.
    if (peekInputChar(p) == '#') {
        skipInputChars(p, 1);
        int base = 10;
        if (peekInputChar(p) == 'x') {
            skipInputChars(p, 1);
            base = 16;
        }
        int value = 0, digits = 0;
        for (;;) {
            int d = hexDigit(peekInputChar(p));
            if (d < 0 || d >= base) break;
            skipInputChars(p, 1);
            value = value * base + d;
            ++digits;
            // Stop at once: a long run of digits can never overflow.
            if (value > 255) {
                // The result must fit one byte: &#300; goes 3, 30, 300 and fails at the third
                // digit.
                p->error = SIMPLE_XML_NO_UNICODE;
                return false;
            }
        }
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        if (digits == 0 || readInputChar(p) != ';') {
            p->error = SIMPLE_XML_ILLEGAL_AMPERSAND;
            return false;
        }
        *out = static_cast<char>(value);
        return true;
    }
    // The names include the semicolon, so a known name without it finds no match and ends as an
    // illegal ampersand.
    for (const auto &e : kEntities) {
        if (peekMatches(p, e.name)) {
            skipInputChars(p, static_cast<int>(strlen(e.name)));
            *out = e.value;
            return true;
        }
    }
    p->error = SIMPLE_XML_ILLEGAL_AMPERSAND;
    return false;
}

bool addNextTokenCharDecoded(SimpleXmlParser p) {
    char c;
    return readChar(p, &c) && addNextTokenCharValue(p, c);
}

// Reads raw bytes until one of the stop bytes (not consumed) or whitespace when ws is set.
bool readRawName(SimpleXmlParser p, const char *stops, bool ws) {
    // Entities are left undecoded in names read here. The test for a nonzero c is needed because
    // strchr also finds the NUL that ends stops.
    for (;;) {
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        unsigned char c = peekInputChar(p);
        if ((ws && isWhitespace(c)) || (c && strchr(stops, c))) return true;
        if (!addNextTokenCharValue(p, static_cast<char>(readInputChar(p)))) return false;
    }
}

// Consumes bytes up to and including the terminator text.
bool skipUntil(SimpleXmlParser p, const char *term) {
    for (;;) {
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        if (peekMatches(p, term)) {
            skipInputChars(p, static_cast<int>(strlen(term)));
            return true;
        }
        // Moves one byte at a time so that line counting continues inside skipped text.
        readInputChar(p);
    }
}

// Expects an empty value buffer. Text keeps its whitespace, so blanks between child tags arrive as
// content too. For tag tokens the name is left in the buffer; skipped kinds leave it empty.
bool readNextContentToken(SimpleXmlParser p) {
    if (atEnd(p)) {
        p->error = SIMPLE_XML_UNEXPECTED_END;
        return false;
    }
    if (peekInputChar(p) != '<') {
        p->tokenType = TOK_TEXT;
        while (peekInputChar(p) != '<' || atEnd(p)) {
            if (atEnd(p)) {
                p->error = SIMPLE_XML_UNEXPECTED_END;
                return false;
            }
            if (!addNextTokenCharDecoded(p)) return false;
        }
        return true;
    }
    if (peekInputCharAt(p, 1) == '/') {
        p->tokenType = TOK_TAG_END;
        skipInputChars(p, 2);
        return readRawName(p, ">", true) && skipUntil(p, ">");
    }
    if (peekInputCharAt(p, 1) == '?') {
        p->tokenType = TOK_PI;
        skipInputChars(p, 2);
        return skipUntil(p, "?>");
    }
    // The comment and DOCTYPE tests must come before the general exclamation mark test below,
    // which would stop at the first closing bracket.
    if (peekMatches(p, "<!--")) {
        p->tokenType = TOK_COMMENT;
        skipInputChars(p, 4);
        return skipUntil(p, "-->");
    }
    if (peekMatches(p, "<!DOCTYPE")) {
        p->tokenType = TOK_DOCTYPE;
        skipInputChars(p, 9);
        // Counts brackets so that declarations nested in an internal subset do not end the
        // DOCTYPE: one nested declaration takes open from 1 to 2 and back to 1, and the outer
        // bracket brings it to 0.
        int open = 1;
        while (open > 0) {
            unsigned char c = readInputChar(p);
            if (p->error) return false;
            if (c == '<') ++open;
            if (c == '>') --open;
        }
        return true;
    }
    if (peekInputCharAt(p, 1) == '!') {
        p->tokenType = TOK_OTHER;
        skipInputChars(p, 2);
        return skipUntil(p, ">");
    }
    p->tokenType = TOK_TAG_START;
    skipInputChars(p, 1);
    // Leaves the position at a slash, a closing bracket or the first attribute, which is where
    // readNextTagToken expects to start.
    return readRawName(p, "/>", true) && skipWhitespace(p);
}

// Reads one item inside an opening tag. An attribute ends with its name in attrName and its
// decoded value in the value buffer.
bool readNextTagToken(SimpleXmlParser p) {
    unsigned char c = peekInputChar(p);
    if (c == '/') {
        skipInputChars(p, 1);
        unsigned char n = readInputChar(p);
        if (p->error) return false;
        if (n != '>') {
            p->error = SIMPLE_XML_GT_EXPECTED;
            return false;
        }
        p->tokenType = TOK_TAG_END;
        return true;
    }
    if (c == '>') {
        skipInputChars(p, 1);
        p->tokenType = TOK_TAG_CLOSE;
        return true;
    }
    p->tokenType = TOK_ATTRIBUTE;
    for (;;) {
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        c = peekInputChar(p);
        if (c == '=' || isWhitespace(c)) break;
        if (!addNextTokenCharDecoded(p)) return false;
    }
    if (!skipWhitespace(p)) return false;
    if (peekInputChar(p) != '=') {
        p->error = SIMPLE_XML_EQUAL_SIGN_EXPECTED;
        return false;
    }
    skipInputChars(p, 1);
    // Move the name into the attribute-name buffer.
    char *name = getInternalSimpleXmlValueBufferContents(p->vbuf);
    if (!name) {
        p->error = SIMPLE_XML_OUT_OF_MEMORY;
        return false;
    }
    int need = static_cast<int>(p->vbuf->used) + 1;
    if (need > p->attrNameSize) {
        char *a = static_cast<char *>(realloc(p->attrName, static_cast<size_t>(need)));
        if (!a) {
            p->error = SIMPLE_XML_OUT_OF_MEMORY;
            return false;
        }
        p->attrName = a;
        p->attrNameSize = need;
    }
    memcpy(p->attrName, name, static_cast<size_t>(need));
    // The value goes into the same buffer, so the name has to be copied out first.
    clearSimpleXmlValueBuffer(p->vbuf);
    if (!skipWhitespace(p)) return false;
    unsigned char quote = peekInputChar(p);
    if (quote != '\'' && quote != '"') {
        p->error = SIMPLE_XML_QUOTE_EXPECTED;
        return false;
    }
    skipInputChars(p, 1);
    for (;;) {
        if (atEnd(p)) {
            p->error = SIMPLE_XML_UNEXPECTED_END;
            return false;
        }
        // Only the raw quote byte that opened the value closes it. The other quote kind may appear
        // as is, and an encoded quote starts with an ampersand, so it does not end the value.
        if (peekInputChar(p) == quote) break;
        if (!addNextTokenCharDecoded(p)) return false;
    }
    skipInputChars(p, 1);
    return skipWhitespace(p);
}

// Calls the handler; false when it aborted the parse.
bool callHandler(SimpleXmlParser p, SimpleXmlTagHandler h, int event, const char *name, const char *attr,
                 const char *value, SimpleXmlTagHandler *result = nullptr) {
    void *r = h(p, event, name, attr, value);
    // The returned pointer is the handler for the new tag; only the add-subtag call asks for it.
    if (result) *result = reinterpret_cast<SimpleXmlTagHandler>(r);
    return p->error == SIMPLE_XML_NO_ERROR;
}

// Enters with the tag name in the value buffer and the position after it, and returns true only
// when the end-tag event went through without an abort. Nesting beyond SIMPLE_XML_MAX_DEPTH is
// reported as out of memory, which bounds the recursion.
bool parseOneTag(SimpleXmlParser p, SimpleXmlTagHandler parentHandler, int depth) {
    if (depth > SIMPLE_XML_MAX_DEPTH) {
        p->error = SIMPLE_XML_OUT_OF_MEMORY;
        return false;
    }
    const char *contents = getInternalSimpleXmlValueBufferContents(p->vbuf);
    // The copy is needed because later tokens reuse the buffer, while the name is passed to each
    // event and compared with the end tag.
    char *name = contents ? strdup(contents) : nullptr;
    if (!name) {
        p->error = SIMPLE_XML_OUT_OF_MEMORY;
        return false;
    }
    clearSimpleXmlValueBuffer(p->vbuf);
    bool ok = false;
    SimpleXmlTagHandler h = nullptr;
    // The parent's handler is told about the tag and picks the handler for what is inside it.
    // Returning null makes the subtree ignored.
    if (!callHandler(p, parentHandler, SIMPLE_XML_EVENT_ADD_SUBTAG, name, nullptr, nullptr, &h)) goto done;
    if (!h) h = simpleXmlNopHandler;
    for (;;) {
        clearSimpleXmlValueBuffer(p->vbuf);
        if (!readNextTagToken(p)) goto done;
        if (p->tokenType == TOK_ATTRIBUTE) {
            const char *value = getInternalSimpleXmlValueBufferContents(p->vbuf);
            if (!value) {
                p->error = SIMPLE_XML_OUT_OF_MEMORY;
                goto done;
            }
            if (!callHandler(p, h, SIMPLE_XML_EVENT_ATTRIBUTE, name, p->attrName, value)) goto done;
            continue;
        }
        // Sent for both ways of closing the opening tag; an empty tag in slash form gets its end
        // event right after.
        if (!callHandler(p, h, SIMPLE_XML_EVENT_FINISH_ATTRIBUTES, name, nullptr, nullptr)) goto done;
        if (p->tokenType == TOK_TAG_END) {
            ok = callHandler(p, h, SIMPLE_XML_EVENT_END_TAG, name, nullptr, nullptr);
            goto done;
        }
        break;
    }
    for (;;) {
        clearSimpleXmlValueBuffer(p->vbuf);
        if (!readNextContentToken(p)) goto done;
        switch (p->tokenType) {
            case TOK_TAG_START:
                // The child's name must still be in the buffer here, and h takes the parent role
                // for the child.
                if (!parseOneTag(p, h, depth + 1)) goto done;
                break;
            case TOK_TEXT: {
                const char *text = getInternalSimpleXmlValueBufferContents(p->vbuf);
                if (!text) {
                    p->error = SIMPLE_XML_OUT_OF_MEMORY;
                    goto done;
                }
                if (!callHandler(p, h, SIMPLE_XML_EVENT_CONTENT, name, nullptr, text)) goto done;
                break;
            }
            case TOK_TAG_END: {
                const char *end = getInternalSimpleXmlValueBufferContents(p->vbuf);
                if (!end || strcmp(end, name) != 0) {
                    p->error = end ? SIMPLE_XML_MISMATCHED_END_TAG : SIMPLE_XML_OUT_OF_MEMORY;
                    goto done;
                }
                ok = callHandler(p, h, SIMPLE_XML_EVENT_END_TAG, name, nullptr, nullptr);
                goto done;
            }
            default:
                break;  // processing instructions, comments, declarations
        }
    }
done:
    free(name);
    return ok;
}

void clearUserData(SimpleXmlParser p) {
    while (p->userData) {
        UserDataNode *n = p->userData;
        p->userData = n->next;
        free(n);
    }
}

}  // namespace

extern "C" {

// Returns itself, so tags nested at any depth below an ignored tag are ignored as well.
void *simpleXmlNopHandler(SimpleXmlParser, int, const char *, const char *, const char *) {
    return reinterpret_cast<void *>(&simpleXmlNopHandler);
}

SimpleXmlParser simpleXmlCreateParser(const char *data, long length) {
    if (!data || length <= 0) return nullptr;
    // calloc leaves position, line, attrName and userData at zero, which the later code relies on.
    auto *p = static_cast<SimpleXmlParserState *>(calloc(1, sizeof(SimpleXmlParserState)));
    if (!p) return nullptr;
    p->vbuf = createSimpleXmlValueBuffer(kInitialBuffer);
    if (!p->vbuf) {
        free(p);
        return nullptr;
    }
    p->error = SIMPLE_XML_NOT_STARTED;
    p->input = data;
    p->inputLength = length;
    return p;
}

void simpleXmlDestroyParser(SimpleXmlParser p) {
    if (!p) return;
    destroySimpleXmlValueBuffer(p->vbuf);
    free(p->attrName);
    clearUserData(p);
    free(p);
}

// Readies a parser for new input, keeping its buffers but dropping user data. On bad arguments it
// returns 0 and changes nothing.
int simpleXmlInitializeParser(SimpleXmlParser p, const char *data, long length) {
    if (!p || !data || length <= 0) return 0;
    clearSimpleXmlValueBuffer(p->vbuf);
    clearUserData(p);
    p->error = SIMPLE_XML_NOT_STARTED;
    p->input = data;
    p->inputLength = length;
    p->position = 0;
    p->line = 0;
    return 1;
}

int simpleXmlParse(SimpleXmlParser p, SimpleXmlTagHandler handler) {
    if (!p) return SIMPLE_XML_NOT_INITIALIZED;
    if (!handler) return p->error = SIMPLE_XML_ILLEGAL_HANDLER;
    // Each create or initialize call allows one parse; a second call without it ends here.
    if (p->error != SIMPLE_XML_NOT_STARTED) return p->error = SIMPLE_XML_NOT_INITIALIZED;
    p->error = SIMPLE_XML_NO_ERROR;
    for (;;) {
        clearSimpleXmlValueBuffer(p->vbuf);
        if (!skipWhitespace(p) || !readNextContentToken(p)) {
            // Running out before the document tag's name is complete counts as having no document
            // tag.
            if (p->error == SIMPLE_XML_UNEXPECTED_END) p->error = SIMPLE_XML_NO_DOCUMENT_TAG;
            return p->error;
        }
        if (p->tokenType == TOK_PI || p->tokenType == TOK_DOCTYPE || p->tokenType == TOK_COMMENT) continue;
        if (p->tokenType != TOK_TAG_START) return p->error = SIMPLE_XML_NO_DOCUMENT_TAG;
        // The result is not needed, since error already tells the outcome. Input after the
        // document tag is not read.
        parseOneTag(p, handler, 1);
        return p->error;
    }
}

const char *simpleXmlGetErrorDescription(SimpleXmlParser p) {
    static const char *const kTexts[] = {
        nullptr,
        "parsing has not yet started",
        "out of memory",
        "unexpected end of xml data",
        "illegal use of ampersand (&)",
        "unicode characters are not supported",
        "greater than sign (>) expected",
        "quote (either ' or \") expected",
        "illegal xml handler specified",
        "xml parser not initialized",
        "no document tag found",
        "mismatched end tag",
        "attribute expected",
        "equal sign (=) expected",
    };
    if (!p || p->error == 0) return nullptr;
    if (p->error > 1000) return "parsing aborted";
    if (p->error < 0 || p->error > 13) return "unknown error";
    // The texts are indexed by error code, so their order has to match the codes, and the 13 above
    // has to match the last index.
    return kTexts[p->error];
}

int simpleXmlGetLineNumber(SimpleXmlParser p) {
    return p ? p->line + 1 : -1;
}

void simpleXmlParseAbort(SimpleXmlParser p, int code) {
    // Lower codes are ignored, which keeps them for the parser's own errors. The parse stops once
    // the running handler returns.
    if (p && code >= 1000) p->error = code;
}

int simpleXmlPushUserData(SimpleXmlParser p, int value) {
    // Zero is refused because pop and get return 0 for an empty stack.
    if (!p || value == 0) return 0;
    auto *n = static_cast<UserDataNode *>(malloc(sizeof(UserDataNode)));
    if (!n) return 0;
    n->value = value;
    n->next = p->userData;
    p->userData = n;
    return 1;
}

int simpleXmlPopUserData(SimpleXmlParser p) {
    if (!p || !p->userData) return 0;
    UserDataNode *n = p->userData;
    int v = n->value;
    p->userData = n->next;
    free(n);
    return v;
}

// Depth 0 is the value pushed last; asking below the bottom gives 0.
int simpleXmlGetUserDataAt(SimpleXmlParser p, int depth) {
    if (!p || depth < 0) return 0;
    UserDataNode *n = p->userData;
    while (n && depth-- > 0) n = n->next;
    return n ? n->value : 0;
}

int simpleXmlGetUserData(SimpleXmlParser p) {
    return simpleXmlGetUserDataAt(p, 0);
}

}  // extern "C"
