#pragma once
// Runs a command as a member of group ktoconfig without touching the
// machine's /etc/group: a copy with the group added is bound over it in a
// private mount namespace, and setpriv gives the account that group.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kto::test {

inline constexpr const char* kArrayGroupId = "64711";  // the fake group's id

// The group database with group ktoconfig (kArrayGroupId) added, in `scratch`.
inline std::string groupFileWithArrayGroup(const std::filesystem::path& scratch) {
    std::ifstream in("/etc/group");
    std::ostringstream text;
    text << in.rdbuf();
    const std::filesystem::path file = scratch / "group-with-ktoconfig";
    std::ofstream(file) << text.str() << "ktoconfig:x:" << kArrayGroupId << ":\n";
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    return file.string();
}

// `command` (a setpriv line) where group ktoconfig exists: run it after
// this prefix.
inline std::vector<std::string> withArrayGroup(const std::filesystem::path& scratch) {
    return {"unshare", "-m", "--propagation", "private", "sh", "-c", "mount --bind \"$0\" /etc/group && exec \"$@\"",
            groupFileWithArrayGroup(scratch)};
}

}  // namespace kto::test
