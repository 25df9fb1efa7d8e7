/*
 * Drives a streaming XML parser one byte at a time and checks the tokens, error offsets, name
 * pointers and position counters it reports. Most checks go through one helper that turns a whole
 * run into a single string, so a case is just a document and the text expected for it. The
 * remaining tests work on the parser state directly, to look at fields the string does not show.
 * Each run needs its own state, initialised with a stack buffer that outlives it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ped_alg/ped_yxml.h"

namespace {

// Feeds doc and renders every reported token as "kind:text"; the first error ends the run as
// "E<code>@<offset>". "eof:<result>" closes a run that had no error.
std::string tokens(const std::string &doc, size_t stack_size = 256) {
    // A stack_size of 0 still allocates one byte, so data() points at real storage while the
    // parser is told it has none.
    std::vector<char> stack(stack_size ? stack_size : 1);
    YxmlState x;
    YxmlInit(&x, stack.data(), stack_size);
    std::string out;
    for (size_t i = 0; i < doc.size(); ++i) {
        // The cast keeps bytes such as 0xEF positive where char is signed.
        int t = YxmlParse(&x, static_cast<unsigned char>(doc[i]));
        // The offset is the zero-based index of the byte that was refused: "<a></b>" fails on the
        // b, at 5.
        if (t < 0) return out + "E" + std::to_string(t) + "@" + std::to_string(i);
        const char *text = "";
        switch (t) {
            case YXML_ELEMSTART:
                text = x.elem;
                break;
            case YXML_ATTRSTART:
                text = x.attr;
                break;
            case YXML_PISTART:
                text = x.pi;
                break;
            case YXML_CONTENT:
            case YXML_ATTRVAL:
            case YXML_PICONTENT:
                text = x.data;
                break;
            default:
                break;
        }
        // Zero means the byte completed no token. Tokens without text still leave their colon, as
        // in "6: ".
        if (t) out += std::to_string(t) + ":" + text + " ";
    }
    return out + "eof:" + std::to_string(YxmlEof(&x));
}

struct Case {
    const char *name;
    std::string doc;
    std::string expected;
};

TEST(Yxml, TokenSequences) {
    // References with a bad value or name fail at their semicolon, over-long ones earlier: both
    // 11s are the eighth character after the ampersand. A held-back "?" or "]]" arrives joined to
    // the next character, as in "8:?b". The escape in "?\?>" prevents a trigraph, and the NUL case
    // passes its length because a plain literal would end at the NUL.
    const Case cases[] = {
        {"empty element with attribute", "<a b='1'/>", "1:a 4:b 5:1 6: 3: eof:0"},
        {"mismatched close", "<a></b>", "1:a E-3@5"},
        {"close longer than open", "<ab></abc>", "1:ab E-3@8"},
        {"close shorter than open", "<abc></ab>", "1:abc E-3@9"},
        {"nested with content", "<a><b>x</b> </a>", "1:a 1:b 2:x 3: 2:  3: eof:0"},
        {"nul reference", "<a>&#0;</a>", "1:a E-4@6"},
        {"surrogate reference", "<a>&#xD800;</a>", "1:a E-4@10"},
        {"non-character reference", "<a>&#xFFFE;</a>", "1:a E-4@10"},
        {"hex reference", "<a>&#x41;</a>", "1:a 2:A 3: eof:0"},
        {"decimal and named references", "<a v=\"&lt;&#66;&quot;\">&amp;&apos;&gt;</a>",
         "1:a 4:v 5:< 5:B 5:\" 6: 2:& 2:' 2:> 3: eof:0"},
        {"unknown entity", "<a>&nbsp;</a>", "1:a E-4@8"},
        {"over-long reference", "<a>&#00000065;</a>", "1:a E-4@11"},
        {"beyond unicode", "<a>&#x110000;</a>", "1:a E-4@11"},
        {"two-byte utf-8 reference", "<a>&#1587;</a>", "1:a 2:\xD8\xB3 3: eof:0"},
        {"pi target xml in other case", "<?XmL x?><a/>", "E-1@5"},
        {"pi", "<?tgt some?><a/>", "7:tgt 8:s 8:o 8:m 8:e 9: 1:a 3: eof:0"},
        {"pi with question marks", "<a><?p a?b?\?></a>", "1:a 7:p 8:a 8:?b 8:? 9: 3: eof:0"},
        {"cut inside root", "<a><b></b>", "1:a 1:b 3: eof:-5"},
        {"nothing", "", "eof:-5"},
        {"declaration, comment, doctype, cdata",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\n"
         "<!-- note -->\n<!DOCTYPE m [<!ENTITY e \"x>y\">]>\n<m><![CDATA[<]]x]]></m>\n<!-- end -->",
         "1:m 2:< 2:]]x 3: eof:0"},
        {"declaration needs a version", "<?xml encoding='UTF-8'?><a/>", "E-1@6"},
        {"declaration version must be 1.x", "<?xml version='2.0'?><a/>", "E-1@15"},
        {"declaration only at the start", " <?xml version='1.0'?><a/>", "E-1@6"},
        {"two roots", "<a/><b/>", "1:a 3: E-1@5"},
        {"text before root", "x<a/>", "E-1@0"},
        {"lt in attribute value", "<a b='<'/>", "1:a 4:b E-1@6"},
        {"attributes need white space between", "<a b='1'c='2'/>", "1:a 4:b 5:1 6: E-1@8"},
        {"double dash in comment", "<!-- a -- b --><a/>", "E-1@9"},
        {"tab and newline in attribute become blanks", "<a b='\t\r\n'/>",
         "1:a 4:b 5:  5:  6: 3: eof:0"},
        {"carriage return in content", "<a>\r\n\r</a>", "1:a 2:\n 2:\n 3: eof:0"},
        {"nul byte", std::string("<a>\0</a>", 8), "1:a E-1@3"},
        {"second doctype", "<!DOCTYPE a><!DOCTYPE a><a/>", "E-1@14"},
    };
    // EXPECT_EQ lets the remaining cases run after a failure.
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.doc), c.expected) << c.name;
}

TEST(Yxml, StackLimits) {
    // A name needs room for its separator, its bytes and the terminating NUL.
    EXPECT_EQ(tokens("<abc/>", 4), "E-2@3");
    // Exactly full: separator, two name bytes and NUL make 4, while "abc" would need 5.
    EXPECT_EQ(tokens("<ab/>", 4), "1:ab 3: eof:0");
    EXPECT_EQ(tokens("<a/>", 0), "E-2@1");
    // An attribute name shares the stack with the open elements.
    EXPECT_EQ(tokens("<ab c='1'/>", 5), "1:ab E-2@4");
    // Separator, a, b, separator, c and NUL make 6.
    EXPECT_EQ(tokens("<ab c='1'/>", 6), "1:ab 4:c 5:1 6: 3: eof:0");
}

TEST(Yxml, NamesPointIntoTheStackAcrossNesting) {
    std::vector<char> stack(64);
    YxmlState x;
    YxmlInit(&x, stack.data(), stack.size());
    std::string doc = "<outer k='v'><inner/><?pi x?></outer>";
    // Copies are kept because the parser reuses the stack that x.elem points into.
    std::vector<std::string> elems;
    for (char ch : doc) {
        int t = YxmlParse(&x, static_cast<unsigned char>(ch));
        ASSERT_GE(t, 0);
        if (t == YXML_ELEMSTART || t == YXML_ELEMEND || t == YXML_PIEND) elems.push_back(x.elem);
    }
    // After an element ends, elem names its parent: "outer" once inner closes, then an empty
    // string after the root. The fourth entry comes from the end of the processing instruction,
    // which restores the enclosing name.
    std::vector<std::string> want = {"outer", "inner", "outer", "outer", ""};
    EXPECT_EQ(elems, want);
    EXPECT_EQ(x.line, 1u);
    EXPECT_EQ(x.total, doc.size());
}

TEST(Yxml, LineCounting) {
    std::vector<char> stack(64);
    YxmlState x;
    YxmlInit(&x, stack.data(), stack.size());
    for (char ch : std::string("<a>\r\n\n\rx"))
        YxmlParse(&x, static_cast<unsigned char>(ch));
    EXPECT_EQ(x.line, 4u);
    EXPECT_EQ(x.byte, 1u);
    EXPECT_EQ(x.total, 8u);
}

}  // namespace
