#pragma once
#include <string>

namespace kto::cli {

// The document the package installs (a conffile): the best-practice
// commands' document when neither --document nor the settings tree names one.
inline constexpr const char* kPackagedBestPracticesDocument = "/etc/ktoconfig4/bestpractices.xml";

// The settings tree's BestPracticesDocumentPath when it holds one, else the
// packaged document.
std::string defaultBestPracticesDocument();

}  // namespace kto::cli
