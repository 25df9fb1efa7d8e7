// The receipt log (prntest/receiptlog.h).
#include "prntest/receiptlog.h"

#include <iconv.h>
#include <stdlib.h>

#include <deque>
#include <stdexcept>

namespace prntest {

namespace {

// Converts in one iconv call, so the buffer must hold the worst case up front: a CP1256 byte takes
// at most 3 bytes in UTF-8, and 4 per input byte plus 16 covers that. Bytes that have no
// counterpart throw instead of being dropped. The final resize cuts off the room iconv left
// unused.
std::string convert(const std::string &in, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string out(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    char *dst = out.data();
    size_t room = out.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) throw std::runtime_error(std::string("iconv ") + from + " -> " + to);
    out.resize(out.size() - room);
    return out;
}

struct Call {
    std::string name, args, result;
};

// "name(args) = result", possibly after "time pid program ".
bool parse(const std::string &line, Call *c) {
    size_t open = line.find('(');
    // The last ") = " closes the call, so arguments may themselves contain parentheses. For
    // example "10 42 pos OsPrnFeed(30) = 0" gives the name OsPrnFeed, the args "30" and the result
    // "0".
    size_t close = line.rfind(") = ");
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::string head = line.substr(0, open);
    size_t sp = head.rfind(' ');
    c->name = sp == std::string::npos ? head : head.substr(sp + 1);
    c->args = line.substr(open + 1, close - open - 1);
    c->result = line.substr(close + 4);
    return true;
}

// Two digits make one byte, so "4142" becomes "AB"; an odd last digit is ignored.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Replays the calls in order and keeps the state between them. Font calls only change the current
// style, text waits until a later call proves it complete, and FtPrn turns the collected pieces
// into one LINE entry. A mark such as "rule" or "logo" stands for the images drawn after it, which
// therefore give no IMAGE entries of their own.
class Folder {
  public:
    std::vector<std::string> out;

    void call(const Call &c) {
        const bool image = c.name == "OsPrnPutImage";
        // Ends the absorbing of images and emits a waiting rule ahead of this call's own output.
        // Open and close are excepted so that a mark still covers images drawn after the printer
        // is reopened.
        if (!image && c.name != "OsPrnClose" && c.name != "OsPrnOpen") flush_rule();
        if (c.name == "FtFontSize") size_ = c.args;
        else if (c.name == "FtFontStyle") bold_ = c.args.rfind("1", 0) == 0;
        else if (c.name == "FtFontReverse") rev_ = c.args == "1";
        else if (c.name == "FtFontAlign") align_ = c.args == "1" ? "L" : c.args == "2" ? "C" : "R";
        else if (c.name == "prn.text") text(c.args);
        else if (c.name == "FtPrn") end_line();
        else if (c.name == "prn.image") mark(c.args);
        else if (image) put_image(c.args);
        else if (c.name == "OsPrnFeed") emit("FEED " + c.args);
        else if (c.name == "OsPrnStart") {
            ++page_;
            emit("PAGE " + std::to_string(page_) + (c.result == "0" ? "" : " FAIL " + c.result));
            // Must follow emit(), which sets laid_: the PAGE entry itself is not output waiting to
            // be printed.
            laid_ = false;
        } else if (c.name == "OsPrnClose") {
            // Closing with output laid out since the last start loses it, hence DISCARD. The one
            // close that follows a logo mark is exempt and leaves laid_ as it was.
            if (laid_ && !skip_close_) out.push_back("DISCARD");
            if (!skip_close_) laid_ = false;
            skip_close_ = false;
        }
    }
    void finish() {
        flush_text();
        flush_rule();
    }

  private:
    void emit(const std::string &l) {
        out.push_back(l);
        laid_ = true;
    }
    std::string style() const { return align_ + " s" + size_ + " " + (bold_ ? "B" : "N") + (rev_ ? " rev" : ""); }
    static std::string piece(const std::string &style, const std::string &bytes) {
        return "[" + style + " \"" + to_utf8(bytes) + "\"]";
    }
    // A leading '+' continues the text before it; anything else starts a new one. The style is
    // captured here, not at the flush, because font calls may change it before the text is
    // released.
    void text(const std::string &args) {
        if (!args.empty() && args[0] == '+') {
            pending_text_ += unhex(args.substr(1));
            return;
        }
        flush_text();
        pending_text_ = unhex(args);
        pending_style_ = style();
        have_text_ = true;
    }
    // The text's segments as VqPrnStr_new prints them: split at line ends, empty ones dropped;
    // the printer ends the line between two segments.
    void flush_text() {
        if (!have_text_) return;
        have_text_ = false;
        std::vector<std::string> segs;
        std::string cur;
        for (char ch : pending_text_) {
            if (ch == '\n' || ch == '\r') {
                if (!cur.empty()) segs.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(ch);
            }
        }
        if (!cur.empty()) segs.push_back(cur);
        if (segs.empty()) return;
        line_.push_back(piece(pending_style_, segs[0]));
        // With "A\nB\n\nC" the piece A joins the current line, while B and C wait in queued_ for
        // the line ends that follow.
        for (size_t i = 1; i < segs.size(); ++i) queued_.push_back(piece(pending_style_, segs[i]));
        pending_text_.clear();
    }
    void end_line() {
        flush_text();
        std::string l = "LINE";
        for (auto &p : line_) l += " " + p;
        emit(l);
        line_.clear();
        // The next queued segment opens the new line, so for "A\nB" the first FtPrn emits A and
        // the second emits B.
        if (!queued_.empty()) {
            line_.push_back(queued_.front());
            queued_.pop_front();
        }
    }
    void mark(const std::string &args) {
        flush_text();
        size_t sp = args.find(' ');
        std::string kind = args.substr(0, sp), name = sp == std::string::npos ? "" : args.substr(sp + 1);
        absorb_ = true;
        if (kind == "rule") {
            rule_ = name;
            rule_images_ = 0;
        } else if (kind == "logo") {
            // The logo reopens the printer: what was laid out before it is dropped.
            if (laid_) out.push_back("DISCARD");
            // Set after the DISCARD check so that the logo's own close is not reported as a second
            // loss.
            skip_close_ = true;
            emit("LOGO " + name);
        } else if (kind == "qr") {
            emit("QR " + name);
        } else {
            emit("BARCODE " + name);
        }
    }
    void put_image(const std::string &args) {
        if (absorb_) {
            // Only a rule counts its images; those of the other marks vanish without trace.
            if (!rule_.empty()) ++rule_images_;
            return;
        }
        // "rows=R, bytes=B, indent=I"
        std::string rows, bytes;
        size_t r = args.find("rows="), b = args.find("bytes=");
        // The 5 skips "rows=". Without a comma after the value the length wraps to a huge number
        // and substr takes the rest. "rows=24, bytes=48, indent=0" gives "IMAGE 48x24", bytes
        // first.
        if (r != std::string::npos) rows = args.substr(r + 5, args.find(',', r) - r - 5);
        if (b != std::string::npos) bytes = args.substr(b + 6, args.find(',', b) - b - 6);
        emit("IMAGE " + bytes + "x" + rows);
    }
    void flush_rule() {
        // Emitted late because the image count is known only once the drawing has ended.
        if (!rule_.empty()) emit("RULE " + rule_ + " x" + std::to_string(rule_images_));
        rule_.clear();
        absorb_ = false;
    }

    std::string size_ = "?", align_ = "?";
    bool bold_ = false, rev_ = false;
    std::vector<std::string> line_;
    std::deque<std::string> queued_;
    std::string pending_text_, pending_style_;
    bool have_text_ = false;
    bool absorb_ = false;
    std::string rule_;
    int rule_images_ = 0;
    int page_ = 0;
    bool laid_ = false;
    bool skip_close_ = false;
};

}  // namespace

std::string to_cp1256(const std::string &utf8) { return convert(utf8, "CP1256", "UTF-8"); }
std::string to_utf8(const std::string &cp1256) { return convert(cp1256, "UTF-8", "CP1256"); }

// Lines that are not calls are skipped. The closing finish() is needed for a rule at the very end,
// which no later call would emit.
std::vector<std::string> fold(const std::vector<std::string> &calls) {
    Folder f;
    for (auto &line : calls) {
        Call c;
        if (parse(line, &c)) f.call(c);
    }
    f.finish();
    return f.out;
}

std::string join(const std::vector<std::string> &lines) {
    std::string s;
    for (auto &l : lines) s += l + "\n";
    return s;
}

}  // namespace prntest
