// Decoder of the catalogue's data files, field by field, for the posdat tool and for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace posdat {

// Decodes the contents of the data file called `name` (its base name, "F2.DAT") into text.
// Secret fields (keys, passwords, Wi-Fi keys) are shown as "<secret, n bytes>" unless
// `secrets` is set. Returns false (and a one-line note in out) for a name it does not know.
bool decode(const std::string &name, const uint8_t *data, size_t size, bool secrets,
            std::string &out);

// The file names the decoder knows, in catalogue order.
const std::vector<std::string> &known_files();

}  // namespace posdat
