// Flash partitions of the simulated terminal.
//
// The table (name, size, erase size) produces "<root>/proc/mtd" ("mtd%d: %08x %08x \"name\""),
// optionally "<root>/startup/mtd", one image per partition at "<root>/dev/mtd/mtdN" and its state
// file. Images are made (all 0xFF) when a partition is first touched through simctl, and by the
// node handler otherwise, so a terminal that never uses flash writes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/flashstate.h"
#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

// Keeps a table of flash partitions and the files that describe it on disk, and changes both on
// request of the hub's "mtd" command. init_flash loads the default table, publishes it and
// registers mtd_verb, which either replaces the table and publishes again or edits one partition's
// state file through edit_block. A partition's position in g_parts is its number in the table text
// and in its image and state file names. The command handler holds the hub's lock while it uses
// the shared globals, and edit_block also takes a file lock for each state change.
struct Part {
    std::string name;
    uint32_t size, erase;
};

std::vector<Part> g_parts;
bool g_startup = false;
// Must be set before publish, materialise or edit_block runs, as all three take their paths from
// it.
Hub *g_hub = nullptr;

// Each size is a whole number of erase blocks: "kernel" has 0x400000 / 0x20000 = 32 and
// "nvram_fac" has 2.
std::vector<Part> default_table() {
    const uint32_t e = 0x20000;
    return {{"kernel", 0x400000, e}, {"ramdisk", 0x200000, e}, {"base", 0x100000, e},
            {"boot", 0x200000, e},   {"boot_logo", 0x80000, e}, {"boot_res", 0x100000, e},
            {"nvram_fac", 0x40000, e}};
}

std::string table_text() {
    std::string out = "dev:    size   erasesize  name\n";
    char line[128];
    for (size_t i = 0; i < g_parts.size(); ++i) {
        // The first default row comes out as mtd0: 00400000 00020000 "kernel".
        snprintf(line, sizeof line, "mtd%zu: %08x %08x \"%s\"\n", i, g_parts[i].size, g_parts[i].erase,
                 g_parts[i].name.c_str());
        out += line;
    }
    return out;
}

// Lays out the table: fresh state files, empty images (read as erased flash), /proc/mtd.
void publish() {
    namespace fs = std::filesystem;
    // Passing an error code selects the filesystem overloads that report failure through it
    // instead of throwing.
    std::error_code ec;
    const std::string root = g_hub->root();
    fs::create_directories(root + "/sim/mtd", ec);
    fs::create_directories(g_hub->path("/dev/mtd"), ec);
    fs::create_directories(g_hub->path("/proc"), ec);
    // Old images and states go first, so a shorter table leaves no files of higher-numbered
    // partitions behind. It also means that every publish discards image contents, bad-block
    // marks, ECC counts and a pending cut.
    for (const auto &entry : fs::directory_iterator(g_hub->path("/dev/mtd"), ec))
        fs::remove(entry.path(), ec);
    for (const auto &entry : fs::directory_iterator(root + "/sim/mtd", ec)) fs::remove(entry.path(), ec);
    for (size_t i = 0; i < g_parts.size(); ++i) {
        const Part &p = g_parts[i];
        FlashHeader h{};
        h.magic = kFlashStateMagic;
        h.size = p.size;
        h.erase_size = p.erase;
        // Divides exactly and never by zero, because the table command rejects entries that break
        // either rule.
        h.blocks = p.size / p.erase;
        snprintf(h.name, sizeof h.name, "%s", p.name.c_str());
        // The file is the header followed by one record per block, all zero at first, so no block
        // starts out bad or with ECC counts. edit_block relies on this layout for its offsets.
        std::vector<char> st(sizeof h + h.blocks * sizeof(FlashBlock), 0);
        memcpy(st.data(), &h, sizeof h);
        std::ofstream(flash_state_path(root, static_cast<int>(i)), std::ios::binary)
            .write(st.data(), static_cast<std::streamsize>(st.size()));
        std::ofstream(flash_image_path(root, static_cast<int>(i)), std::ios::binary);
    }
    std::ofstream(g_hub->path("/proc/mtd")) << table_text();
    if (g_startup) {
        fs::create_directories(g_hub->path("/startup"), ec);
        std::ofstream(g_hub->path("/startup/mtd")) << table_text();
    } else {
        fs::remove(g_hub->path("/startup/mtd"), ec);
    }
}

// Names are tried before numbers, so a partition named "1" is found ahead of the one at index 1.
// Of two equal names the first wins.
int find_part(const std::string &name) {
    for (size_t i = 0; i < g_parts.size(); ++i)
        if (g_parts[i].name == name) return static_cast<int>(i);
    auto n = parse_int(name, 0, static_cast<int64_t>(g_parts.size()) - 1);
    return n ? static_cast<int>(*n) : -1;
}

// Fills the image up to the partition size with erased bytes.
void materialise(int i) {
    std::string path = flash_image_path(g_hub->root(), i);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    off_t end = lseek(fd, 0, SEEK_END);
    // Only the missing tail is written, so data already in the image survives. An image of 0x10000
    // bytes in a 0x40000 partition gets 0x30000 bytes of 0xFF after it; a full one is left alone.
    if (end >= 0 && end < static_cast<off_t>(g_parts[static_cast<size_t>(i)].size)) {
        std::vector<unsigned char> ff(g_parts[static_cast<size_t>(i)].size - static_cast<size_t>(end), 0xFF);
        (void)!pwrite(fd, ff.data(), ff.size(), end);
    }
    close(fd);
}

// Changes one block's state under the handler's lock.
bool edit_block(int i, uint32_t block, const std::function<void(FlashHeader &, FlashBlock &)> &fn) {
    int fd = open(flash_state_path(g_hub->root(), i).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    FlashHeader h{};
    FlashBlock b{};
    // The block number is checked against the header on disk before it is used for an offset. If
    // this check or a read fails, fn does not run and nothing is written.
    bool ok = pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && block < h.blocks;
    off_t at = static_cast<off_t>(sizeof h + block * sizeof b);
    if (ok) ok = pread(fd, &b, sizeof b, at) == static_cast<ssize_t>(sizeof b);
    if (ok) {
        // The callback may change both the header and the block, and both are written back
        // whatever it touched. Results it stores in captured variables count only when the
        // function returns true.
        fn(h, b);
        ok = pwrite(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
             pwrite(fd, &b, sizeof b, at) == static_cast<ssize_t>(sizeof b);
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

std::string word(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply mtd_verb(Hub &h, const Request &r) {
    // The mutex is recursive, so a hub call that takes it again on this thread does not deadlock.
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = word(r, 1);
    if (sub.empty() || sub == "list") return Reply::text(table_text());
    if (sub == "table") {
        // mtd table NAME:SIZE:ERASE ... (hexadecimal), or "default"
        std::vector<Part> parts;
        if (word(r, 2) == "default") {
            parts = default_table();
        } else {
            for (size_t i = 2; i < r.words.size(); ++i) {
                char name[64];
                unsigned size, erase;
                // For example, "data:40000:20000" gives two blocks of 0x20000 bytes. The width 63
                // leaves room for the terminator in name, and the limit allows 32 partitions.
                if (sscanf(r.words[i].c_str(), "%63[^:]:%x:%x", name, &size, &erase) != 3 || erase == 0 ||
                    size == 0 || size % erase || parts.size() >= 32)
                    return Reply::error("mtd table NAME:SIZE:ERASE... (hexadecimal, size a multiple of erase)");
                parts.push_back({name, size, erase});
            }
        }
        // Entries are collected in a local list first, so one bad entry returns an error with the
        // current table and its files untouched.
        g_parts = parts;
        publish();
        h.record("mtd table " + std::to_string(parts.size()) + " partitions");
        return Reply::text(table_text());
    }
    if (sub == "startup") {
        // Any word but "off", even none, turns the copy on. Publishing afterwards lays out every
        // partition afresh, not just this file.
        g_startup = word(r, 2) != "off";
        publish();
        return Reply::text("");
    }
    // The subcommands below all need a partition, so it is resolved before the subcommand word is
    // checked.
    int i = find_part(word(r, 2));
    if (i < 0) return Reply::error("mtd " + sub + ": no partition " + word(r, 2));
    if (sub == "image") {
        materialise(i);
        return Reply::text(flash_image_path(h.root(), i) + "\n");
    }
    if (sub == "cut") {
        // mtd cut PART N: the Nth write step from now (a block's erase, a page's write) ends the
        // program that makes it, as a power cut would; "mtd cut PART off" forgets it. "mtd cut
        // PART" tells the steps counted and whether a cut is still pending.
        std::string n = word(r, 3), out;
        auto steps = parse_int(n, 1, 1 << 24);
        if (!n.empty() && n != "off" && !steps) return Reply::error("mtd cut PART N|off");
        // These settings live in the header; block 0 is passed because every partition has at
        // least one block.
        bool ok = edit_block(i, 0, [&](FlashHeader &hd, FlashBlock &) {
            if (n.empty()) {
                out = "steps " + std::to_string(hd.steps) + " cut " + std::to_string(hd.cut_at) + "\n";
                return;
            }
            // The step count restarts along with the new target, so N counts from this command:
            // "cut PART 3" stores cut_at 3 and steps 0. "off" stores 0 in both.
            hd.cut_at = steps ? static_cast<uint32_t>(*steps) : 0;
            hd.steps = 0;
        });
        if (ok && !n.empty()) h.record("mtd cut " + word(r, 2) + " " + n);
        return ok ? Reply::text(out) : Reply::error("cannot change the state");
    }
    if (sub == "nobbsupport") {
        bool on = word(r, 3) != "off";
        bool ok = edit_block(i, 0, [&](FlashHeader &hd, FlashBlock &) {
            hd.flags = on ? (hd.flags | kFlashNoBadBlockSupport) : (hd.flags & ~kFlashNoBadBlockSupport);
        });
        return ok ? Reply::text("") : Reply::error("cannot change the state");
    }
    // This range only bounds the parse; edit_block rejects a number past the partition's last
    // block.
    auto block = parse_int(word(r, 3), 0, 1 << 24);
    if (!block) return Reply::error("mtd " + sub + " PART BLOCK ...");
    uint32_t b = static_cast<uint32_t>(*block);
    bool ok = false;
    if (sub == "bad") {
        ok = edit_block(i, b, [](FlashHeader &hd, FlashBlock &bl) {
            // The header's total rises only on the first marking, so marking a block bad twice
            // counts it once.
            if (!bl.bad) hd.bad_blocks++;
            bl.bad = 1;
        });
    } else if (sub == "turnbad") {
        ok = edit_block(i, b, [](FlashHeader &, FlashBlock &bl) { bl.turns_bad = 1; });
    } else if (sub == "ecc") {
        auto c = parse_int(word(r, 4), 0, 1000000), f = parse_int(word(r, 5), 0, 1000000);
        if (!c || !f) return Reply::error("mtd ecc PART BLOCK CORRECTED FAILED");
        ok = edit_block(i, b, [&](FlashHeader &, FlashBlock &bl) {
            // Counts add up over calls: 2 corrected and then 3 more leave 5.
            bl.ecc_corrected += static_cast<uint32_t>(*c);
            bl.ecc_failed += static_cast<uint32_t>(*f);
        });
    } else if (sub == "state") {
        std::string out;
        // A query uses the same locked path and writes the values back unchanged. It returns early
        // on success, so it is not recorded as a change.
        ok = edit_block(i, b, [&](FlashHeader &, FlashBlock &bl) {
            out = "bad " + std::to_string(bl.bad) + " turnbad " + std::to_string(bl.turns_bad) + "\n";
        });
        if (ok) return Reply::text(out);
    } else {
        return Reply::error("mtd: list | table NAME:SIZE:ERASE...|default | startup on|off | image PART |"
                            " bad PART BLOCK | turnbad PART BLOCK | ecc PART BLOCK C F |"
                            " nobbsupport PART [off] | state PART BLOCK | cut PART [N|off]");
    }
    if (ok) h.record("mtd " + sub + " " + word(r, 2) + " " + word(r, 3));
    return ok ? Reply::text("") : Reply::error("no such block");
}

void init_flash(Hub &h) {
    g_hub = &h;
    g_parts = default_table();
    // The files are laid out before the command is registered, so its first call finds a state
    // file for each partition that could be written.
    publish();
    h.add_verb("mtd",
               "mtd [list|table ...|startup on|off|image P|bad P B|turnbad P B|ecc P B C F|nobbsupport P|"
               "state P B|cut P [N|off]] - flash partitions",
               mtd_verb);
}

}  // namespace

SIM_HUB_MODULE(flash, init_flash);

}  // namespace sim
