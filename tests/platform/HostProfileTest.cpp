// The host profile: unset, unreadable, malformed and good files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/HostProfile.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

// Walks one process through five settings of KTO_HOST_PROFILE. A named file that is missing,
// broken or not an object still counts as selected, while hostProfile() is null and the error
// names the path; only an unset variable gives neither a profile nor an error.
TEST(HostProfile, ReadsTheNamedFileOrSaysWhyNot) {
    const fs::path dir = fs::temp_directory_path() / ("kto-profile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is closed at the end of its statement, so the file is complete before a
    // reload reads it.
    std::ofstream(dir / "good.json") << R"({"initiator": {"nodeName": "iqn.2000-01.test:host"}})";
    std::ofstream(dir / "broken.json") << R"({"initiator": )";
    std::ofstream(dir / "array.json") << "[1, 2]";
    struct Case {
        const char* env;  // nullptr: unset
        bool selected, parsed;
        std::string errorHolds;
    };
    const std::string good = (dir / "good.json").string(), broken = (dir / "broken.json").string(),
                      array = (dir / "array.json").string(), missing = (dir / "missing.json").string();
    const Case cases[] = {
        {nullptr, false, false, ""},
        {good.c_str(), true, true, ""},
        {missing.c_str(), true, false, "host profile " + missing + ": cannot read it: No such file or directory"},
        {broken.c_str(), true, false, "host profile " + broken + ": not valid JSON: "},
        {array.c_str(), true, false, "host profile " + array + ": not a JSON object"},
    };
    for (const auto& c : cases) {
        if (c.env) ::setenv("KTO_HOST_PROFILE", c.env, 1);
        else ::unsetenv("KTO_HOST_PROFILE");
        reloadHostProfile();
        EXPECT_EQ(hostProfileSelected(), c.selected) << (c.env ? c.env : "unset");
        // Stops the test on a mismatch, because the next check dereferences the profile.
        ASSERT_EQ(hostProfile() != nullptr, c.parsed) << (c.env ? c.env : "unset");
        if (c.parsed) {
            EXPECT_EQ((*hostProfile())["initiator"]["nodeName"], "iqn.2000-01.test:host");
        }
        if (c.errorHolds.empty()) {
            EXPECT_EQ(hostProfileError(), "");
        } else {
            // rfind from position 0 matches only at the start, so a case fixes the prefix and
            // leaves the JSON parser's own wording open.
            EXPECT_EQ(hostProfileError().rfind(c.errorHolds, 0), 0u) << hostProfileError();
        }
    }
    ::unsetenv("KTO_HOST_PROFILE");
    // Reloads after unsetting, so tests that run later in this process do not see the last case's
    // file.
    reloadHostProfile();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kto::platform
