#include "tools/ktoconfig/input/DefaultDocument.h"

#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace kto::cli {

std::string defaultBestPracticesDocument() {
    // Where the host library looks for the default location too.
    std::wstring path;
    if (platform::readString(platform::registry(), "Software\\Wow6432Node\\Brannock Storage",
                             "BestPracticesDocumentPath", path) == 0 &&
        !path.empty())
        return platform::toUtf8(path);
    return kPackagedBestPracticesDocument;
}

}  // namespace kto::cli
