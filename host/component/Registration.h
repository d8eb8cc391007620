#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/component/ComRuntime.h"

// The host configuration component's two classes.
namespace kto::com {

inline constexpr const wchar_t* kHostProviderProgId = L"KTOHostConfigLib.CoKTOHostConfigLib";
inline constexpr const wchar_t* kBestPracticesProgId = L"KTOHostConfigLib.CoKTOHostBestPractices";

inline const Guid kHostProviderIid{"{4366D168-4AE7-4924-9E9A-7E56648E6627}"};
inline const Guid kBestPracticesIid{"{AC501759-DF12-4779-8FCC-A8E002D09926}"};

// ProgID -> class, as the class table starts.
std::vector<std::pair<std::wstring, ClassEntry>> componentClasses();

// The best-practices object (its own file): evaluates and applies the
// current best practice with the best-practice engine.
DispatchRef makeBestPracticesObject();

}  // namespace kto::com
