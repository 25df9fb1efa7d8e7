// Boot loaders ("boot"): the kinds A, B and i.MX, their own signatures (HMAC and RSA, or CMS
// signed attributes and RSA, with the verification material built into the program), the verify
// header that versions them, the rules against the installed boot loader and the write into the
// "boot" partition.
//
// The new image is read once: the check, the rules and the write all use those bytes. Every
// offset taken from an image is bounded by the image before it is used.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_keys.h"
#include "installer/flash.h"
#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "korva.h"
#include "syscore/mtd.h"
#include "syscore/termroot.h"

namespace {

// These three constants are subtracted from a word stored in the image to give the verify header's
// file offset. For kind A a stored word of 0x0018A7F8 gives offset 0x1000. A stored word below the
// constant wraps to a huge unsigned offset, which header_at refuses.
const uint32_t kHeaderOffsetA = 0x001897F8u;
const uint32_t kHeaderOffsetB = 0x0200A75Cu;
const uint32_t kHeaderOffsetImx = 0x86FFF400u;
const char kTagOpen[] = "<full.version.string>";
const char kTagClose[] = "</full.version.string>";
const int kImxBlocks = 7;  // erase blocks of each i.MX copy

// Each byte is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more never
// reaches the sign bit of an int.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

enum Magic { MAGIC_NONE, MAGIC_A, MAGIC_B, MAGIC_IMX };

// The first four bytes alone choose the kind, and with it the check and header layout used later.
// Input shorter than four bytes gives MAGIC_NONE and is not read.
Magic magic_of(const uint8_t *p, size_t n) {
    if (n < 4) return MAGIC_NONE;
    if (p[0] == 0x08 && p[1] == 0 && p[2] == 0 && p[3] == 0) return MAGIC_A;
    if (p[0] == 0xA5 && p[1] == 0xA5 && p[2] == 0xA5 && p[3] == 0xA5) return MAGIC_B;
    if (p[0] == 0xD1 && p[1] == 0x00 && p[2] == 0x20 && (p[3] == 0x40 || p[3] == 0x41))
        return MAGIC_IMX;
    return MAGIC_NONE;
}

// MAGIC_NONE gets the A/B limit too, so an unrecognised image still has a size bound before
// parsing rejects it.
size_t max_size(Magic m) { return m == MAGIC_IMX ? BOOT_MAX_IMX : BOOT_MAX_AB; }

// The embedded public key's raw operation: the 256-byte block to the power e modulo n.
bool rsa_raw(const uint8_t *sig, uint8_t out[256]) {
    // The modulus and exponent are parsed on the first call and kept for the life of the process.
    // A failed parse leaves n null, so the next call tries again.
    static BIGNUM *n = nullptr, *e = nullptr;
    if (!n) {
        BIO *bio = BIO_new_mem_buf(kBootRsaPublicPem, static_cast<int>(sizeof kBootRsaPublicPem));
        EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        BIGNUM *kn = nullptr, *ke = nullptr;
        // EVP_PKEY_get_bn_param allocates each number for the caller, so both outlive the key
        // freed below. The modulus must be exactly 256 bytes to match the fixed block sizes used
        // here.
        bool ok = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &kn) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &ke) == 1 &&
                  BN_num_bytes(kn) == 256;
        EVP_PKEY_free(key);
        if (!ok) {
            BN_free(kn);
            BN_free(ke);
            return false;
        }
        n = kn;
        e = ke;
    }
    BIGNUM *s = BN_bin2bn(sig, 256, nullptr), *m = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    // The padded conversion keeps leading zeros, so the result always fills 256 bytes and its tail
    // stays at fixed positions. A 255-byte number, for example, gets one zero byte in front.
    bool ok = s && m && ctx && BN_mod_exp(m, s, e, n, ctx) == 1 && BN_bn2binpad(m, out, 256) == 256;
    BN_CTX_free(ctx);
    BN_free(s);
    BN_free(m);
    return ok;
}

bool hmac_sha256(const uint8_t *data, size_t n, uint8_t mac[32]) {
    unsigned int len = 0;
    return HMAC(EVP_sha256(), kBootHmacKey, static_cast<int>(sizeof kBootHmacKey), data, n, mac,
                &len) != nullptr &&
           len == 32;
}

// Whether the RSA block decrypts to a result ending with digest.
bool signature_ends_with(const uint8_t *sig, const uint8_t *digest, size_t digest_len) {
    uint8_t dec[256];
    return rsa_raw(sig, dec) && memcmp(dec + 256 - digest_len, digest, digest_len) == 0;
}

// The HMAC covers byte 56 up to the last 256 bytes, which are the RSA block, and the SHA-1 of that
// HMAC is what the block must end with. For 1,000 bytes, the HMAC takes 688 bytes (56 to 743) and
// the block starts at 744. The minimum of 313 is 56 + 256 + 1, leaving at least one byte to
// authenticate.
int check_a(const uint8_t *img, size_t len) {
    if (len < 313 || len > BOOT_MAX_AB) return -124;
    uint8_t mac[32], d[SHA_DIGEST_LENGTH];
    if (!hmac_sha256(img + 56, len - 256 - 56, mac)) return -1;
    SHA1(mac, sizeof mac, d);
    return signature_ends_with(img + len - 256, d, sizeof d) ? 0 : -130;
}

int check_b(const uint8_t *img, size_t len) {
    if (len < 8 || len > BOOT_MAX_AB) return -124;
    // Kind B states its own signed length at byte 4, so the RSA block is found from n and not from
    // the file's end. With n = 1,000 the HMAC takes 728 bytes from 16 to 743 and the block is 744
    // to 999. Requiring n above 272 (16 + 256) keeps the HMAC length from reaching zero or
    // wrapping.
    uint32_t n = le32(img + 4);
    if (n <= 272 || n > len) return -124;
    uint8_t mac[32], d[SHA256_DIGEST_LENGTH];
    if (!hmac_sha256(img + 16, n - 256 - 16, mac)) return -1;
    SHA256(mac, sizeof mac, d);
    return signature_ends_with(img + n - 256, d, sizeof d) ? 0 : -130;
}

int check_imx(const uint8_t *img, size_t len) {
    if (len < 28 || len > BOOT_MAX_IMX) return -124;
    // The signed length is the difference of two stored words, taken modulo 2^32. Whatever a wrap
    // produces, the next test keeps it inside the image before anything is hashed.
    uint32_t a = le32(img + 24) - le32(img + 20);
    if (a <= 32 || a > len) return -124;
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(img, a, d);
    size_t pos = a;
    // Four records lie between the signed bytes and the signature record. Each holds a big-endian
    // length at its byte 1 and is padded to a multiple of four, so a length of 530 advances pos by
    // 532.
    for (int i = 0; i < 4; ++i) {
        // pos never passes len, since a and each rec were bounded first, so this subtraction
        // cannot wrap. Four bytes must remain before the length field is read.
        if (len - pos < 4) return -124;
        size_t rec = be16(img + pos + 1);
        rec = (rec + 3) & ~static_cast<size_t>(3);
        if (rec > len - pos) return -124;
        pos += rec;
    }
    if (len - pos < 4) return -124;
    // The fifth record supplies both the attribute block, from its first 256 bytes, and the RSA
    // block, from its last 256. Its length is used unrounded because the RSA block is located from
    // the record's exact end.
    size_t rec = be16(img + pos + 1);
    if (rec < 256 || rec > len - pos) return -124;
    uint8_t block[256];
    memcpy(block, img + pos, sizeof block);
    // The digest just computed replaces the stored one in a local copy, so the signature only
    // matches if the image bytes do. The hashed range, 107 bytes from 130, ends at 237, exactly
    // where the digest ends (205 + 32).
    memcpy(block + 205, d, sizeof d);
    // CMS signs the attributes under the SET OF tag 0x31, although they are stored under a context
    // tag, so the tag must be swapped before hashing.
    block[130] = 0x31;
    uint8_t h[SHA256_DIGEST_LENGTH];
    SHA256(block + 130, 107, h);
    return signature_ends_with(img + pos + rec - 256, h, sizeof h) ? 0 : -130;
}

// A verify header at off (0 when none is found there).
bool header_at(const uint8_t *img, size_t len, uint32_t off, BootHeader *h) {
    // Testing off against len first keeps len - off from wrapping. Offset zero and offsets that
    // are not multiples of four are refused, and h stays untouched on every failure.
    if (off == 0 || off % 4 != 0 || off > len || len - off < sizeof(BootVerifyHeader)) return false;
    BootVerifyHeader raw;
    memcpy(&raw, img + off, sizeof raw);
    if (memcmp(raw.magic, "/VeRiFyH", 8) != 0) return false;
    h->version = le32(raw.version);
    h->mask = static_cast<uint16_t>(raw.mask[0] | raw.mask[1] << 8);
    memcpy(h->chip, raw.chip, sizeof raw.chip);
    // The terminator lets callers use strcmp even when the stored name fills its field without a
    // NUL.
    h->chip[16] = 0;
    return true;
}

// Fallback for kind A images without a verify header. Only the first opening tag is tried, and
// exactly eight hex digits must stand between the tags: "0102030a" gives version 0x0102030A. A
// zero version counts as not found.
bool version_tag(const uint8_t *img, size_t len, BootHeader *h) {
    const size_t open = sizeof kTagOpen - 1, close = sizeof kTagClose - 1;
    const void *at = memmem(img, len, kTagOpen, open);
    if (!at) return false;
    size_t pos = static_cast<size_t>(static_cast<const uint8_t *>(at) - img) + open;
    if (len - pos < 8 + close || memcmp(img + pos + 8, kTagClose, close) != 0) return false;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        int c = img[pos + static_cast<size_t>(i)];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return false;
        v = v << 4 | static_cast<uint32_t>(digit);
    }
    if (v == 0) return false;
    // Only the version is known from a tag, so the mask stays 0 and the chip name empty. The
    // compatibility rules therefore see such a loader as having an unknown chip.
    memset(h, 0, sizeof *h);
    h->version = v;
    return true;
}

// Whole names are compared, so "BCM58302" does not pass as "BCM5830"; neither it nor "IMX6UL" is
// in this list.
bool known_chip(const char *chip) {
    return !strcmp(chip, "BCM5892") || !strcmp(chip, "BCM5893") || !strcmp(chip, "BCM5830");
}

// Reads len bytes from offset (a block boundary) of the partition: false on failure.
bool read_flash(const MtdPartition *p, off_t offset, uint8_t *buf, size_t len) {
    MtdReadContext *rc = mtd_read_partition(p);
    if (!rc) {
        fprintf(stderr, "mtd_read_partition: %s\n", strerror(errno));
        return false;
    }
    // A short read counts as failure, so callers never parse a partly filled buffer. The context
    // is closed on either outcome.
    bool ok = mtd_read_seek(rc, offset) == offset &&
              mtd_read_data(rc, reinterpret_cast<char *>(buf), len) == static_cast<ssize_t>(len);
    mtd_read_close(rc);
    return ok;
}

// On failure the result is null and *size tells why: no_table when there is no table file, 0
// otherwise. Callers pass 2 and test for it to report that case separately. On success *erase is
// not zero.
const MtdPartition *boot_partition(size_t *size, size_t *erase, int no_table) {
    const char *table = mtd_table_file();
    if (!table) {
        fprintf(stderr, "no mtd file in /proc or /startup\n");
        *size = static_cast<size_t>(no_table);
        return nullptr;
    }
    *size = 0;
    if (mtd_scan_partitions(table) <= 0) {
        fprintf(stderr, "mtd_scan_partitions failed\n");
        return nullptr;
    }
    const MtdPartition *p = mtd_find_partition_by_name("boot");
    if (!p) {
        fprintf(stderr, "mtd_find_partition_by_name failed\n");
        return nullptr;
    }
    if (mtd_partition_info(p, size, erase, nullptr) != 0 || *erase == 0) {
        fprintf(stderr, "mtd_partition_info failed\n");
        *size = 0;
        return nullptr;
    }
    return p;
}

// The installed boot loader's kind and header: 0, -1, -2 or -124.
int installed_header(int *kind, BootHeader *h) {
    size_t size = 0, erase = 0;
    const MtdPartition *p = boot_partition(&size, &erase, 2);
    if (!p) return size == 2 ? -2 : -1;
    // An i.MX loader: two copies of seven blocks at 2E and 9E, each image after a 1,024-byte
    // lead. Whole blocks are read from the copy's start.
    const size_t copy = kImxBlocks * erase;
    // The partition must hold sixteen erase blocks, nine before the second copy plus seven in it:
    // 2 MiB when a block is 128 KiB. The second test keeps the subtraction of the lead below from
    // wrapping.
    if (size >= 9 * erase + copy && copy > BOOT_IMX_LEAD) {
        std::vector<uint8_t> buf(copy);
        if (!read_flash(p, static_cast<off_t>(2 * erase), buf.data(), copy)) return -1;
        // The first copy's magic alone selects the i.MX path; otherwise the partition is read
        // again from its start as A or B.
        if (magic_of(buf.data() + BOOT_IMX_LEAD, 4) == MAGIC_IMX) {
            size_t n = std::min<size_t>(copy - BOOT_IMX_LEAD, BOOT_MAX_IMX);
            if (parse_boot_header(buf.data() + BOOT_IMX_LEAD, n, kind, h) == 0) return 0;
            // The second copy is consulted only when the first has the right magic but no usable
            // header.
            if (!read_flash(p, static_cast<off_t>(9 * erase), buf.data(), copy)) return -1;
            return parse_boot_header(buf.data() + BOOT_IMX_LEAD, n, kind, h) == 0 ? 0 : -124;
        }
    }
    size_t n = std::min<size_t>(BOOT_MAX_AB, size);
    std::vector<uint8_t> buf(n);
    if (!read_flash(p, 0, buf.data(), n)) return -1;
    Magic m = magic_of(buf.data(), n);
    // An i.MX magic at the partition's start is refused as well, since those images belong behind
    // the lead.
    if (m != MAGIC_A && m != MAGIC_B) {
        fprintf(stderr, "unknown uboot type\n");
        return -1;
    }
    return parse_boot_header(buf.data(), n, kind, h) == 0 ? 0 : -124;
}

int type_mismatch(const char *what) {
    fprintf(stderr, "boot %s type not match\n", what);
    return -8;
}

// A whole file of at most limit + 1 bytes (longer files are cut there, which the size checks
// refuse): 0, or -2 when it cannot be opened or read.
int read_image(const char *path, std::vector<uint8_t> *out) {
    int fd = term_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "open %s : %s\n", path, strerror(errno));
        return -2;
    }
    const size_t limit = BOOT_MAX_IMX + 1;
    out->assign(limit, 0);
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop runs until end of file or the limit. An
    // interrupted call is repeated.
    while (got < limit) {
        ssize_t r = read(fd, out->data() + got, limit - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fprintf(stderr, "read %s : %s\n", path, strerror(errno));
            close(fd);
            return -2;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    out->resize(got);
    return 0;
}

}  // namespace

// The level is the number of consecutive set bits from bit 0, stopping at the first clear one:
// 0x0007 gives 3, 0x0005 gives 1, 0xFFFF gives 16.
int to_os_sec_level(uint16_t mask) {
    fprintf(stderr, "[to_os_sec_level] lel:%d\n", mask);
    int level = 0;
    while (level < 16 && (mask >> level & 1)) ++level;
    fprintf(stderr, "[to_os_sec_level] level:%d\n", level);
    return level;
}

// Returns 0 or a negative code: -124 for bad sizes or lengths, -130 for a signature mismatch, -1
// for an unknown magic or a failed HMAC. boot_main negates these into exit codes.
int check_boot_image_data(const uint8_t *image, size_t length) {
    int r;
    switch (magic_of(image, length)) {
    case MAGIC_A: r = check_a(image, length); break;
    case MAGIC_B: r = check_b(image, length); break;
    case MAGIC_IMX: r = check_imx(image, length); break;
    default: r = -1; break;
    }
    if (r != 0) fprintf(stderr, "Verification failed\n");
    return r;
}

int check_boot_image(const char *path) {
    std::vector<uint8_t> img;
    if (read_image(path, &img) != 0) {
        fprintf(stderr, "Verification failed\n");
        return -2;
    }
    return check_boot_image_data(img.data(), img.size());
}

// Finds the version, mask and chip without checking any signature, so it serves both new images
// and flash contents. On failure it returns -124 with *kind at -1 and the header zeroed.
int parse_boot_header(const uint8_t *image, size_t length, int *kind, BootHeader *header) {
    *kind = -1;
    memset(header, 0, sizeof *header);
    switch (magic_of(image, length)) {
    case MAGIC_A:
        if (length >= 112 && header_at(image, length, le32(image + 108) - kHeaderOffsetA, header))
            *kind = BOOT_KIND_A;
        else if (version_tag(image, length, header))
            *kind = BOOT_KIND_A_TAG;
        break;
    case MAGIC_B:
        if (length >= 40) {
            // Kind B takes two steps: the word at 36 gives a position h, and the word at h + 68
            // leads to the header. With h = 0x400 and 0x0200A85C stored at 0x444, the header is at
            // 0x500. The 72 bytes required after h cover that second word.
            uint32_t h = le32(image + 36);
            if (h <= length && length - h >= 72 &&
                header_at(image, length, h + le32(image + h + 68) - kHeaderOffsetB, header))
                *kind = !strcmp(header->chip, "BCM58302") ? BOOT_KIND_B58302 : BOOT_KIND_B;
        }
        break;
    case MAGIC_IMX:
        if (length >= 3080 &&
            header_at(image, length, le32(image + 3076) - kHeaderOffsetImx, header) &&
            !strcmp(header->chip, "IMX6UL"))
            *kind = BOOT_KIND_IMX;
        break;
    default: break;
    }
    if (*kind < 0) {
        // header_at may already have filled the header before the i.MX chip name was refused, so
        // it is cleared again.
        memset(header, 0, sizeof *header);
        return -124;
    }
    return 0;
}

// Compares the image with the installed loader and returns 0 only if it may replace it. It does
// not verify the signature, so boot_main calls check_boot_image_data first. imx may be null and is
// set only once the image's header has parsed.
int check_boot_compat_data(const uint8_t *image, size_t length, bool *imx) {
    int old_kind = -1;
    BootHeader old_h;
    int r = installed_header(&old_kind, &old_h);
    if (r != 0) return r;
    Magic m = magic_of(image, length);
    if (length < 1 || length > max_size(m)) {
        fprintf(stderr, "unsupported u-boot\n");
        return -124;
    }
    int kind = -1;
    BootHeader h;
    r = parse_boot_header(image, length, &kind, &h);
    if (r != 0) return r;
    if (imx) *imx = m == MAGIC_IMX;

    // The kind may not change, with one exception: a loader known only by its tag may be replaced
    // by a kind A image with a verify header. The reverse is refused.
    if (!(old_kind == kind || (old_kind == BOOT_KIND_A_TAG && kind == BOOT_KIND_A)))
        return type_mismatch("uboot");
    // Chip names are skipped only when the kind is unchanged and numbered above BOOT_KIND_B.
    // Otherwise two unknown chips are refused, two known chips must be equal, and a known chip may
    // not give way to an unknown one.
    if (old_kind != kind || kind <= BOOT_KIND_B) {
        bool new_known = known_chip(h.chip), old_known = known_chip(old_h.chip);
        if (!new_known && !old_known) {
            fprintf(stderr, "boot version too low\n");
            return -135;
        }
        if (new_known && !old_known) {
            const char *expected = "BCM5830";
            // The installed header names no known chip here, so for kinds up to BOOT_KIND_A the
            // machine's model decides which chip to expect. The board id is asked only when the
            // first property yields nothing.
            if (old_kind <= BOOT_KIND_A) {
                char model[92] = "";  // up to 91 characters and a NUL
                if (OsRegGetValue("ro.fac.mach", model) <= 0 &&
                    OsRegGetValue("ro.fac.boardid", model) <= 0) {
                    fprintf(stderr, "Cannot get current boot's model info\n");
                    return -1;
                }
                expected = !strncmp(model, "Yq", 2) || !strncmp(model, "YQ", 2) ? "BCM5893"
                                                                                 : "BCM5892";
            }
            if (strcmp(h.chip, expected) != 0) return type_mismatch(h.chip);
        } else if (!new_known) {
            fprintf(stderr, "Please upgrade %s\n", old_h.chip);
            return -135;
        } else if (strcmp(h.chip, old_h.chip) != 0) {
            return type_mismatch(h.chip);
        }
    }
    // A loader known only by its tag has no stored mask, and moving from it to a verify header
    // skips the version and mask comparisons.
    if (kind == BOOT_KIND_IMX || old_kind != BOOT_KIND_A_TAG) {
        // Equal versions pass, so the same loader can be installed again.
        if (h.version < old_h.version) {
            fprintf(stderr, "Please upgrade %s to increase version\n", "uboot");
            return -135;
        }
        // Masks are compared as plain numbers: going from 0x0003 to 0x0007 passes, and the reverse
        // is refused.
        if (h.mask < old_h.mask) {
            fprintf(stderr, "Please upgrade %s to increase security level\n", "uboot");
            return -135;
        }
    }
    // This limit holds for every kind, including those that skipped the comparisons above. A mask
    // of 0x0007 is level 3, so it fails when security_level is 2.
    if (to_os_sec_level(h.mask) > security_level) {
        fprintf(stderr, "The security level of %s is greater than OS\n", "uboot");
        return -136;
    }
    return 0;
}

int check_boot_compat(const char *path) {
    std::vector<uint8_t> img;
    int r = read_image(path, &img);
    if (r != 0) return r;
    return check_boot_compat_data(img.data(), img.size(), nullptr);
}

// Nothing is written until the signature check and the compatibility rules have both passed. Their
// negative codes become positive exit codes, so a signature mismatch exits with 130.
int boot_main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "install boot:\n  installer boot img-file\n\n");
        return 1;
    }
    const char *path = argv[1];
    std::vector<uint8_t> img;
    if (read_image(path, &img) != 0) {
        fprintf(stderr, "Verification failed\n");
        return 2;
    }
    int r = check_boot_image_data(img.data(), img.size());
    if (r != 0) return -r;
    bool imx = false;
    r = check_boot_compat_data(img.data(), img.size(), &imx);
    if (r != 0) return -r;

    size_t size = 0, erase = 0;
    const MtdPartition *p = boot_partition(&size, &erase, 2);
    if (!p) return size == 2 ? 2 : 1;
    const size_t copy = kImxBlocks * erase;
    if (imx) {
        // Both copies must fit their seven blocks before the first is written.
        if (img.size() + BOOT_IMX_LEAD > copy) {
            fprintf(stderr, "Verification failed\n");
            return 124;
        }
        // The second copy starts at block 9 and needs seven blocks, so the partition must be large
        // enough for both before either region is opened.
        if (size < 9 * erase + copy) {
            fprintf(stderr, "mtd grab region failed \n");
            return 1;
        }
    } else if (img.size() > size) {
        fprintf(stderr, "mtd grab region failed \n");
        return 1;
    }
    struct Region {
        off_t offset;
        size_t length, lead;
    };
    std::vector<Region> regions;
    if (imx) {
        regions.push_back({static_cast<off_t>(2 * erase), copy, BOOT_IMX_LEAD});
        regions.push_back({static_cast<off_t>(9 * erase), copy, BOOT_IMX_LEAD});
    } else {
        // Kinds A and B take the whole partition as one region, so nothing of the previous loader
        // remains behind a shorter image.
        regions.push_back({0, size, 0});
    }
    // The regions are handled in turn, and a failure on the first i.MX copy returns before the
    // second is opened.
    for (const Region &g : regions) {
        MtdRegion *region = mtd_write_partition_region(p, g.offset, g.length);
        if (!region) {
            fprintf(stderr, "mtd grab region failed \n");
            return 1;
        }
        char *buf = mtd_region_buffer(region);
        // The order matters: the fill covers the whole region, then the lead is zeroed and the
        // image placed after it. Bytes beyond the image stay 0xFF, the erased state of flash. The
        // size checks above guarantee that lead and image fit.
        memset(buf, 0xFF, g.length);
        memset(buf, 0, g.lead);
        memcpy(buf + g.lead, img.data(), img.size());
        if (mtd_write_region_close(region) < 0) {
            fprintf(stderr, "mtd write region failed\n");
            return 1;
        }
    }
    flush_flash(p);
    fprintf(stderr, "installer boot done.\n");
    return 0;
}
