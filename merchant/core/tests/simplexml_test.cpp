// The small XML parser: a corpus of documents with golden event traces and results, the error
// numbers, line counting, the depth limit, user data, abort, and a cross-check with Mini-XML.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mxml.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/simplexml.h"

namespace {

// The handlers share this global for their events. parse() clears it first; a test that calls
// simpleXmlParse directly and then reads the trace has to clear it itself.
std::string g_trace;

// A null pointer yields an empty string. Spaces pass through unchanged, so two blanks after a line
// feed plus the separator show as three spaces in the golden traces.
std::string escape(const char *s) {
    std::string out;
    for (; s && *s; ++s) {
        if (*s == '\n') out += "\\n";
        else if (*s == '\r') out += "\\r";
        else if (*s == '\t') out += "\\t";
        else out += *s;
    }
    return out;
}

// Records every event: "<tag" start, "@tag:attr=value", ">tag" attributes done, "#tag:text", "/tag".
void *tracer(SimpleXmlParser, int event, const char *name, const char *attr, const char *value) {
    if (!g_trace.empty()) g_trace += ' ';
    switch (event) {
        case SIMPLE_XML_EVENT_ADD_SUBTAG: g_trace += "<" + escape(name); break;
        case SIMPLE_XML_EVENT_ATTRIBUTE: g_trace += "@" + escape(name) + ":" + escape(attr) + "=" + escape(value); break;
        case SIMPLE_XML_EVENT_FINISH_ATTRIBUTES: g_trace += ">" + escape(name); break;
        case SIMPLE_XML_EVENT_CONTENT: g_trace += "#" + escape(name) + ":" + escape(value); break;
        case SIMPLE_XML_EVENT_END_TAG: g_trace += "/" + escape(name); break;
        default: g_trace += "?"; break;
    }
    // What a handler returns at a start tag becomes the handler for that element's own events, so
    // returning itself makes the tracer follow the whole tree.
    return reinterpret_cast<void *>(&tracer);
}

struct Outcome {
    int result;
    std::string trace;
    int line;
};

// The line number must be read before the parser is destroyed. Result -1 stands for a parser that
// could not be created, as for an empty document, and is not a parse result.
Outcome parse(const std::string &doc, SimpleXmlTagHandler h = tracer) {
    g_trace.clear();
    SimpleXmlParser p = simpleXmlCreateParser(doc.data(), static_cast<long>(doc.size()));
    if (!p) return {-1, "", 0};
    int r = simpleXmlParse(p, h);
    Outcome run{r, g_trace, simpleXmlGetLineNumber(p)};
    simpleXmlDestroyParser(p);
    return run;
}

// When result is not 0, trace holds the events delivered before the error.
struct Case {
    const char *doc;
    int result;
    const char *trace;
    bool mxml;  // well formed, references below 128: Mini-XML must read the same
};

// Parsing ends with the document element, so garbage after it still gives 0, while text or a byte
// order mark before it gives 10. Text is reported only once complete: <a>text stops with 3 and no
// # event. Comments, processing instructions and CDATA sections inside an element produce no
// event. A reference to 256 or more gives 5; an unknown name or a missing semicolon gives 4.
const Case kCorpus[] = {
    {"<a/>", 0, "<a >a /a", true},
    {"<a></a>", 0, "<a >a /a", true},
    {"<a>hi</a>", 0, "<a >a #a:hi /a", true},
    {"<a x=\"1\" y='2'/>", 0, "<a @a:x=1 @a:y=2 >a /a", true},
    {"<a x = \"1\" >t</a >", 0, "<a @a:x=1 >a #a:t /a", true},
    {"<a>&#65;&#x41;&amp;&lt;&gt;&quot;&apos;</a>", 0, "<a >a #a:AA&<>\"' /a", true},
    {"<a>&#00000065;&#x0000041;</a>", 0, "<a >a #a:AA /a", true},
    {"<a b=\"&lt;&#x3e;\" c='say \"hi\"' d=\"it's\"/>", 0, "<a @a:b=<> @a:c=say \"hi\" @a:d=it's >a /a", true},
    {"<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>", 0, "<a >a /a", false},
    {"<?xml version=\"1.0\"?>\n<!-- c -->\n<a>x</a>", 0, "<a >a #a:x /a", true},
    {"<a>\n  <b/>\n  <c k='v'>x</c>\n</a>", 0, "<a >a #a:\\n   <b >b /b #a:\\n   <c @c:k=v >c #c:x /c #a:\\n /a", true},
    {"<a><?pi x?><!-- c --><![CDATA[x]]></a>", 0, "<a >a /a", false},
    {"<a>x</a>trailing <garbage", 0, "<a >a #a:x /a", false},
    {"<a>\xc3\xa9</a>", 0, "<a >a #a:\xc3\xa9 /a", true},
    {"<a><b><c/></b><b/></a>", 0, "<a >a <b >b <c >c /c /b <b >b /b /a", true},
    {"  \n ", 10, "", false},
    {"<!-- only a comment -->", 10, "", false},
    {"hi<a/>", 10, "", false},
    {"\xef\xbb\xbf<a/>", 10, "", false},
    {"<!ELEMENT a ANY><a/>", 10, "", false},
    {"<a>&#256;</a>", 5, "<a >a", false},
    {"<a>&#x100;</a>", 5, "<a >a", false},
    {"<a>&#99999999999999999999999999;</a>", 5, "<a >a", false},
    {"<a>&copy;</a>", 4, "<a >a", false},
    {"<a>&#;</a>", 4, "<a >a", false},
    {"<a>&#65</a>", 4, "<a >a", false},
    {"<a x=1/>", 7, "<a", false},
    {"<a/x>", 6, "<a", false},
    {"<a x \"1\"/>", 13, "<a", false},
    {"<a><b></a>", 11, "<a >a <b >b", false},
    {"<a></b>", 11, "<a >a", false},
    {"<a>text", 3, "<a >a", false},
    {"<a", 10, "", false},  // the end of input outside the document element
    {"<a x=\"1", 3, "<a", false},
    {"<a></a", 3, "<a >a", false},
    {"<a><!-- open", 3, "<a >a", false},
};

TEST(SimpleXml, CorpusTracesAndResults) {
    for (const auto &c : kCorpus) {
        Outcome r = parse(c.doc);
        EXPECT_EQ(r.result, c.result) << c.doc;
        EXPECT_EQ(r.trace, c.trace) << c.doc;
    }
}

// Element names, attributes and non-blank texts as Mini-XML reads them.
void mxml_walk(mxml_node_t *node, const std::string &parent, std::string *out) {
    for (mxml_node_t *n = mxmlGetFirstChild(node); n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT) {
            std::string name = mxmlGetElement(n);
            // The declaration and comments appear here as elements whose names begin with ? or !.
            // Skipping one also skips whatever lies below it, so the document element has to be
            // its sibling, not its child.
            if (name[0] == '?' || name[0] == '!') continue;
            *out += " <" + name;
            for (int i = 0; i < mxmlElementGetAttrCount(n); ++i) {
                const char *an = nullptr;
                // This call also fills in an, so it needs its own statement before the name is
                // used.
                const char *v = mxmlElementGetAttrByIndex(n, i, &an);
                *out += " @" + name + ":" + an + "=" + v;
            }
            mxml_walk(n, name, out);
            *out += " /" + name;
        } else if (mxmlGetType(n) == MXML_OPAQUE) {
            std::string t = mxmlGetOpaque(n);
            size_t a = t.find_first_not_of(" \t\r\n");
            if (a == std::string::npos) continue;
            t = t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
            *out += " #" + parent + ":" + escape(t.c_str());
        }
    }
}

TEST(SimpleXml, AgreesWithMiniXml) {
    int compared = 0;
    for (const auto &c : kCorpus) {
        if (!c.mxml) continue;
        // Our events without the end-of-attributes ones and blank texts.
        std::string ours;
        g_trace.clear();
        // A static member, so that its address can serve as the handler. Each event starts with a
        // space, as in mxml_walk, which lets the two strings be compared directly.
        struct Collect {
            static void *h(SimpleXmlParser, int ev, const char *name, const char *attr, const char *value) {
                if (ev == SIMPLE_XML_EVENT_ADD_SUBTAG) g_trace += std::string(" <") + name;
                if (ev == SIMPLE_XML_EVENT_ATTRIBUTE) g_trace += std::string(" @") + name + ":" + attr + "=" + value;
                if (ev == SIMPLE_XML_EVENT_END_TAG) g_trace += std::string(" /") + name;
                if (ev == SIMPLE_XML_EVENT_CONTENT) {
                    std::string s = value;
                    size_t a = s.find_first_not_of(" \t\r\n");
                    if (a != std::string::npos)
                        g_trace += std::string(" #") + name + ":" + escape(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1).c_str());
                }
                return reinterpret_cast<void *>(&h);
            }
        };
        std::string doc = c.doc;
        SimpleXmlParser p = simpleXmlCreateParser(doc.data(), static_cast<long>(doc.size()));
        ASSERT_EQ(simpleXmlParse(p, &Collect::h), 0);
        simpleXmlDestroyParser(p);
        ours = g_trace;

        // Loading under a node of our own makes the declaration, the comments and the document
        // element siblings, as the walk needs. top itself is not written out.
        mxml_node_t *top = mxmlNewElement(MXML_NO_PARENT, "top");
        ASSERT_NE(mxmlLoadString(top, c.doc, MXML_OPAQUE_CALLBACK), nullptr) << c.doc;
        std::string theirs;
        mxml_walk(top, "top", &theirs);
        mxmlDelete(top);
        EXPECT_EQ(ours, theirs) << c.doc;
        ++compared;
    }
    // Twelve rows carry the flag; the floor keeps the test from passing with little or nothing
    // compared.
    EXPECT_GE(compared, 10);
}

// A parser serves one parse per initialisation: afterwards, whether that parse succeeded or
// failed, simpleXmlParse returns 9 until simpleXmlInitializeParser is called again. The
// description follows the latest error and is null after success.
TEST(SimpleXml, ApiStatesAndDescriptions) {
    std::string doc = "<a/>";
    EXPECT_EQ(simpleXmlCreateParser(nullptr, 4), nullptr);
    EXPECT_EQ(simpleXmlCreateParser(doc.data(), 0), nullptr);
    SimpleXmlParser p = simpleXmlCreateParser(doc.data(), 4);
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "parsing has not yet started");
    EXPECT_EQ(simpleXmlParse(p, nullptr), 8);
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "illegal xml handler specified");
    ASSERT_EQ(simpleXmlInitializeParser(p, doc.data(), 4), 1);
    EXPECT_EQ(simpleXmlParse(p, tracer), 0);
    EXPECT_EQ(simpleXmlGetErrorDescription(p), nullptr);
    EXPECT_EQ(simpleXmlParse(p, tracer), 9);  // a second parse
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "xml parser not initialized");
    ASSERT_EQ(simpleXmlInitializeParser(p, doc.data(), 4), 1);
    EXPECT_EQ(simpleXmlParse(p, tracer), 0);
    EXPECT_EQ(simpleXmlInitializeParser(p, nullptr, 4), 0);
    simpleXmlDestroyParser(p);
    simpleXmlDestroyParser(nullptr);
    EXPECT_EQ(simpleXmlGetLineNumber(nullptr), -1);

    std::string bad = "<a x=1/>";
    p = simpleXmlCreateParser(bad.data(), static_cast<long>(bad.size()));
    EXPECT_EQ(simpleXmlParse(p, tracer), 7);
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "quote (either ' or \") expected");
    simpleXmlParseAbort(p, 999);  // ignored
    EXPECT_EQ(simpleXmlParse(p, tracer), 9);
    // Accepted, and it replaces the error already set. 1000 has no text of its own, unlike 1001,
    // which reads "parsing aborted".
    simpleXmlParseAbort(p, 1000);
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "unknown error");
    simpleXmlDestroyParser(p);
}

// Zero signals an empty stack or a missing entry, so pushing 0 is refused. simpleXmlGetUserDataAt
// counts from the newest entry: with 7 and 9 pushed, index 1 is 7 and index 2 lies past the end.
TEST(SimpleXml, UserDataStack) {
    std::string doc = "<a/>";
    SimpleXmlParser p = simpleXmlCreateParser(doc.data(), 4);
    EXPECT_EQ(simpleXmlPushUserData(p, 0), 0);
    EXPECT_EQ(simpleXmlPushUserData(p, 7), 1);
    EXPECT_EQ(simpleXmlPushUserData(p, 9), 1);
    EXPECT_EQ(simpleXmlGetUserData(p), 9);
    EXPECT_EQ(simpleXmlGetUserDataAt(p, 1), 7);
    EXPECT_EQ(simpleXmlGetUserDataAt(p, 2), 0);
    EXPECT_EQ(simpleXmlPopUserData(p), 9);
    EXPECT_EQ(simpleXmlPopUserData(p), 7);
    EXPECT_EQ(simpleXmlPopUserData(p), 0);
    EXPECT_EQ(simpleXmlPushUserData(p, 3), 1);  // freed with the parser
    simpleXmlDestroyParser(p);
}

void *abort_on_b(SimpleXmlParser p, int event, const char *name, const char *a, const char *v) {
    // Tracing comes first so that the event that triggers the abort still shows; the trace then
    // ends with <b.
    tracer(p, event, name, a, v);
    if (event == SIMPLE_XML_EVENT_ADD_SUBTAG && strcmp(name, "b") == 0) simpleXmlParseAbort(p, 1001);
    return reinterpret_cast<void *>(&abort_on_b);
}

// The handler of a: ignores its children by returning null (the no-op handler).
void *silence_children(SimpleXmlParser p, int event, const char *name, const char *a, const char *v) {
    tracer(p, event, name, a, v);
    // Null is returned for a's attributes too, yet a's events keep coming: only the value returned
    // at a start tag selects a handler.
    return nullptr;
}

// Sees only the start of the document element; the handler it returns takes over from that
// element's attributes on.
void *root(SimpleXmlParser p, int event, const char *name, const char *a, const char *v) {
    tracer(p, event, name, a, v);
    return reinterpret_cast<void *>(&silence_children);
}

TEST(SimpleXml, HandlersAbortAndDelegate) {
    Outcome r = parse("<a><b/><c/></a>", abort_on_b);
    EXPECT_EQ(r.result, 1001);
    EXPECT_EQ(r.trace, "<a >a <b");
    std::string doc = "<a/>";
    SimpleXmlParser p = simpleXmlCreateParser(doc.data(), 4);
    // An abort before any parse already sets the error that the description reports.
    simpleXmlParseAbort(p, 1001);
    EXPECT_STREQ(simpleXmlGetErrorDescription(p), "parsing aborted");
    simpleXmlDestroyParser(p);
    // root handles the start of a; a's handler sees a's events and the start of b; b's own events
    // go to the no-op handler.
    r = parse("<a k='1'><b j='2'>t</b></a>", root);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.trace, "<a @a:k=1 >a <b /a");
}

TEST(SimpleXml, LineNumbersFollowCarriageReturnRule) {
    // Counting starts at 1. The first row has four breaks, giving 5; taking its CR LF as two would
    // give 6. The mismatched end tag stops the parser there.
    struct {
        const char *doc;
        int result, line;
    } cases[] = {
        {"<a>\r\n\r<b>\n\r</c>", 11, 5},  // CR LF, lone CR, LF, lone CR
        {"<a>\n\n<b/>\r", 3, 3},         // a CR at the very end counts nothing
        {"<a/>", 0, 1},
    };
    for (const auto &c : cases) {
        Outcome r = parse(c.doc);
        EXPECT_EQ(r.result, c.result) << escape(c.doc);
        EXPECT_EQ(r.line, c.line) << escape(c.doc);
    }
}

// The limit itself must pass and one level more must fail with 2. The 100000 levels have to be
// refused the same way and not exhaust the stack; the no-op handler avoids building a trace.
TEST(SimpleXml, NestingDepthIsLimited) {
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<e>";
        for (int i = 0; i < n; ++i) s += "</e>";
        return s;
    };
    EXPECT_EQ(parse(nested(SIMPLE_XML_MAX_DEPTH), simpleXmlNopHandler).result, 0);
    EXPECT_EQ(parse(nested(SIMPLE_XML_MAX_DEPTH + 1), simpleXmlNopHandler).result, 2);
    EXPECT_EQ(parse(nested(100000), simpleXmlNopHandler).result, 2);
}

// The bytes after the document element lie on a page that may not be read.
TEST(SimpleXml, BytesAfterTheDocumentAreNeverRead) {
    // mprotect works on whole pages, so the mapping takes two and only the second is closed.
    long page = sysconf(_SC_PAGESIZE);
    auto *mem = static_cast<char *>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    const char doc[] = "<?x?><a><b/>\r</a>";
    size_t n = sizeof doc - 1;
    // The document's last byte is the last byte of the readable page, so reading one byte further
    // ends the test process with a fault.
    char *start = mem + page - n;
    memcpy(start, doc, n);
    ASSERT_EQ(mprotect(mem + page, static_cast<size_t>(page), PROT_NONE), 0);
    // The stated length runs 8 bytes into the closed page, so a length check cannot stop the
    // parser in time; it has to stop by itself at </a>.
    SimpleXmlParser p = simpleXmlCreateParser(start, static_cast<long>(n) + 8);  // as if a MAC followed
    EXPECT_EQ(simpleXmlParse(p, tracer), 0);
    simpleXmlDestroyParser(p);
    munmap(mem, static_cast<size_t>(2 * page));
}

}  // namespace
