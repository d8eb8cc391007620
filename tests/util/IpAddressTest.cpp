// The IP address record, its value class and the text conversions. The
// process's trace object writes into a sim log so the failure traces can be read.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DebugOut.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "util/ArvIpAddress.h"

namespace {

namespace pf = kto::platform;

// Installed for the whole program, before the trace object exists, and never removed.
pf::SimFiles g_files;
pf::SimKnownFolders g_folders;
pf::SimDebugOut g_debug;
// Its SetUp runs once, before the first test of the program. The simulations are handed over as
// plain pointers, which works because they are globals.
class SimTraceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        pf::setFiles(&g_files);
        pf::setKnownFolders(&g_folders);
        pf::setDebugOut(&g_debug);
    }
};
// Registered while globals are initialised, so no main function has to do it. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SimTraceEnvironment);

// Trace lines written since the last call.
std::vector<std::string> newTraces() {
    // The position is kept between calls and shared by all tests of the program. A test that
    // compares traces therefore calls this once beforehand to skip what earlier steps wrote.
    static size_t seen = 0;
    const std::string all = g_files.contents("KTTraceLog.log");
    std::vector<std::string> out;
    for (size_t pos = seen; pos < all.size();) {
        const size_t end = all.find("\r\n", pos);
        const std::string line = all.substr(pos, end - pos);
        // Keeps the text after the last bar, which is the message without the columns before it. A
        // message that itself held a bar would come back shortened.
        const size_t msg = line.rfind('|');
        out.push_back(line.substr(msg + 1));
        pos = end + 2;
    }
    seen = all.size();
    return out;
}

ARV_IP_ADDRESS_s v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ARV_IP_ADDRESS_s r{};
    r.family = kArvFamilyIPv4;
    r.addr.bytes[0] = a, r.addr.bytes[1] = b, r.addr.bytes[2] = c, r.addr.bytes[3] = d;
    return r;
}

ARV_IP_ADDRESS_s v6(const char* text) {
    ARV_IP_ADDRESS_s r{};
    r.family = kArvFamilyIPv6;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a record.
    EXPECT_EQ(::inet_pton(AF_INET6, text, r.addr.bytes), 1) << text;
    return r;
}

// Each row fixes the code, the record and the exact trace lines. Failing rows expect a zeroed
// record, and a failed IPv6 literal writes two lines where other refusals write one.
TEST(IpStringToAddr, Table) {
    struct Case {
        std::wstring text;
        int32_t code;
        ARV_IP_ADDRESS_s want;
        std::vector<std::string> traces;
    };
    const std::string invalid = "Returning error 0x2726";
    const Case cases[] = {
        {L"10.1.2.3", 0, v4(10, 1, 2, 3), {}},
        {L"0.0.0.0", 0, v4(0, 0, 0, 0), {}},
        {L"255.255.255.255", 0, v4(255, 255, 255, 255), {}},
        {L"fe80::1", 0, v6("fe80::1"), {}},
        {L"::1", 0, v6("::1"), {}},
        {L"::", 0, v6("::"), {}},
        {L"::ffff:1.2.3.4", 0, v6("::ffff:1.2.3.4"), {}},
        // Any colon is an IPv6 literal, never a name to resolve.
        {L"fe80::1%eth0", kIpErrInvalid, {}, {"Error 0x2726 when converting IPv6 address", invalid}},
        {L"1:2:3", kIpErrInvalid, {}, {"Error 0x2726 when converting IPv6 address", invalid}},
        {L"gg::1", kIpErrInvalid, {}, {"Error 0x2726 when converting IPv6 address", invalid}},
        {L"localhost:80", kIpErrInvalid, {}, {"Error 0x2726 when converting IPv6 address", invalid}},
        {L"", kIpErrHostNotFound, {}, {"Returning error 0x2af9"}},
        // Shorthand numbers the resolver would take are refused.
        {L"10.1.2", kIpErrInvalid, {}, {invalid}},
        {L"1", kIpErrInvalid, {}, {invalid}},
        {L"0x7f.1", kIpErrInvalid, {}, {invalid}},
        {L"010.1.2.3", kIpErrInvalid, {}, {invalid}},
        {L"256.1.1.1", kIpErrInvalid, {}, {invalid}},
        {L"1.2.3.4.5", kIpErrInvalid, {}, {invalid}},
        // Text no host name can have never reaches the resolver.
        {L"10.1.2.3 ", kIpErrInvalid, {}, {invalid}},
        {L" 10.1.2.3", kIpErrInvalid, {}, {invalid}},
        {L"10.1.2.3\n", kIpErrInvalid, {}, {invalid}},
        {L"bad name", kIpErrInvalid, {}, {invalid}},
        {L"tab\tname", kIpErrInvalid, {}, {invalid}},
        {std::wstring(300, L'a'), kIpErrInvalid, {}, {invalid}},
    };
    // Drops lines left by earlier tests, which would otherwise be charged to the first row.
    newTraces();
    for (const Case& c : cases) {
        ARV_IP_ADDRESS_s got;
        // Filled with a pattern so that a zeroed record after a failure proves the function
        // cleared it.
        std::memset(&got, 0xAB, sizeof got);
        EXPECT_EQ(ipStringToAddr(&got, c.text.c_str()), c.code) << pf::toUtf8(c.text);
        EXPECT_TRUE(got == c.want) << pf::toUtf8(c.text);
        EXPECT_EQ(newTraces(), c.traces) << pf::toUtf8(c.text);
    }
}

TEST(IpStringToAddr, NullsAndHostNames) {
    ARV_IP_ADDRESS_s got;
    std::memset(&got, 0xAB, sizeof got);
    newTraces();
    // The literal is too large for a signed 32-bit number, hence the cast. A null argument on
    // either side gives this code and not one of the address errors in the table.
    EXPECT_EQ(ipStringToAddr(&got, nullptr), static_cast<int32_t>(0x80070057));
    EXPECT_TRUE(got == ARV_IP_ADDRESS_s{});
    EXPECT_EQ(newTraces(), std::vector<std::string>{"NULL input string"});
    EXPECT_EQ(ipStringToAddr(nullptr, L"10.1.2.3"), static_cast<int32_t>(0x80070057));

    // Resolved from the hosts file, either family.
    EXPECT_EQ(ipStringToAddr(&got, L"localhost"), 0);
    EXPECT_TRUE(CArvIpAddress(got).isLoopback());
    EXPECT_TRUE(got.family == kArvFamilyIPv4 || got.family == kArvFamilyIPv6);
}

// Runs `body` in a child process with its own mount and network namespaces,
// where /etc/hosts is `hosts` and no name server can be reached; the child's
// output comes back as text. Empty optional: namespaces not available here.
std::optional<std::string> inPrivateResolver(const std::string& hosts, const std::function<std::string()>& body) {
    // The process id keeps test programs running at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kto-ip-hosts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "hosts") << hosts;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // A lone dash tells the parent that the namespaces could not be set up, so body must not
        // return exactly that text.
        std::string out = "-";
        // The order matters. The child first gets its own mount namespace, then marks its mounts
        // private, and only then covers /etc/hosts; without the second step the new mount could
        // spread to the rest of the system. The new network namespace has no route to a name
        // server.
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0)
            out = body();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading ends when no write end is open any more, which is why the parent closed its own copy
    // first. The pipe is drained before waiting for the child, since a child blocked on a full
    // pipe would never exit.
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);
    if (out == "-") return std::nullopt;
    return out;
}

// Host names go to name resolution whatever their first character or script;
// only what could not be a name at all is refused before it.
TEST(IpStringToAddr, NamesGoToTheResolver) {
    const std::string hosts =
        "10.9.8.7 1abc.de\n"
        "10.9.8.6 caf\xC3\xA9.example\n"
        "10.9.8.5 0x1f.example 1-2.example\n"
        "10.9.8.4 300.1.1.1 bad\n";
    const std::vector<std::wstring> texts = {L"1abc.de", L"caf\u00E9.example", L"0x1f.example", L"1-2.example",
                                             L"300.1.1.1", L"bad name", L"10.1.2"};
    const auto out = inPrivateResolver(hosts, [&] {
        // Results travel as text because a failed EXPECT in the child would not reach the parent's
        // test result.
        std::string r;
        for (const std::wstring& t : texts) {
            ARV_IP_ADDRESS_s got{};
            const int32_t code = ipStringToAddr(&got, t.c_str());
            r += std::to_string(code) + " " + std::to_string(got.family) + " " +
                 std::to_string(got.addr.bytes[3]) + "\n";
        }
        return r;
    });
    // Skipped and not failed, since creating these namespaces usually needs root.
    if (!out) GTEST_SKIP() << "needs private mount and network namespaces (root)";
    EXPECT_EQ(*out,
              "0 2 7\n"   // a label starting with a digit
              "0 2 6\n"   // non-ASCII
              "0 2 5\n"   // starts like a hexadecimal number
              "0 2 5\n"
              "10022 0 0\n"   // digits and dots only: an address literal, never a name
              "10022 0 0\n"   // whitespace
              "10022 0 0\n"); // shorthand number
}

TEST(Ipv4StringToAddr, OnlyValidIpv4IsAccepted) {
    struct Case {
        std::wstring text;
        bool ok;
    };
    const Case cases[] = {
        {L"10.1.2.3", true}, {L"192.168.0.1", true}, {L"0.0.0.0", false}, {L"fe80::1", false},
        {L"::ffff:1.2.3.4", false}, {L"", false}, {L"10.1.2", false}, {L"x y", false},
    };
    for (const Case& c : cases) {
        // A recognisable address shows that a refusal leaves the output untouched, whereas
        // ipStringToAddr zeroes its record on failure.
        ARV_IP_ADDRESS_s out = v4(9, 9, 9, 9);
        EXPECT_EQ(ipv4StringToAddr(c.text, &out), c.ok) << pf::toUtf8(c.text);
        if (c.ok) {
            ARV_IP_ADDRESS_s want{};
            ASSERT_EQ(ipStringToAddr(&want, c.text.c_str()), 0);
            EXPECT_TRUE(out == want);
        } else {
            EXPECT_TRUE(out == v4(9, 9, 9, 9)) << "output changed for " << pf::toUtf8(c.text);
        }
    }
}

TEST(IpAddrToString, Table) {
    // Records with an unknown family, 23 or 0, print the same fallback text as a null pointer.
    ARV_IP_ADDRESS_s fam23{};
    fam23.family = 23;
    ARV_IP_ADDRESS_s fam0{};
    struct Case {
        const ARV_IP_ADDRESS_s* address;
        std::wstring want;
        std::vector<std::string> traces;
    };
    const ARV_IP_ADDRESS_s a = v4(10, 1, 2, 3), b = v4(0, 0, 0, 0), c = v6("fe80::1"), d = v6("::ffff:1.2.3.4"),
                           e = v6("2001:db8::8:800:200c:417a");
    // The fallback word is looked up as a string resource first; this trace shows that the lookup
    // failed and the built-in text was used.
    const std::vector<std::string> invalidTrace{"LoadString failed for IDS_INVALID"};
    const Case cases[] = {
        {&a, L"10.1.2.3", {}},
        {&b, L"0.0.0.0", {}},
        {&c, L"fe80::1", {}},
        {&d, L"::ffff:1.2.3.4", {}},
        {&e, L"2001:db8::8:800:200c:417a", {}},
        {&fam23, L"Invalid", invalidTrace},
        {&fam0, L"Invalid", invalidTrace},
        {nullptr, L"Invalid", invalidTrace},
    };
    wchar_t warm[kIpTextChars];
    ipAddrToString(&a, warm);  // the first call looks the resources up (and may trace that)
    newTraces();
    for (const Case& k : cases) {
        wchar_t buf[kIpTextChars];
        // Filling the buffer makes a result without its terminator visible, as the # characters
        // would follow it.
        std::wmemset(buf, L'#', kIpTextChars);
        // The function returns the buffer it was given, so a call can stand directly as an
        // argument, as in the round trip below.
        EXPECT_EQ(ipAddrToString(k.address, buf), buf);
        EXPECT_EQ(std::wstring(buf), k.want);
        EXPECT_EQ(newTraces(), k.traces) << pf::toUtf8(k.want);
    }
    EXPECT_EQ(ipAddrToString(&a, nullptr), nullptr);
    EXPECT_EQ(newTraces(), std::vector<std::string>{"Invalid destination string"});
    // Round trip of the record's own text.
    ARV_IP_ADDRESS_s back{};
    wchar_t buf[kIpTextChars];
    EXPECT_EQ(ipStringToAddr(&back, ipAddrToString(&e, buf)), 0);
    EXPECT_TRUE(back == e);
}

TEST(CArvIpAddress, Members) {
    const char raw4[4] = {10, 1, 2, 3};
    char raw6[16] = {};
    raw6[15] = 1;
    // The constructor's codes are its own: 1 is IPv4 and 2 is IPv6, while an IPv4 record holds 2
    // in its family field. Another code, such as 3, gives the null address and ignores the bytes.
    CArvIpAddress a(1, raw4), b(2, raw6), none(3, raw4), empty;
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(a) == v4(10, 1, 2, 3));
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(b) == v6("::1"));
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(a.is_IPv4() && !a.is_IPv6() && b.is_IPv6() && !b.is_IPv4());
    EXPECT_EQ(a.get_IPv4().s_addr, ::inet_addr("10.1.2.3"));

    char out[255];
    // The pattern shows that get() writes the whole array: the empty address must turn 255 bytes
    // to zero. A caller's buffer therefore needs that full size, even for an IPv4 address.
    std::memset(out, 0x55, sizeof out);
    int family = -1;
    empty.get(family, out);
    EXPECT_EQ(family, 0);
    EXPECT_EQ(std::count(out, out + 255, 0), 255);
    b.get(family, out);
    EXPECT_EQ(family, 2);
    EXPECT_EQ(std::memcmp(out, raw6, 16), 0);
    a.get(family, out);
    EXPECT_EQ(family, 1);
    EXPECT_EQ(std::memcmp(out, raw4, 4), 0);
    // 4 address bytes and 251 zeros make 255. The ::1 written just before had a 1 at index 15,
    // which would still be there if get() copied only the address.
    EXPECT_EQ(std::count(out + 4, out + 255, 0), 251);

    struct Case {
        ARV_IP_ADDRESS_s r;
        bool any, loopback, valid;
    };
    ARV_IP_ADDRESS_s fam23{};
    fam23.family = 23;
    // The address bytes are zero but a reserved one is set. Such a record is neither the any
    // address nor valid, so the reserved bytes take part in the check.
    ARV_IP_ADDRESS_s dirty = v4(0, 0, 0, 0);
    dirty.reserved[1] = 1;
    const Case cases[] = {
        {ARV_IP_ADDRESS_s{}, true, false, false}, {v4(0, 0, 0, 0), true, false, false},
        {dirty, false, false, false},             {v4(127, 255, 0, 1), false, true, true},
        {v4(128, 0, 0, 1), false, false, true},   {v4(127, 0, 0, 1), false, true, true},
        {v6("::"), true, false, false},           {v6("::1"), false, true, true},
        {v6("fe80::1"), false, false, true},      {fam23, false, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CArvIpAddress x(cases[i].r);
        EXPECT_EQ(x.isAnyAddr(), cases[i].any) << i;
        EXPECT_EQ(x.isLoopback(), cases[i].loopback) << i;
        EXPECT_EQ(x.valid(), cases[i].valid) << i;
    }

    CArvIpAddress c;
    // Both overloads take the number in network byte order, as inet_addr returns it, so no
    // swapping is done here.
    c.set_IPv4(::inet_addr("192.168.1.2"));
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(c) == v4(192, 168, 1, 2));
    in_addr ia{};
    ia.s_addr = ::inet_addr("1.2.3.4");
    c.set_IPv4(ia);
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(c) == v4(1, 2, 3, 4));
    EXPECT_EQ(c.inet_pton("9.9.9.9"), 0);
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(c) == v4(1, 2, 3, 4));
    c.set_IPv6(reinterpret_cast<const unsigned char*>(raw6));
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s&>(c) == v6("::1"));
    c = a;
    // The cast uses the class's conversion to a record pointer, and the family read through it
    // shows that the assignment replaced the earlier IPv6 address.
    EXPECT_TRUE(static_cast<ARV_IP_ADDRESS_s*>(c)->family == kArvFamilyIPv4);
    c.zero();
    EXPECT_TRUE(c.isNull());

    // The null address stays null whatever a caller does with the reference.
    CArvIpAddress::Null() = a;
    EXPECT_TRUE(CArvIpAddress::Null().isNull());
}

TEST(StringResources, LocalisedTextsBesideTheLibrary) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kto-res-" + std::to_string(::getpid()));
    fs::create_directories(dir / "res");
    // A line holds a number, a tab and the text. The second line ends in \r\n and must load
    // without the \r; the third has no tab and must not spoil the other two. DED is the name
    // looked for when LANG is de_DE.
    std::ofstream(dir / "res" / "arvutil.DED.txt") << "1501\tUng\xC3\xBCltig\n1502\tIPv6 fehlt\r\nbad line\n";
    // The simulated module reports this folder as its place, so the res folder beside it is the
    // one searched.
    pf::SimModule module(dir.string());
    pf::ScopedBackend<pf::Module> m(module, &pf::setModule);
    const char* oldLang = std::getenv("LANG");
    // Copied because the pointer from getenv may no longer hold once the variable is changed.
    // LC_ALL and LC_MESSAGES are removed next, as they take precedence over LANG.
    const std::string saved = oldLang ? oldLang : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");

    ::setenv("LANG", "de_DE.UTF-8", 1);
    const auto res = GetLocalizedResourcesForFileName();
    ASSERT_NE(res, nullptr);
    wchar_t buf[kIpTextChars];
    EXPECT_TRUE(loadArvString(res.get(), kIdsInvalid, buf, kIpTextChars));
    EXPECT_EQ(std::wstring(buf), L"Ung\u00FCltig");
    EXPECT_TRUE(loadArvString(res.get(), kIdsIpv6NotSupported, buf, kIpTextChars));
    EXPECT_EQ(std::wstring(buf), L"IPv6 fehlt");
    // A number missing from the file is reported as false.
    EXPECT_FALSE(loadArvString(res.get(), 1503, buf, kIpTextChars));
    wchar_t tiny[4];
    // A short buffer is no failure: 4 places take "Ung" and the terminator, and the call still
    // returns true.
    EXPECT_TRUE(loadArvString(res.get(), kIdsInvalid, tiny, 4));
    EXPECT_EQ(std::wstring(tiny), L"Ung");

    ::setenv("LANG", "fr_FR.UTF-8", 1);  // no such module
    EXPECT_EQ(GetLocalizedResourcesForFileName(), nullptr);
    // Drops what the German and French steps traced, so the comparison below sees the line for
    // LANG=C alone.
    newTraces();
    ::setenv("LANG", "C", 1);
    // Null again, but for another reason: "C" names no language, which is traced, and the caller
    // is left with the English texts.
    EXPECT_EQ(GetLocalizedResourcesForFileName(), nullptr);
    EXPECT_EQ(newTraces(), std::vector<std::string>{"Could not read abbreviated language name, defaulting to English"});

    // Sets LANG back to its old value, or removes it if it was not set, so that later tests in
    // this process are not affected.
    if (oldLang) ::setenv("LANG", saved.c_str(), 1);
    else ::unsetenv("LANG");
    fs::remove_all(dir);
}

}  // namespace
