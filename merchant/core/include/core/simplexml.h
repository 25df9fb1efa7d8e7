/* A small event-driven XML parser over a byte buffer in memory.
 *
 * The parser keeps no tree: it sends the handler an event for every tag start, attribute, end of
 * attributes, piece of text and tag end. It checks that end tags match, decodes the five
 * predefined entities and character references below 256, skips comments, processing
 * instructions and document type declarations, and stops at the first error. Nothing after the
 * document element is read (a signature may follow it). At most SIMPLE_XML_MAX_DEPTH elements may
 * be open at once; deeper nesting is error 2, as when memory runs out. */
#ifndef MERCHANT_CORE_SIMPLEXML_H
#define MERCHANT_CORE_SIMPLEXML_H

#ifdef __cplusplus
extern "C" {
#endif

#define SIMPLE_XML_MAX_DEPTH 256

/* Handler events. */
enum {
    SIMPLE_XML_EVENT_END_TAG = 0,
    SIMPLE_XML_EVENT_ATTRIBUTE = 1,
    SIMPLE_XML_EVENT_FINISH_ATTRIBUTES = 2,
    SIMPLE_XML_EVENT_CONTENT = 3,
    SIMPLE_XML_EVENT_ADD_SUBTAG = 4,
};

/* Error numbers. */
enum {
    SIMPLE_XML_NO_ERROR = 0,
    SIMPLE_XML_NOT_STARTED = 1,
    SIMPLE_XML_OUT_OF_MEMORY = 2,
    SIMPLE_XML_UNEXPECTED_END = 3,
    SIMPLE_XML_ILLEGAL_AMPERSAND = 4,
    SIMPLE_XML_NO_UNICODE = 5,
    SIMPLE_XML_GT_EXPECTED = 6,
    SIMPLE_XML_QUOTE_EXPECTED = 7,
    SIMPLE_XML_ILLEGAL_HANDLER = 8,
    SIMPLE_XML_NOT_INITIALIZED = 9,
    SIMPLE_XML_NO_DOCUMENT_TAG = 10,
    SIMPLE_XML_MISMATCHED_END_TAG = 11,
    SIMPLE_XML_ATTRIBUTE_EXPECTED = 12,
    SIMPLE_XML_EQUAL_SIGN_EXPECTED = 13,
};

typedef struct SimpleXmlParserState *SimpleXmlParser;

/* A handler gets (parser, event, tag name, attribute name, value) and returns the handler for
 * the tag's own events and children (only the result of event 4 counts; null means
 * simpleXmlNopHandler). Names and values are valid only during the call. */
typedef void *(*SimpleXmlTagHandler)(SimpleXmlParser parser, int event, const char *name, const char *attribute,
                                     const char *value);

SimpleXmlParser simpleXmlCreateParser(const char *data, long length);
void simpleXmlDestroyParser(SimpleXmlParser parser);
int simpleXmlInitializeParser(SimpleXmlParser parser, const char *data, long length);
int simpleXmlParse(SimpleXmlParser parser, SimpleXmlTagHandler handler);
const char *simpleXmlGetErrorDescription(SimpleXmlParser parser);
int simpleXmlGetLineNumber(SimpleXmlParser parser);
void simpleXmlParseAbort(SimpleXmlParser parser, int code);
int simpleXmlPushUserData(SimpleXmlParser parser, int value);
int simpleXmlPopUserData(SimpleXmlParser parser);
int simpleXmlGetUserDataAt(SimpleXmlParser parser, int depth);
int simpleXmlGetUserData(SimpleXmlParser parser);
void *simpleXmlNopHandler(SimpleXmlParser parser, int event, const char *name, const char *attribute,
                          const char *value);

#ifdef __cplusplus
}
#endif

#endif
