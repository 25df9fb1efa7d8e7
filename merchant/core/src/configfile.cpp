// Signed provisioning files: MAC check, the two parse passes of the provider configuration, the
// logo extraction and the crash-safe saves.
#include "core/configfile.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqfile.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "mcore/services.h"

// Turns MAC-protected provisioning files into the provider settings, supervisor PIN steps and logo
// kept on the terminal. ConfigFile_getConfig drives the configuration: it loads the current
// values, checks the MAC, parses the XML twice, saves the result and only then removes the signed
// file. The first pass counts the stp elements so that the step table can be allocated, and the
// second fills in values. The XML callbacks have no context argument, so both passes and the save
// share these globals; parses must therefore not overlap. Logo files take a separate path that
// decodes hex text into bytes.
PspConfigData gs_sConfigData;
uint32_t gs_uiSupPinCalStepCount;
uint32_t gs_uiSupPinCalStepCounter;
SupPinStep *gs_uiSupPinCalPara;

namespace {

// Attribute mode of the second pass: on between an attribute and the end of the attributes.
bool gs_attributeMode = false;

// Differences are gathered over all n bytes without an early exit, so the running time does not
// tell where the first mismatch lies.
bool ct_equal(const unsigned char *a, const unsigned char *b, int n) {
    unsigned char d = 0;
    for (int i = 0; i < n; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// Reads a whole file of at most SIGNED_FILE_MAX bytes; false when missing, too big or short.
bool read_whole(const char *path, std::string *out) {
    if (Vqfexist(path) != 0) return false;
    uint32_t size = VqGetfilesize(path);
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > static_cast<uint32_t>(SIGNED_FILE_MAX)) return false;
    int fd = Vqopen(path, VQ_MODE_RW);
    if (fd < 0) return false;
    out->assign(size, '\0');
    // An empty file skips the read and counts as success with an empty string; mac_ok then refuses
    // it for being under 8 bytes.
    int n = size ? Vqread(fd, out->data(), size) : 0;
    Vqclose(fd);
    return n == static_cast<int>(size);
}

// The MAC check of a payload followed by its MAC.
bool mac_ok(const std::string &file) {
    if (file.size() < 8) return false;
    size_t n = file.size() - 8;
    // Rounds up to whole 8-byte blocks, and the zero-filled buffer supplies the padding: 13
    // payload bytes become 16 with three zeros, while 16 stay 16.
    size_t padded = (n + 7) / 8 * 8;
    std::string buf(padded, '\0');
    memcpy(buf.data(), file.data(), n);
    unsigned char key[24], mac[8];
    AppKeys_Get(AK_CONFIG_FILE, key);
    CalcMac(reinterpret_cast<const unsigned char *>(buf.data()), key, mac, static_cast<int>(padded), 8);
    // The key copy on the stack is wiped as soon as the MAC is computed, before any return.
    des_wipe(key, sizeof key);
    return ct_equal(mac, reinterpret_cast<const unsigned char *>(file.data()) + n, 8);
}

// Copies a text into its area, cut so that the terminating NUL fits.
void put_text(char *area, size_t size, const char *value) {
    // At most size - 1 characters are kept, so a 16-byte area holds 15 and the NUL. Size must be
    // at least 1. The area is cleared before the copy, which removes the tail of a longer earlier
    // text but also means value must not point into area.
    size_t n = strnlen(value, size - 1);
    memset(area, 0, size);
    memcpy(area, value, n);
}

// Only the exact one-letter texts T and t switch a flag on; "true" or "1" gives 0.
uint8_t flag_of(const char *value) {
    return (strcmp(value, "T") == 0 || strcmp(value, "t") == 0) ? 1 : 0;
}

// Decimal attribute, low 8 bits (digits up to the first other character).
uint8_t number_of(const char *value) {
    unsigned v = 0;
    // Masking at every step gives the same result as masking at the end and keeps v from
    // overflowing: "300" runs 3, 30, then 300 & 255 = 44. A text with no leading digit gives 0.
    for (; *value >= '0' && *value <= '9'; ++value) v = (v * 10 + static_cast<unsigned>(*value - '0')) & 0xFFu;
    return static_cast<uint8_t>(v);
}

// Writes one attribute into the working configuration or the current step. Unknown elements and
// attributes are ignored, and a field whose attribute never appears keeps the value it had before
// the parse.
void store_attribute(const char *element, const char *attr, const char *value) {
    PspConfigData &c = gs_sConfigData;
    if (strcmp(element, "customer_info") == 0) {
        if (strcmp(attr, "id") == 0) put_text(c.customerId, sizeof c.customerId, value);
    } else if (strcmp(element, "contact_info") == 0) {
        if (strcmp(attr, "psp_name_En") == 0) {
            put_text(c.pspNameEn, sizeof c.pspNameEn, value);
        } else if (strcmp(attr, "psp_name_Fa") == 0) {
            // UTF-8 to Windows-1256: never longer than the input.
            size_t len = strlen(value);
            // The extra zero byte keeps the converted text terminated even when it is as long as
            // the input, which put_text needs to find its end.
            std::string cp(len + 1, '\0');
            ConvertCodePage(reinterpret_cast<const unsigned char *>(value), static_cast<int>(len),
                            reinterpret_cast<unsigned char *>(cp.data()), 1);
            put_text(c.pspNameFa, sizeof c.pspNameFa, cp.c_str());
        } else if (strcmp(attr, "psp_tel") == 0) {
            put_text(c.pspTel, sizeof c.pspTel, value);
        } else if (strcmp(attr, "one_line_footer_En") == 0) {
            c.oneLineFooterEn = flag_of(value);
        } else if (strcmp(attr, "one_line_footer_Fa") == 0) {
            c.oneLineFooterFa = flag_of(value);
        } else if (strcmp(attr, "psp_Logo") == 0) {
            c.pspLogo = flag_of(value);
        }
    } else if (strcmp(element, "stp") == 0) {
        // Drops step attributes when there is no table or the index has reached its end, so a
        // write cannot land outside the allocation.
        if (!gs_uiSupPinCalPara || gs_uiSupPinCalStepCounter >= gs_uiSupPinCalStepCount) return;
        SupPinStep &s = gs_uiSupPinCalPara[gs_uiSupPinCalStepCounter];
        if (strcmp(attr, "stp_op") == 0) {
            s.op = number_of(value);
        } else if (strcmp(attr, "st_opr_1_id") == 0) {
            s.opr1Id = number_of(value);
        } else if (strcmp(attr, "st_opr_1_para") == 0) {
            put_text(s.opr1Para, sizeof s.opr1Para, value);
        } else if (strcmp(attr, "st_opr_2_id") == 0) {
            s.opr2Id = number_of(value);
        } else if (strcmp(attr, "st_opr_2_para") == 0) {
            put_text(s.opr2Para, sizeof s.opr2Para, value);
        }
    }
}

// Vqfexist reports a present file as 0, so the sense is turned round here for use in conditions.
bool file_exists(const char *name) {
    return Vqfexist(name) == 0;
}

// Reads at most cap bytes of a file; the count read, or -1.
int read_head(const char *name, void *buf, uint32_t cap) {
    int fd = Vqopen(name, VQ_MODE_RW);
    if (fd < 0) return -1;
    uint32_t size = VqGetfilesize(name);
    uint32_t want = size < cap ? size : cap;
    int n = want ? Vqread(fd, buf, want) : 0;
    Vqclose(fd);
    // A file shorter than cap is still a success, and the rest of buf keeps its old content. Only
    // a read that returns fewer bytes than wanted gives -1.
    return n == static_cast<int>(want) ? n : -1;
}

int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // like BIN: anything else counts as 0
}

}  // namespace

extern "C" {

// Unlike strstr, an empty pattern finds nothing and null arguments are accepted.
const char *utlMYstrstr(const char *text, const char *pattern) {
    if (!text || !pattern || !*pattern) return nullptr;
    size_t plen = strlen(pattern);
    // Hops between occurrences of the first pattern character. Resuming at p + 1 lets "0x" be
    // found in "00x1F", where the first zero fails and the second matches.
    for (const char *p = strchr(text, pattern[0]); p; p = strchr(p + 1, pattern[0]))
        if (strncmp(p, pattern, plen) == 0) return p;
    return nullptr;
}

// Both results are nonzero, so callers must compare with 1 and not test for truth: 255 stands for
// an unreadable file as well as a wrong MAC.
int ConfigFile_IsValidFile(const char *path) {
    std::string file;
    if (!path || !read_whole(path, &file) || !mac_ok(file)) return 255;
    return 1;
}

int ConfigFile_checkExistence(void) {
    return file_exists(CONFIG_SIGNED_FILE) ? 1 : 0;
}

uint32_t ConfigFile_getSize(void) {
    return file_exists(CONFIG_SIGNED_FILE) ? VqGetfilesize(CONFIG_SIGNED_FILE) : 0;
}

// The caller must provide the file size plus one byte for the NUL; ConfigFile_getSize gives the
// size. The MAC is not checked, and its bytes are copied along with the payload.
int ConfigFile_getDataBuffer(char *dest) {
    std::string file;
    if (!dest || !read_whole(CONFIG_SIGNED_FILE, &file)) return 0;
    memcpy(dest, file.data(), file.size());
    dest[file.size()] = '\0';
    return 1;
}

// Clearing the whole record first leaves the logo and footer flags at 0, since only texts are set
// afterwards.
void ConfigFile_SetDefaultValues(PspConfigData *cfg) {
    if (!cfg) return;
    memset(cfg, 0, sizeof *cfg);
    put_text(cfg->customerId, sizeof cfg->customerId, "581672041");
    put_text(cfg->pspNameEn, sizeof cfg->pspNameEn, "Tolva Electronic Payment");
    static const char kFa[] = "پرداخت الکترونيک تولوا";
    // As large as the UTF-8 literal with its NUL and zeroed, so the converted name stays
    // terminated.
    unsigned char cp[sizeof kFa] = {0};
    ConvertCodePage(reinterpret_cast<const unsigned char *>(kFa), static_cast<int>(strlen(kFa)), cp, 1);
    put_text(cfg->pspNameFa, sizeof cfg->pspNameFa, reinterpret_cast<const char *>(cp));
    put_text(cfg->pspTel, sizeof cfg->pspTel, EMCTXT_DEFAULT);
}

int ConfigFile_getSavedData(PspConfigData *cfg) {
    if (!cfg || !file_exists(PSP_CONFIG_FILE)) return 0;
    return read_head(PSP_CONFIG_FILE, cfg, sizeof *cfg) >= 0 ? 1 : 0;
}

// Builds the values in layers: defaults, then the saved record, then the telephone from the
// terminal configuration, which wins when it is not empty. A file that exists but cannot be read
// makes the call fail instead of falling back to defaults.
int ConfigFile_getCurrentData(PspConfigData *cfg) {
    if (!cfg) return 0;
    ConfigFile_SetDefaultValues(cfg);
    if (file_exists(PSP_CONFIG_FILE) && !ConfigFile_getSavedData(cfg)) return 0;
    if (file_exists(FN_TERMCONFIG)) {
        TerminalConfig tc;
        if (!fileMng_ReadTerminalConfig(&tc)) return 0;
        const char *tel = reinterpret_cast<const char *>(&tc) + 638;
        if (tel[0]) {
            // One byte more than the 16 copied, so the text ends even if the stored field fills
            // all its bytes.
            char t[17] = {0};
            memcpy(t, tel, 16);
            put_text(cfg->pspTel, sizeof cfg->pspTel, t);
        }
    }
    return 1;
}

// Saves the provider record, the telephone in the terminal configuration and the step table, in
// that order. Each replacement stands alone, so a 0 result can leave earlier ones already written;
// ConfigFile_getConfig then keeps the signed file and a later call can repeat the work.
int ConfigFile_saveProcessedData(const PspConfigData *cfg) {
    if (!cfg) return 0;
    if (VqReplaceFile(PSP_CONFIG_FILE, cfg, sizeof *cfg) != 0) return 0;
    if (file_exists(FN_TERMCONFIG)) {
        // The record is read afresh because the update writes it whole, and all fields except the
        // telephone must keep their stored values.
        if (!fileMng_ReadTerminalConfig(_TermConfig)) return 0;
        // Changed in a copy: the write replaces the record in memory, a failed one leaves it.
        TerminalConfig next = *_TermConfig;
        char *tel = reinterpret_cast<char *>(&next) + 638;
        // An empty telephone leaves the stored one unchanged.
        if (cfg->pspTel[0]) put_text(tel, 16, cfg->pspTel);
        if (!fileMng_UpdateTerminalConfig(&next)) return 0;
        // The text in memory follows only after the write has succeeded, so it does not run ahead
        // of the file.
        put_text(EMCTXT, sizeof EMCTXT, tel);
    }
    // The table comes from the globals, not from cfg, so the caller must set pointer and count
    // first. With no table, an existing step file is removed, so steps from an earlier
    // configuration do not live on.
    if (gs_uiSupPinCalStepCount > 0 && gs_uiSupPinCalPara) {
        if (VqReplaceFile(SUPPIN_STEP_FILE, gs_uiSupPinCalPara, gs_uiSupPinCalStepCount * sizeof(SupPinStep)) != 0)
            return 0;
    } else if (file_exists(SUPPIN_STEP_FILE) && Vqremove(SUPPIN_STEP_FILE) != 0) {
        return 0;
    }
    return 1;
}

// The file is a bare array of SupPinStep with no header, so the count comes from its size and an
// incomplete record at the end is not counted. Without a file, *count stays untouched.
int ConfigFile_getSupervisorPinStepCount(uint32_t *count) {
    if (!count || !file_exists(SUPPIN_STEP_FILE)) return 0;
    *count = VqGetfilesize(SUPPIN_STEP_FILE) / sizeof(SupPinStep);
    return 1;
}

// The table must have room for the number of steps that ConfigFile_getSupervisorPinStepCount
// reports, so ask for that first.
int ConfigFile_getSupervisorPinConfig(SupPinStep *table) {
    uint32_t count = 0;
    if (!table || !ConfigFile_getSupervisorPinStepCount(&count)) return 0;
    uint32_t want = count * static_cast<uint32_t>(sizeof(SupPinStep));
    return read_head(SUPPIN_STEP_FILE, table, want) == static_cast<int>(want) ? 1 : 0;
}

// First-pass handler. It returns itself because the parser takes the handler for nested elements
// from this result.
void *ConfigFile_GetSupPinCalculationStepCount(SimpleXmlParser, int event, const char *name, const char *,
                                               const char *) {
    if (event == SIMPLE_XML_EVENT_END_TAG && strcmp(name, "stp") == 0) ++gs_uiSupPinCalStepCount;
    return reinterpret_cast<void *>(&ConfigFile_GetSupPinCalculationStepCount);
}

void *ConfigFile_GetElementValue(SimpleXmlParser, int event, const char *name, const char *attr, const char *value) {
    switch (event) {
        case SIMPLE_XML_EVENT_ATTRIBUTE:
            gs_attributeMode = true;
            if (attr && value) store_attribute(name, attr, value);
            break;
        case SIMPLE_XML_EVENT_FINISH_ATTRIBUTES:
            gs_attributeMode = false;
            break;
        case SIMPLE_XML_EVENT_END_TAG:
            // The index advances at the end tag, after all attributes of the step have arrived.
            // The first pass counts the same event, so the count and the indexes agree.
            if (strcmp(name, "stp") == 0) ++gs_uiSupPinCalStepCounter;
            break;
        default:
            break;
    }
    return reinterpret_cast<void *>(&ConfigFile_GetElementValue);
}

// On success the caller owns *steps and must free it; it is null with a count of 0 when the
// document has no steps. On failure no table is handed out, but *cfg may already hold values read
// before the second pass stopped.
int ConfigFile_ParseDocument(const char *data, long length, PspConfigData *cfg, SupPinStep **steps,
                             uint32_t *count) {
    if (!data || !cfg || !steps || !count) return 0;
    *steps = nullptr;
    *count = 0;
    SimpleXmlParser p = simpleXmlCreateParser(data, length);
    if (!p) return 0;
    gs_uiSupPinCalStepCount = 0;
    int r = simpleXmlParse(p, reinterpret_cast<SimpleXmlTagHandler>(&ConfigFile_GetSupPinCalculationStepCount));
    SupPinStep *table = nullptr;
    if (r == 0 && gs_uiSupPinCalStepCount > 0) {
        table = static_cast<SupPinStep *>(calloc(gs_uiSupPinCalStepCount, sizeof(SupPinStep)));
        if (!table) r = SIMPLE_XML_OUT_OF_MEMORY;
    }
    if (r == 0) {
        // The second pass starts from the caller's values, so attributes absent from the document
        // keep them.
        gs_sConfigData = *cfg;
        gs_uiSupPinCalPara = table;
        gs_uiSupPinCalStepCounter = 0;
        gs_attributeMode = false;
        // The first pass has consumed the input, so the parser is set back to the start of the
        // same data.
        simpleXmlInitializeParser(p, data, length);
        r = simpleXmlParse(p, reinterpret_cast<SimpleXmlTagHandler>(&ConfigFile_GetElementValue));
        *cfg = gs_sConfigData;
        // The table now passes to the caller or is freed below, so the global must not go on
        // pointing at it.
        gs_uiSupPinCalPara = nullptr;
    }
    simpleXmlDestroyParser(p);
    if (r != 0) {
        free(table);
        return 0;
    }
    *steps = table;
    *count = table ? gs_uiSupPinCalStepCount : 0;
    return 1;
}

// Without a signed file this succeeds and leaves gs_sConfigData all zero. Any failure returns 0
// with the signed file still in place.
int ConfigFile_getConfig(void) {
    memset(&gs_sConfigData, 0, sizeof gs_sConfigData);
    if (!ConfigFile_checkExistence()) return 1;
    PspConfigData cfg;
    if (!ConfigFile_getCurrentData(&cfg)) return 0;
    std::string file;
    if (!read_whole(CONFIG_SIGNED_FILE, &file) || !mac_ok(file)) return 0;
    // The parser stops at the end of the document element; the MAC bytes stay unread.
    SupPinStep *steps = nullptr;
    uint32_t count = 0;
    if (!ConfigFile_ParseDocument(file.c_str(), static_cast<long>(file.size()), &cfg, &steps, &count)) return 0;
    // ConfigFile_saveProcessedData reads the step pointer and count from these globals, so they
    // are set before the call and the pointer is cleared before the table is freed.
    gs_sConfigData = cfg;
    gs_uiSupPinCalPara = steps;
    gs_uiSupPinCalStepCount = count;
    int saved = ConfigFile_saveProcessedData(&cfg);
    gs_uiSupPinCalPara = nullptr;
    free(steps);
    if (!saved) return 0;
    // Removed last: a stop before this point leaves the signed file to be processed again, with
    // the same values.
    Vqremove(CONFIG_SIGNED_FILE);
    return 1;
}

// Returns the number of "0x" marks found, even beyond cap, so a call with a null out measures the
// size for a second call that fills the buffer.
long ConfigFile_ExtractLogo(const char *payload, long length, unsigned char *out, long cap) {
    if (!payload || length <= 0) return 0;
    // The text ends at its first NUL byte or at the end of the payload (the MAC is not text).
    std::string text(payload, strnlen(payload, static_cast<size_t>(length)));
    long n = 0;
    size_t at = 0;
    for (;;) {
        const char *hit = utlMYstrstr(text.c_str() + at, "0x");
        if (!hit) break;
        size_t pos = static_cast<size_t>(hit - text.c_str());
        // Digits cut off by the end of the text count as 0: a final "0xA" gives 10 * 16 + 0 = 160,
        // and "0x1F" gives 31.
        char hi = pos + 2 < text.size() ? text[pos + 2] : '0';
        char lo = pos + 3 < text.size() ? text[pos + 3] : '0';
        if (out && n < cap) out[n] = static_cast<unsigned char>(hex_nibble(hi) * 16 + hex_nibble(lo));
        ++n;
        at = pos + 4;
        // Stops before the next search would start past the end of the text.
        if (at >= text.size()) break;
    }
    return n;
}

int ConfigFile_ProcessLogoFile(const char *signedPath, const char *outName) {
    std::string file;
    if (!signedPath || !outName || !read_whole(signedPath, &file) || !mac_ok(file)) return 0;
    // mac_ok has established at least 8 bytes, so this cannot go negative.
    long len = static_cast<long>(file.size()) - 8;
    long n = ConfigFile_ExtractLogo(file.data(), len, nullptr, 0);
    std::string bytes(static_cast<size_t>(n), '\0');
    ConfigFile_ExtractLogo(file.data(), len, reinterpret_cast<unsigned char *>(bytes.data()), n);
    if (VqReplaceFile(outName, bytes.data(), static_cast<uint32_t>(n)) != 0) return 0;
    // The signed file goes only after the logo is stored, so a failed save can be repeated.
    Vqremove(signedPath);
    return 1;
}

// An empty file returns 0 just like an absent one, so 1 means there are bytes to load.
int ConfigFile_GetLogoBufferSize(const char *name, uint32_t *size) {
    if (!size) return 0;
    *size = 0;
    if (!name || !file_exists(name)) return 0;
    *size = VqGetfilesize(name);
    return *size > 0 ? 1 : 0;
}

// The destination must hold the size given by ConfigFile_GetLogoBufferSize.
int ConfigFile_GetLogoBuffer(const char *name, unsigned char *dest) {
    uint32_t size = 0;
    if (!dest || !ConfigFile_GetLogoBufferSize(name, &size)) return 0;
    return read_head(name, dest, size) == static_cast<int>(size) ? 1 : 0;
}

}  // extern "C"
