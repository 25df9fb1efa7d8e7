// The cash register's side of the SSP1126 message: what it sends (the terminal's codec output less
// its length and header, the MAC over the same bytes) and what it reads of the terminal's messages.
#pragma once

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

namespace registerpeer {

using Fields = std::map<int, std::string>;

// A register message as it goes on the wire (MTI first, MAC last, under the terminal's "ecr_key");
// spoil flips a bit of the MAC. Empty when it does not pack.
std::vector<unsigned char> register_message(const Fields &fields, bool spoil = false);

// The fields 1 to 63 of a bare message (MTI first), when it unpacks with a good MAC.
bool fields_of(const unsigned char *bytes, size_t n, Fields *out);

// A whole terminal message (length, header, then the bare message) checked: the length equals the
// rest, the header is 60 00 00 00 00, the MTI 0300; then its fields as fields_of reads them.
// framing and mac tell which test failed.
bool terminal_message(const unsigned char *bytes, size_t n, Fields *out, bool *framing, bool *mac);

}  // namespace registerpeer
