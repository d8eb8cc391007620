#pragma once
#include <string>

// Who this process runs as, and the capabilities it holds.
namespace kto::platform {

// Root: a real or effective user id of 0.
bool runsAsRoot();
// Whether the group `name` exists and this process is in it (as its
// effective group or one of its supplementary groups).
bool inGroup(const std::string& name);
// Gives up every capability this process holds (effective, permitted,
// inheritable and ambient), so nothing it does later can use one. Returns
// 0 or an errno value.
int dropCapabilities();

}  // namespace kto::platform
