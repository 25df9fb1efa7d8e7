// agent: the outside device-management agent, played.
//
//   agent [--threads N] [--repeat R] [--lib PATH] SCRIPT|-
//
// Loads "libagentport.so.3" (or PATH) with dlopen, resolves the porting interface's entries with
// dlsym, and runs the script (one call a line, words split on blanks; "#" starts a comment) R
// times in each of N threads. Every call prints one JSON line: {"thread":T,"call":"NAME",
// "result":R,...outputs}. Calls:
//   SetData K V | GetData K | ClearData K
//   WriteFile NAME FLAG HEX | ReadFile NAME OFFSET LEN | GetFileSize NAME | DeleteFile NAME
//   DoInstall KIND NAME INFO APPID UNPACK FILE | DoUninstall KIND NAME APPID   ("-" for empty)
//   DoRki HOST PORT | NetDns NAME MS
//   SslConnect HOST PORT CAFILE | SslSend TEXT | SslRecv N | SslDisconnect  (one link per thread)
//   Aes256Encrypt KEY HEX | Aes256Decrypt KEY HEX | Base64Encode HEX | Base64Decode TEXT
//   Rsa2048Decrypt KEYTEXT HEX | MD5 HEX | FileMD5 NAME
//   GetAppInstalled | GetSerialNo | GetModelName | GetSysType | GetSysVer | GetHardWareInfo
//   GetVersion | GetManufacturer | HttpSupported | SetLogLevel N | Log TYPE TEXT
// The exit status is 0 when the script ran (whatever the calls returned), 2 on a usage or
// loading error.
#include <agentport/agentport.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set once in main before the threads start and not changed afterwards, which is why every thread
// can read it through entry() without a lock.
void *g_lib = nullptr;
// Guards std::cout, so that one JSON line reaches the output whole before another thread's line
// begins.
std::mutex g_out;

// Looks the symbol up on each call and casts it to F. The compiler can't check that cast, so F has
// to match the exported function's real signature. A missing symbol ends the whole process with
// status 2, but only when a script line first needs it, after earlier lines may already have
// printed.
template <typename F>
F entry(const char *name) {
    void *p = dlsym(g_lib, name);
    if (!p) {
        std::fprintf(stderr, "agent: %s is not exported\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(p);
}

std::string json(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// Two lower-case digits a byte, high half first: 0x3f gives 3 and then 15, so "3f".
std::string hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Reads two digits at a time and drops an odd last one: "0a1" gives the single byte 0x0a. A lone
// "-" therefore yields no bytes at all. A pair that isn't hexadecimal becomes 0, because strtoul
// reports nothing here.
std::vector<unsigned char> unhex(const std::string &h) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<unsigned char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
    return v;
}

// Words are split on blanks, so a script can't write an empty one; "-" stands in for it. The
// pointer belongs to w, which must outlive the call that uses it.
const char *opt(const std::string &w) { return w == "-" ? "" : w.c_str(); }

/* The body of a PEM file: the lines between its first BEGIN and END lines, without breaks. */
std::string pem_body(const std::string &path) {
    // A file that can't be opened simply yields no lines, so the caller gets an empty body and no
    // error.
    std::ifstream f(path);
    std::string line, body;
    bool in = false;
    while (std::getline(f, line)) {
        // rfind with position 0 tests only the start of the line, so the same text further along a
        // line doesn't count.
        if (line.rfind("-----BEGIN", 0) == 0) {
            in = true;
            continue;
        }
        if (line.rfind("-----END", 0) == 0) break;
        if (in) body += line;
    }
    return body;
}

// One thread's view of the script. Each thread in main owns one Runner and feeds it the parsed
// lines in order; run() turns a line into a library call and emit() prints the outcome.
struct Runner {
    int thread;
    // The connection shared by the Ssl calls of this thread. It outlasts a single pass of the
    // script, so a link left open is still there in the next repeat. Null until SslConnect
    // succeeds.
    TlsLinkHandle *link = nullptr;

    // extra is pasted in unescaped, so it must be empty or start with a comma and be valid JSON
    // already; callers pass strings through json() first. The flush happens under the lock, so
    // finished lines are out even if a later library call brings the process down.
    void emit(const std::string &call, long result, const std::string &extra = "") {
        std::lock_guard<std::mutex> g(g_out);
        std::cout << "{\"thread\":" << thread << ",\"call\":" << json(call) << ",\"result\":" << result << extra
                  << "}\n"
                  << std::flush;
    }

    // w must hold at least the call's name; main drops empty lines to guarantee that.
    void run(const std::vector<std::string> &w) {
        const std::string &c = w[0];
        // Returns a reference, not a copy, so the c_str() pointers taken from it stay valid for
        // the whole library call. A word the script left out reads as "", which atoi and strtoul
        // turn into 0.
        auto arg = [&](size_t i) -> const std::string & {
            static const std::string empty;
            return i < w.size() ? w[i] : empty;
        };
        if (c == "SetData") {
            emit(c, entry<int (*)(const char *, const char *)>("QVRT_SetData")(arg(1).c_str(), arg(2).c_str()));
        } else if (c == "GetData") {
            // The buffer's size isn't passed to the library, so it has to be large enough for
            // whatever value is stored. The zero fill gives json() a terminator even when the call
            // writes nothing.
            std::vector<char> out(16384, 0);
            const int r = entry<int (*)(const char *, int, char *)>("QVRT_GetData")(arg(1).c_str(), 0, out.data());
            emit(c, r, ",\"value\":" + json(out.data()));
        } else if (c == "ClearData") {
            emit(c, entry<int (*)(const char *)>("QVRT_ClearData")(arg(1).c_str()));
        } else if (c == "WriteFile") {
            const auto data = unhex(arg(3));
            emit(c, entry<int (*)(const char *, int, const void *, int)>("QVRT_WriteFile")(
                        arg(1).c_str(), std::atoi(arg(2).c_str()), data.data(), static_cast<int>(data.size())));
        } else if (c == "ReadFile") {
            // One byte more than LEN, so that a LEN of 0 still gives the library a real buffer.
            std::vector<unsigned char> buf(static_cast<size_t>(std::atoi(arg(3).c_str())) + 1);
            const int r = entry<int (*)(const char *, int, int, void *)>("QVRT_ReadFile")(
                arg(1).c_str(), std::atoi(arg(2).c_str()), std::atoi(arg(3).c_str()), buf.data());
            // A positive result is taken as the number of bytes read; with zero or an error code
            // the buffer is ignored and data is "".
            emit(c, r, ",\"data\":" + json(r > 0 ? hex(buf.data(), static_cast<size_t>(r)) : ""));
        } else if (c == "GetFileSize") {
            emit(c, entry<int (*)(const char *)>("QVRT_GetFileSize")(arg(1).c_str()));
        } else if (c == "DeleteFile") {
            emit(c, entry<int (*)(const char *)>("QVRT_DeleteFile")(arg(1).c_str()));
        } else if (c == "DoInstall" || c == "DoUninstall") {
            // Zeroed first, because DoUninstall leaves info and unpack untouched. The two calls
            // also place their words differently: APPID is word 4 for DoInstall but word 3 for
            // DoUninstall, which has no INFO before it.
            QvrtInstallRequest r{};
            r.kind = static_cast<uint32_t>(std::strtoul(arg(1).c_str(), nullptr, 10));
            r.name = opt(arg(2));
            if (c == "DoInstall") {
                r.info = std::atoi(arg(3).c_str());
                r.app_id = opt(arg(4));
                r.unpack = static_cast<unsigned char>(std::atoi(arg(5).c_str()));
                r.file_name = opt(arg(6));
                emit(c, entry<int (*)(const QvrtInstallRequest *)>("QVRT_DoInstall")(&r));
            } else {
                r.app_id = opt(arg(3));
                r.file_name = "";
                emit(c, entry<int (*)(const QvrtInstallRequest *)>("QVRT_DoUninstall")(&r));
            }
        } else if (c == "DoRki") {
            emit(c, entry<int (*)(const char *, uint32_t)>("QVRT_DoRki")(
                        arg(1).c_str(), static_cast<uint32_t>(std::strtoul(arg(2).c_str(), nullptr, 10))));
        } else if (c == "NetDns") {
            QvrtDnsResult r{};
            const int rc = entry<int (*)(const char *, int, QvrtDnsResult *)>("QVRT_NetDns")(
                arg(1).c_str(), std::atoi(arg(2).c_str()), &r);
            std::string list;
            // The count is printed as the library gave it, but at most three addresses are listed:
            // a count of 5 shows 5 and three entries. On failure the result structure isn't
            // consulted, and the line carries 0 and an empty list.
            for (uint32_t i = 0; rc == 0 && i < r.count && i < 3; ++i) list += (i ? "," : "") + json(r.addresses[i]);
            emit(c, rc, ",\"count\":" + std::to_string(rc == 0 ? r.count : 0) + ",\"addresses\":[" + list + "]");
        } else if (c == "SslConnect") {
            QvrtServerInfo s{};
            // Bounded by the field's size: a longer host name is cut, and the field stays
            // terminated.
            std::snprintf(s.address, sizeof s.address, "%s", arg(1).c_str());
            s.port = static_cast<uint32_t>(std::strtoul(arg(2).c_str(), nullptr, 10));
            const QvrtTimeouts t{0, 0, 0};
            // The script names a PEM file, but the library is given only the base64 text between
            // its markers. The string is a named variable so that its c_str() lives through the
            // call.
            const std::string body = pem_body(arg(3));
            link = entry<TlsLinkHandle *(*)(const QvrtServerInfo *, const QvrtTimeouts *, const char *)>(
                "QVRT_SslConnect")(&s, &t, body.c_str());
            // The library returns a handle here and no code, so the result is made up from it: 0
            // for a handle, -1 for null.
            emit(c, link ? 0 : -1, std::string(",\"handle\":") + (link ? "true" : "false"));
        } else if (c == "SslSend") {
            // The length comes from the word, without its terminator. link is passed as it stands,
            // null included when no connection was made.
            emit(c, entry<int (*)(TlsLinkHandle *, const unsigned char *, int)>("QVRT_SslSend")(
                        link, reinterpret_cast<const unsigned char *>(arg(1).data()), static_cast<int>(arg(1).size())));
        } else if (c == "SslRecv") {
            // For N = 100 this is 101 bytes, of which size() - 1 = 100 are offered to the library.
            std::vector<unsigned char> buf(static_cast<size_t>(std::atoi(arg(1).c_str())) + 1);
            const int r = entry<int (*)(TlsLinkHandle *, unsigned char *, int)>("QVRT_SslRecv")(
                link, buf.data(), static_cast<int>(buf.size() - 1));
            emit(c, r, ",\"text\":" + json(r > 0 ? std::string(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(r)) : ""));
        } else if (c == "SslDisconnect") {
            emit(c, entry<int (*)(TlsLinkHandle *)>("QVRT_SslDisconnect")(link));
            // Forgotten whatever the result was, so later Ssl calls pass null and not a handle
            // already given up.
            link = nullptr;
        } else if (c == "Aes256Encrypt" || c == "Aes256Decrypt") {
            const auto data = unhex(arg(2));
            // Encryption can return more bytes than it was given, and QVRT_AES256Encrypt isn't
            // told the buffer's size, so this margin is its only room: 16 bytes in leave 49 for
            // the output. Decryption does receive out.size().
            std::vector<unsigned char> out(data.size() + 33);
            int r;
            if (c == "Aes256Encrypt")
                r = entry<int (*)(const char *, const unsigned char *, int, unsigned char *)>("QVRT_AES256Encrypt")(
                    arg(1).c_str(), data.data(), static_cast<int>(data.size()), out.data());
            else
                r = entry<int (*)(const char *, const unsigned char *, int, unsigned char *, int)>("QVRT_AES256Decrypt")(
                    arg(1).c_str(), data.data(), static_cast<int>(data.size()), out.data(), static_cast<int>(out.size()));
            emit(c, r, ",\"data\":" + json(r > 0 ? hex(out.data(), static_cast<size_t>(r)) : ""));
        } else if (c == "Base64Encode") {
            const auto data = unhex(arg(1));
            // Base64 turns 3 bytes into 4 characters, rounded up, plus the terminator. 1 byte
            // needs 5 and gets 10; the doubling keeps ahead as the data grows.
            std::vector<char> out(data.size() * 2 + 8);
            const int r = entry<int (*)(const unsigned char *, int, char *, int)>("QVRT_Base64Encode")(
                data.data(), static_cast<int>(data.size()), out.data(), static_cast<int>(out.size()));
            // Zero counts as success here, unlike in the calls that print hex: the text is read up
            // to its terminator, not by r.
            emit(c, r, ",\"text\":" + json(r >= 0 ? out.data() : ""));
        } else if (c == "Base64Decode") {
            // Decoded data is shorter than its text (8 characters give at most 6 bytes), so the
            // text's length plus a little is enough.
            std::vector<unsigned char> out(arg(1).size() + 4);
            const int r = entry<int (*)(const char *, int, unsigned char *, int)>("QVRT_Base64Decode")(
                arg(1).c_str(), static_cast<int>(arg(1).size()), out.data(), static_cast<int>(out.size()));
            emit(c, r, ",\"data\":" + json(r > 0 ? hex(out.data(), static_cast<size_t>(r)) : ""));
        } else if (c == "Rsa2048Decrypt") {
            auto block = unhex(arg(2));
            // A 2048-bit block is 256 bytes. Shorter input is filled with zeros at the end and
            // longer input is cut, so the library can read a full block whatever the script holds.
            block.resize(256);
            unsigned char out[256];
            const int r = entry<int (*)(const char *, const unsigned char *, int, unsigned char *)>("QVRT_RSA2048Decrypt")(
                arg(1).c_str(), block.data(), 0, out);
            emit(c, r, ",\"data\":" + json(r > 0 ? hex(out, static_cast<size_t>(r)) : ""));
        } else if (c == "MD5") {
            const auto data = unhex(arg(1));
            // 32 hex digits and the terminator. The zero fill makes a failed call print "" instead
            // of stray memory.
            char out[33] = {};
            const int r = entry<int (*)(const unsigned char *, int, char *)>("QVRT_ComputeMD5")(
                data.data(), static_cast<int>(data.size()), out);
            emit(c, r, ",\"md5\":" + json(out));
        } else if (c == "FileMD5") {
            char out[33] = {};
            const int r = entry<int (*)(const char *, char *)>("QVRT_ComputeFileMD5")(arg(1).c_str(), out);
            emit(c, r, ",\"md5\":" + json(out));
        } else if (c == "GetAppInstalled") {
            // The library fills in pointers to the entries. Slots start as null so that unfilled
            // ones can be told apart and skipped below.
            QvrtAppInfo *apps[128] = {};
            const int n = entry<int (*)(int, QvrtAppInfo **)>("QVRT_GetAppInstalled")(0, apps);
            std::string list;
            // Bounded by the array as well as by n: more than 128 applications are not listed,
            // though the result still shows n. A negative n lists nothing.
            for (int i = 0; i < n && i < 128; ++i) {
                if (!apps[i]) continue;
                list += std::string(i ? "," : "") + "{\"id\":" + json(apps[i]->id) + ",\"name\":" + json(apps[i]->text2) +
                        ",\"version\":" + json(apps[i]->version) +
                        ",\"install_time\":" + std::to_string(apps[i]->install_time) + "}";
                // Each entry is a separate heap block that becomes the agent's to release; its
                // strings have been copied into list by now.
                std::free(apps[i]);
            }
            emit(c, n, ",\"apps\":[" + list + "]");
        } else if (c == "GetSerialNo" || c == "GetModelName" || c == "GetSysType" || c == "GetSysVer" ||
                   c == "GetHardWareInfo" || c == "GetManufacturer") {
            char out[1024] = {};
            // The symbol is made from the script's word, "GetSysVer" becoming "QVRT_GetSysVer". A
            // name may join this group only if its function has this same signature.
            const int r = entry<int (*)(int, char *)>(("QVRT_" + c).c_str())(0, out);
            emit(c, r, ",\"text\":" + json(out));
        } else if (c == "GetVersion") {
            char out[64] = {};
            // This entry returns a char pointer and no code, so the result is always reported as 0
            // and the text is taken from out.
            entry<char *(*)(int, char *)>("QVRT_GetVersion")(0, out);
            emit(c, 0, ",\"text\":" + json(out));
        } else if (c == "HttpSupported") {
            emit(c, entry<int (*)(void)>("QVRT_HttpSupported")());
        } else if (c == "SetLogLevel") {
            emit(c, entry<int (*)(int32_t)>("QVRT_SetLogLevel")(std::atoi(arg(1).c_str())));
        } else if (c == "Log") {
            std::string text;
            // Joins the remaining words with single blanks, so a run of blanks in the script
            // shrinks to one.
            for (size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
            // The text goes in as an argument of "%s", so a percent sign in it isn't read as a
            // format. The pointer type keeps its "..." because a variadic function must be called
            // through a variadic type.
            emit(c, entry<int (*)(int, const char *, ...)>("QVRT_Log")(std::atoi(arg(1).c_str()), "%s", text.c_str()));
        } else {
            // An unknown name is reported like any other call and the script goes on; the exit
            // status doesn't change.
            emit(c, -999, ",\"error\":\"unknown call\"");
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    int threads = 1, repeat = 1;
    std::string lib = "libagentport.so.3", script;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else if (a == "--lib" && i + 1 < argc) lib = argv[++i];
        else if (script.empty()) script = a;
        else {
            std::fprintf(stderr, "usage: agent [--threads N] [--repeat R] [--lib PATH] SCRIPT|-\n");
            return 2;
        }
    }
    // atoi gives 0 for a word that isn't a number, so "--threads x" is refused here too.
    if (script.empty() || threads < 1 || repeat < 1) {
        std::fprintf(stderr, "usage: agent [--threads N] [--repeat R] [--lib PATH] SCRIPT|-\n");
        return 2;
    }
    // RTLD_NOW binds the library's own undefined functions at once, so a missing dependency shows
    // up here and not in the middle of a script. RTLD_LOCAL keeps its symbols out of the global
    // scope; entry() finds them through the handle.
    g_lib = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_lib) {
        std::fprintf(stderr, "agent: %s\n", dlerror());
        return 2;
    }
    // Parsed completely before any thread starts: standard input can be read only once, while each
    // thread runs the lines R times.
    std::vector<std::vector<std::string>> calls;
    {
        std::ifstream file;
        std::istream *in = &std::cin;
        if (script != "-") {
            file.open(script);
            if (!file) {
                std::fprintf(stderr, "agent: cannot read %s\n", script.c_str());
                return 2;
            }
            in = &file;
        }
        std::string line;
        while (std::getline(*in, line)) {
            // A '#' inside a word, as in "key#1", stays part of that word.
            if (const size_t hash = line.find('#'); hash != std::string::npos && (hash == 0 || line[hash - 1] == ' '))
                line.erase(hash);
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (!w.empty()) calls.push_back(w);
        }
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. calls is shared by
        // reference; nobody modifies it, and the joins below keep it alive long enough.
        pool.emplace_back([t, repeat, &calls] {
            // Created outside the repeat loop, which is what carries an open link from one pass to
            // the next.
            Runner r{t};
            for (int i = 0; i < repeat; ++i)
                for (const auto &c : calls) r.run(c);
        });
    }
    // Must come before pool is destroyed: destroying a thread that is still joinable terminates
    // the program.
    for (auto &th : pool) th.join();
    return 0;
}
