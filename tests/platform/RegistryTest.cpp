// Both registry backends: key names stay inside the root, values round-trip,
// names match without regard to case, last-write times move.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <memory>

#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

// Runs the same expectations against two registry backends, one that keeps keys as folders on disk
// and one that is simulated, then checks link handling and time conversion separately. The fixture
// installs a simulated clock and builds the backend picked by the test parameter; members are
// destroyed in reverse order, so the registry goes before the clock and the folder. TempDir joins
// the process id with its own address, so folders alive at the same time have different names.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("kto-reg-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

class RegistryBackends : public ::testing::TestWithParam<bool> {
protected:
    RegistryBackends() {
        // True selects the directory backend and false the simulated one.
        if (GetParam()) reg = makeDirectoryRegistry(root().string());
        else reg = std::make_unique<SimRegistry>();
    }
    // Folders above the root are missing too, as on a fresh machine.
    std::filesystem::path root() const { return dir.path / "var" / "lib" / "root"; }
    TempDir dir;
    SimClock clock;
    ScopedBackend<Clock> c_{clock, &setClock};
    std::unique_ptr<Registry> reg;
};

TEST_P(RegistryBackends, KeyPathsAreConfinedToTheRoot) {
    // Both backends must refuse the same keys, though only one has a file system beneath it. The
    // string with a zero byte is built with its length so that the byte survives, and the last key
    // is one letter longer than the 255 bytes Linux commonly allows in a file name.
    const std::string refused[] = {
        "",         "..",        "Software\\..",  "Software\\..\\..\\etc", "\\Software", "Software\\",
        "a\\\\b",   "/etc",      "Software/../x", ".",                     "a\\.\\b",    std::string("a\0b", 3),
        std::string(256, 'k'),
    };
    for (const std::string& key : refused) {
        EXPECT_EQ(reg->createKey(key), EINVAL) << key;
        EXPECT_EQ(reg->writeValue(key, "v", "x"), EINVAL) << key;
        std::string data;
        EXPECT_EQ(reg->readValue(key, "v", data), EINVAL) << key;
        EXPECT_EQ(reg->keyExists(key), EINVAL) << key;
    }
    // An empty name is not in this list: it is valid for a value, as the round-trip test shows,
    // but not for a key.
    const std::string badNames[] = {"..", ".", "a\\b", "a/b", std::string("a\0", 2)};
    for (const std::string& name : badNames) EXPECT_EQ(reg->writeValue("Software", name, "x"), EINVAL) << name;
    if (GetParam()) {
        // Nothing was created outside the root.
        for (const auto& e : fs::recursive_directory_iterator(dir.path))
            EXPECT_EQ(e.path().string().rfind(root().string(), 0), 0u) << e.path();
    }
}

TEST_P(RegistryBackends, ValuesRoundTripAndMatchAnyCase) {
    const std::string key = "Software\\Arvonics\\LogD";
    EXPECT_EQ(reg->keyExists(key), ENOENT);
    std::string data;
    EXPECT_EQ(reg->readValue(key, "Level", data), ENOENT);
    ASSERT_EQ(reg->writeValue(key, "Level", "2"), 0);
    ASSERT_EQ(writeString(*reg, key, "Path", L"C:\\caf\u00E9"), 0);
    // Larger than a signed 32-bit integer can hold (2147483647), so a signed conversion on the way
    // would show.
    ASSERT_EQ(writeDword(*reg, key, "Count", 4000000000u), 0);
    ASSERT_EQ(reg->writeValue(key, "", "default"), 0);
    EXPECT_EQ(reg->keyExists("software\\ARVONICS\\logd"), 0);
    EXPECT_EQ(reg->readValue("SOFTWARE\\arvonics\\LOGD", "level", data), 0);
    EXPECT_EQ(data, "2");
    std::wstring text;
    EXPECT_EQ(readString(*reg, key, "path", text), 0);
    EXPECT_EQ(text, L"C:\\caf\u00E9");
    uint32_t n = 0;
    EXPECT_EQ(readDword(*reg, key, "Count", n), 0);
    EXPECT_EQ(n, 4000000000u);
    // Level was written as the plain text "2" and still reads as a number; Path, which is not
    // numeric, gives EINVAL.
    EXPECT_EQ(readDword(*reg, key, "Level", n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(readDword(*reg, key, "Path", n), EINVAL);
    EXPECT_EQ(reg->readValue(key, "", data), 0);
    EXPECT_EQ(data, "default");

    ASSERT_EQ(reg->writeValue(key, "Level", "3"), 0);  // replaced whole
    EXPECT_EQ(reg->readValue(key, "Level", data), 0);
    EXPECT_EQ(data, "3");

    std::vector<std::string> names;
    EXPECT_EQ(reg->valueNames(key, names), 0);
    // Sorted so that the comparison does not depend on the order in which a backend lists names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"", "Count", "Level", "Path"}));  // no temporary files
    // names still holds four entries here, so the call must replace them. Only the direct child is
    // listed, not LogD below it.
    EXPECT_EQ(reg->subKeys("Software", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"Arvonics"});

    EXPECT_EQ(reg->deleteValue(key, "LEVEL"), 0);
    EXPECT_EQ(reg->readValue(key, "Level", data), ENOENT);
    // Deleting a key takes its whole subtree, so LogD goes too, while the parent Software stays.
    EXPECT_EQ(reg->deleteKey("Software\\Arvonics"), 0);
    EXPECT_EQ(reg->keyExists(key), ENOENT);
    EXPECT_EQ(reg->keyExists("Software"), 0);
}

TEST_P(RegistryBackends, LastWriteTimeFollowsWrites) {
    const std::string key = "System\\Services\\NPF";
    uint64_t t0 = 0, t1 = 0;
    EXPECT_EQ(reg->lastWriteTime(key, t0), ENOENT);
    ASSERT_EQ(reg->createKey(key), 0);
    ASSERT_EQ(reg->lastWriteTime(key, t0), 0);
    EXPECT_GT(t0, fileTimeFromUnix(1600000000));  // a plausible file time, not seconds
    // This moves time for the simulated backend; the directory backend relies on the folder's real
    // mtime, handled next.
    clock.advance(std::chrono::seconds(5));
    if (GetParam()) {
        // The folder's mtime: push it back so the write below must move it.
        const std::string folder = (root() / "System" / "Services" / "NPF").string();
        struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
        // t0 is read again, so that the comparison starts from the time just pushed back.
        ASSERT_EQ(reg->lastWriteTime(key, t0), 0);
    }
    ASSERT_EQ(reg->writeValue(key, "ImagePath", "npf.sys"), 0);
    ASSERT_EQ(reg->lastWriteTime(key, t1), 0);
    EXPECT_GT(t1, t0);
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryBackends, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Directory" : "Sim"; });

TEST(DirectoryRegistry, LinksInsideTheRootAreNotFollowed) {
    TempDir dir;
    fs::create_directories(dir.path / "root" / "Software");
    fs::create_directories(dir.path / "outside");
    fs::create_directory_symlink(dir.path / "outside", dir.path / "root" / "Software" / "Escape");
    auto reg = makeDirectoryRegistry((dir.path / "root").string());
    // The link's target exists and is a folder, so following it would let the write succeed and
    // leave something in "outside".
    EXPECT_EQ(reg->writeValue("Software\\Escape", "v", "x"), EINVAL);
    EXPECT_TRUE(fs::is_empty(dir.path / "outside"));
}

TEST(DirectoryRegistry, FileTimeConversion) {
    EXPECT_EQ(fileTimeFromUnix(0), 116444736000000000ull);
    // One second is 10000000 units of 100 ns, and 999 ns is cut down to 9 units, which together
    // add 10000009 to the value for zero.
    EXPECT_EQ(fileTimeFromUnix(1, 999), 116444736010000009ull);
}

}  // namespace
}  // namespace kto::platform
