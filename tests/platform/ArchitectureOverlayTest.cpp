// The processor architecture value of the Linux registry: read from uname,
// never written or removed, while the rest of the tree stays the tree's.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/HostSystem.h"
#include "platform/Registry.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEnv = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

TEST(ArchitectureOverlay, ReadsUnameAndRefusesChanges) {
    // The process id keeps test processes running side by side out of each other's trees; removing
    // the folder first clears what an earlier run with the same id left.
    const fs::path root = fs::temp_directory_path() / ("kto-arch-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto reg = makeArchitectureOverlay(makeDirectoryRegistry(root.string()));
    struct utsname u {};
    ::uname(&u);
    std::string value;
    ASSERT_EQ(reg->readValue(kEnv, "PROCESSOR_ARCHITECTURE", value), 0);
    EXPECT_EQ(value, processorArchitectureName(u.machine));
    EXPECT_EQ(reg->readValue("system\\currentcontrolset\\control\\session manager\\environment",
                             "processor_architecture", value), 0);  // any letter case
    EXPECT_EQ(reg->keyExists(kEnv), 0);
    EXPECT_EQ(reg->keyExists("SYSTEM\\CurrentControlSet"), 0);
    // A prefix of the path's text but not a key on it: paths must be matched by whole key names.
    EXPECT_EQ(reg->keyExists("SYSTEM\\CurrentControl"), ENOENT);
    EXPECT_EQ(reg->writeValue(kEnv, "PROCESSOR_ARCHITECTURE", "x86"), EACCES);
    EXPECT_EQ(reg->deleteValue(kEnv, "PROCESSOR_ARCHITECTURE"), EACCES);
    // Refused because the value lies below this key, even though the tree on disk is still empty.
    EXPECT_EQ(reg->deleteKey("SYSTEM"), EACCES);
    // Other values of the key are the tree's.
    ASSERT_EQ(reg->writeValue(kEnv, "OTHER", "1"), 0);
    ASSERT_EQ(reg->readValue(kEnv, "OTHER", value), 0);
    EXPECT_EQ(value, "1");
    std::vector<std::string> names;
    ASSERT_EQ(reg->valueNames(kEnv, names), 0);
    // The overlay's value and the tree's OTHER, each listed once.
    EXPECT_EQ(names.size(), 2u);
    // Read again because the key now exists in the tree as well, and must not hide the overlay's
    // value.
    EXPECT_EQ(reg->readValue(kEnv, "PROCESSOR_ARCHITECTURE", value), 0);
    EXPECT_EQ(value, processorArchitectureName(u.machine));
    fs::remove_all(root);
}

TEST(ArchitectureOverlay, KeysAboveItListTheWayDownOnce) {
    const fs::path root = fs::temp_directory_path() / ("kto-arch-keys-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto reg = makeArchitectureOverlay(makeDirectoryRegistry(root.string()));
    const auto keys = [&reg](const char* key) {
        std::vector<std::string> out;
        EXPECT_EQ(reg->subKeys(key, out), 0) << key;
        // Sorted so that the tests do not depend on listing order. Capitals sort before small
        // letters, which puts "Setup" ahead of "currentcontrolset" below.
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    // The tree is empty here, so these names come from the overlay alone, one step of the path at
    // a time. The last key exists but has nothing below it.
    EXPECT_EQ(keys("SYSTEM"), Names{"CurrentControlSet"});
    EXPECT_EQ(keys("system\\currentcontrolset\\control"), Names{"Session Manager"});
    EXPECT_EQ(keys(kEnv), Names{});
    // Keys the tree holds are listed beside it, and a tree key of the same name only once.
    ASSERT_EQ(reg->createKey("SYSTEM\\Setup"), 0);
    ASSERT_EQ(reg->createKey("SYSTEM\\currentcontrolset\\Services"), 0);
    // Where both hold the key, the tree's spelling is the one listed.
    EXPECT_EQ(keys("SYSTEM"), (Names{"Setup", "currentcontrolset"}));
    // Control comes from the overlay and Services from the tree, although the tree spells their
    // parent differently.
    EXPECT_EQ(keys("SYSTEM\\CurrentControlSet"), (Names{"Control", "Services"}));
    std::vector<std::string> none;
    // Neither in the tree nor on the way to the value, so it is missing rather than empty.
    EXPECT_EQ(reg->subKeys("SOFTWARE", none), ENOENT);
    fs::remove_all(root);
}

TEST(ArchitectureOverlay, MachineNames) {
    // A machine name without a mapping, such as riscv64, comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "AMD64"}, {"aarch64", "ARM64"}, {"i686", "x86"}, {"i386", "x86"},
        {"armv7l", "ARM"},   {"riscv64", "riscv64"},
    };
    for (const auto& [machine, name] : cases) EXPECT_EQ(processorArchitectureName(machine), name) << machine;
}

}  // namespace
}  // namespace kto::platform
