// Any bytes as a best-practice document: loaded, walked, written back, saved
// and loaded again, and its hot-fix and blacklist lists read; a refusal is a
// load error, never a crash, and what was saved loads again with the same
// best practices.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bestpractices/BestPracticesXML.h"
#include "fuzz/QuietTrace.h"

namespace {

// One private folder for the whole run, removed at exit.
const std::string& scratchFile() {
    static const std::string file = [] {
        static char folder[] = "/tmp/kto-fuzz-bp-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        std::atexit([] {
            std::remove((std::string(folder) + "/d.xml").c_str());
            ::rmdir(folder);
        });
        return std::string(folder) + "/d.xml";
    }();
    return file;
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

size_t walk(BestPracticesXML& doc, bool writeBack) {
    size_t n = 0;
    for (auto bp = doc.GetFirstBestPractice(); bp; bp = doc.GetNextBestPractice()) {
        ++n;
        if (writeBack) {
            bp->setOriginalValue(bp->getCaption() + L"\u00e9");
            bp->setNeedsChange(!bp->needsChange());
            doc.UpdateBestPracticeResult(bp.get());
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    const std::string& file = scratchFile();
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::wstring path = wide(file);
    std::wstring error;
    BestPracticesXML doc;
    if (!doc.LoadDocument(path, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    IktoHostHotFixesList fixes;
    IktoHostDriversList drivers;
    doc.GetRequiredHotFixes(fixes);
    doc.GetDriverBlacklist(drivers);
    doc.UpdateLastRunTime();
    doc.UpdateHostInfo(L"Debian GNU/Linux", L"h\u00f6st", L"", L"x86_64");
    const size_t count = walk(doc, true);
    if (!doc.SaveDocument(path, &error)) return 0;

    BestPracticesXML again;
    if (!again.LoadDocument(path, error)) std::abort();  // what we write must load
    if (walk(again, false) != count) std::abort();
    return 0;
}
