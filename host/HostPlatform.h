#pragma once

// The operating-system family this build reports for the host and matches
// best practices against. A platform adaptation: the host records and
// best-practice documents of the original platform name their family
// "Windows"; on this build the family is "Linux".
inline constexpr const wchar_t* kHostOsFamily = L"Linux";
