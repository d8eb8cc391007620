// Any bytes as a best-practice document: loaded, walked, written back, saved
// and loaded again, and its hot-fix and blacklist lists read; a refusal is a
// load error, never a crash, and what was saved loads again with the same
// best practices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bestpractices/BestPracticesXML.h"
#include "fuzz/QuietTrace.h"
#include "platform/Files.h"

namespace {

// The document is read and saved through the files layer: in memory here,
// so a run costs the parse and the walk, not a disk round trip.
constexpr const char* kFile = "/fuzz/d.xml";

kto::platform::SimFiles& memoryFiles() {
    static kto::platform::SimFiles* files = [] {
        auto* f = new kto::platform::SimFiles();
        f->addDirectory("/fuzz");
        kto::platform::setFiles(f);
        return f;
    }();
    return *files;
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
    kto::platform::SimFiles& files = memoryFiles();
    if (files.writeFileAtomic(kFile, std::string_view(reinterpret_cast<const char*>(data), size)) != 0) std::abort();
    const std::wstring path = wide(kFile);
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
