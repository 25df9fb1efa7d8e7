// Any bytes as a flash image header and its version texts: the first 64 bytes are the header,
// the rest is "<running version>\n<file name>[\n<partition>]". The running version is written to
// "/startup/sys_version" of a private terminal root.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "installer/flash.h"
#include "installer/image.h"
#include "syscore/termroot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string root;
    if (root.empty()) {
        const char *base = getenv("TMPDIR");
        root = std::string(base && *base ? base : "/tmp") + "/imghdrfuzz." + std::to_string(getpid());
        std::filesystem::create_directories(root + "/startup");
        setenv("TERMINAL_ROOT", root.c_str(), 1);
        term_root_reload();
    }
    ImageHeader h;
    int r = load_image_header(data, size, &h);
    if (size < IMAGE_HEADER_SIZE) {
        if (r != -1) abort();
        return 0;
    }
    if (r == 0 && h.name[IMAGE_NAME_SIZE - 1] != 0) abort();
    std::string rest(reinterpret_cast<const char *>(data) + IMAGE_HEADER_SIZE, size - IMAGE_HEADER_SIZE);
    std::string running = rest.substr(0, rest.find('\n'));
    std::string file = rest.size() > running.size() ? rest.substr(running.size() + 1) : "";
    std::string partition = "ramdisk";
    size_t nl = file.find('\n');
    if (nl != std::string::npos) {
        partition = file.substr(nl + 1);
        file.resize(nl);
    }
    if (file.size() > 255 || file.find('\0') != std::string::npos) return 0;  // a file name
    FILE *f = fopen((root + "/startup/sys_version").c_str(), "wb");
    if (!f) abort();
    fwrite(running.data(), 1, running.size(), f);
    fclose(f);
    char name[IMAGE_NAME_SIZE];
    memcpy(name, data + 32, IMAGE_NAME_SIZE - 1);
    name[IMAGE_NAME_SIZE - 1] = 0;
    int v = check_image_version(partition.c_str(), file.c_str(), r == 0 ? h.name : name);
    if (v != 0 && v != 8 && v != -1018) abort();
    return 0;
}
