// A best-practice document of 1,000 entries: loaded, walked, every result
// written back and saved, against a bare pugixml load and save of the same
// file (the floor any document round trip stands on).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include "bestpractices/BestPracticesXML.h"

namespace {

constexpr int kEntries = 1000;

std::string document() {
    std::string xml = "<?xml version=\"1.0\"?>\n<host>\n\t<bestpracticelist>\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        xml += "\t\t<bp platform=\"Linux\"><caption>Setting " + n +
               "</caption><description>Keep value " + n +
               " within range</description><sourceinfo type=\"command\" datatype=\"integer\">"
               "<commandentry command=\"/usr/sbin/sysctl\" param=\"-n net.core.value" + n +
               "\" key=\"\"/></sourceinfo><acceptablevalue datatype=\"integer\">1-300</acceptablevalue>"
               "<requiredvalue>120</requiredvalue><setinfo><commandentry command=\"/usr/sbin/sysctl\" "
               "param=\"-w net.core.value" + n + "={value}\"/></setinfo><severity>High</severity>"
               "<localeid>1033</localeid></bp>\n";
    }
    return xml + "\t</bestpracticelist>\n</host>\n";
}

struct Fixture {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kto-bench-bp-" + std::to_string(::getpid()));
    std::string file;
    Fixture() {
        std::filesystem::create_directories(dir);
        file = (dir / "bp.xml").string();
        std::ofstream(file, std::ios::binary) << document();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BarePugixmlLoadSave(benchmark::State& state) {
    const std::string& file = fixture().file;
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(file.c_str()));
        benchmark::DoNotOptimize(doc.save_file(file.c_str()));
    }
}
BENCHMARK(BM_BarePugixmlLoadSave)->Unit(benchmark::kMillisecond);

void BM_DocumentLoadWalkWriteBack(benchmark::State& state) {
    const std::wstring file(fixture().file.begin(), fixture().file.end());
    for (auto _ : state) {
        BestPracticesXML doc;
        std::wstring error;
        if (!doc.LockForUpdate(file, error) || !doc.LoadDocument(file, error)) {
            state.SkipWithError("document not loadable");
            break;
        }
        doc.UpdateLastRunTime();
        doc.UpdateHostInfo(L"Debian GNU/Linux", L"bench", L"", L"x86_64");
        for (auto bp = doc.GetFirstBestPractice(); bp; bp = doc.GetNextBestPractice()) {
            bp->setOriginalValue(L"7200");
            bp->setNeedsChange(true);
            doc.UpdateBestPracticeResult(bp.get());
        }
        benchmark::DoNotOptimize(doc.SaveDocument(file, &error));
    }
}
BENCHMARK(BM_DocumentLoadWalkWriteBack)->Unit(benchmark::kMillisecond);

}  // namespace
