// The receipt log: the call-log records of a print run folded into one line per print line,
// rule, logo, image, barcode, feed and page, with the texts in UTF-8.
//
//   LINE [R s20 B "label"] [L s20 B "value"]   a print line: its pieces, each with its alignment
//                                               (L, C, R), size, weight (B bold, N regular), "rev"
//                                               when reversed, and its text
//   LINE                                        a line ended with nothing drawn
//   RULE solid x3 | RULE dash x3                a rule and the images it placed
//   LOGO national-network                       a logo by name (header, tax, quillet, footer, ...)
//   BARCODE 00000001500000123412221030          a barcode with its digits
//   IMAGE 48x1                                  any other image: bytes of its first row x rows
//   FEED 5                                      a paper feed (dot rows)
//   PAGE 1                                      a page printed (PAGE 2 FAIL -3702 when it failed)
//   DISCARD                                     a laid-out page dropped by reopening the printer
//
// The texts come from the engine's "prn.text" records (Windows-1256 in hex) and are turned into
// UTF-8 with iconv (CP1256).
#pragma once

#include <string>
#include <vector>

namespace prntest {

// Call-log records, either "name(args) = result" or whole log lines with their time, pid and
// program in front.
std::vector<std::string> fold(const std::vector<std::string> &calls);
std::string join(const std::vector<std::string> &lines);

// iconv conversions between UTF-8 and Windows-1256.
std::string to_cp1256(const std::string &utf8);
std::string to_utf8(const std::string &cp1256);

}  // namespace prntest
