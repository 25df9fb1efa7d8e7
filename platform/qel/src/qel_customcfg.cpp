// The custom UI configuration file, parsed with cJSON. The toolkit keeps the record in its
// custom-configuration slot and frees it when it shuts down.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/ftk_custom_cfg.h"
#include "qel_priv.h"
#include "syscore/termroot.h"

static_assert(sizeof(FtkCustomCfg) == FTK_CUSTOM_CFG_PATH_MAX + 4, "path field then the height");

namespace {

// The whole file in a zero-filled buffer one byte longer than the file; NULL when it cannot be
// opened or holds nothing.
char *load_file(const char *path, size_t *len) {
    FILE *f = term_fopen(path, "rb");
    if (!f) return nullptr;
    char *buf = nullptr;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
        buf = static_cast<char *>(calloc((size_t)size + 1, 1));
        if (buf && fread(buf, 1, (size_t)size, f) != (size_t)size) {
            free(buf);
            buf = nullptr;
        }
    }
    fclose(f);
    *len = buf ? (size_t)size : 0;
    return buf;
}

void free_cfg(void *cfg) { ftk_custom_cfg_destroy(static_cast<FtkCustomCfg *>(cfg)); }

// The parser recurses once per nesting level; the configuration needs two. Deeper text is refused
// before parsing, so that no file can exhaust the stack of the thread that reads it.
constexpr int kMaxDepth = 32;

// Whether the arrays and objects of text nest deeper than kMaxDepth (brackets inside strings do
// not count).
bool too_deep(const char *text, size_t len) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') i++;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int ftk_custom_cfg_parse(const char *text, size_t len, FtkCustomCfg *out) {
    memset(out, 0, sizeof *out);
    if (too_deep(text, len)) return -1;
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (!root) return -1;
    int rc = 0;
    const cJSON *kb = cJSON_GetObjectItemCaseSensitive(root, "drw_keyboard");
    if (cJSON_IsObject(kb)) {
        const cJSON *path = cJSON_GetObjectItemCaseSensitive(kb, "img_path");
        if (cJSON_IsString(path) && path->valuestring) {
            size_t n = strlen(path->valuestring);
            // A cut path would name a different file: a path that does not fit refuses the file.
            if (n >= sizeof out->img_path) rc = -1;
            else memcpy(out->img_path, path->valuestring, n + 1);
        }
        const cJSON *height = cJSON_GetObjectItemCaseSensitive(kb, "img_height");
        if (cJSON_IsNumber(height)) out->img_height = height->valueint;  // the integer part
    }
    cJSON_Delete(root);
    if (rc != 0) memset(out, 0, sizeof *out);
    return rc;
}

FtkCustomCfg *ftk_custom_cfg_create(void) {
    auto *cfg = static_cast<FtkCustomCfg *>(calloc(1, sizeof(FtkCustomCfg)));
    if (!cfg) return nullptr;
    size_t len = 0;
    char *text = load_file(FTK_CUSTOM_CFG_FILE, &len);
    int rc = text ? ftk_custom_cfg_parse(text, len, cfg) : -1;
    free(text);
    if (rc == 0) return cfg;
    printf("[ftk_custom_cfg_parse_file] load_json_file faild\n");
    printf("%s(%d): [WARNING] parse config file (%s) failed!\n", "ftk_custom_cfg_create", __LINE__,
           FTK_CUSTOM_CFG_FILE);
    fflush(stdout);
    free(cfg);
    return nullptr;
}

void ftk_custom_cfg_destroy(FtkCustomCfg *cfg) { free(cfg); }

FtkCustomCfg *ftk_default_custom_cfg_record(void) {
    return static_cast<FtkCustomCfg *>(ftk_default_custom_cfg());
}

}  // extern "C"

namespace qel {
void custom_cfg_load() { ftk_set_custom_cfg(ftk_custom_cfg_create(), free_cfg); }
}  // namespace qel
