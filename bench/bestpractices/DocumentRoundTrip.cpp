// A best-practice document of 1,000 entries: loaded, walked, every result
// written back and saved — by the document alone, and as the host manager's
// whole run on the sim host provider (each entry measured from the settings
// tree by the best-practices object) — against a bare pugixml load and save
// of the same file, the floor any document round trip stands on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include "bestpractices/BestPracticesXML.h"
#include "host/HostMgr.h"
#include "host/component/ComRuntime.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "tests/TrustedScratch.h"
#include "trace/ArvTrace.h"

namespace {

constexpr int kEntries = 1000;

// Every entry reads a value of the settings tree, so the run measures the
// document and the component calls, not the start of 1,000 programs.
std::string document() {
    std::string xml = "<?xml version=\"1.0\"?>\n<host>\n\t<bestpracticelist>\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        xml += "\t\t<bp platform=\"Linux\"><caption>Setting " + n +
               "</caption><description>Keep value " + n +
               " within range</description><sourceinfo type=\"registry\" datatype=\"integer\">"
               "<registryentry root=\"HKLM\" source=\"Software\\Brannock Storage\\Bench\" key=\"Value" + n +
               "\"/></sourceinfo><acceptablevalue datatype=\"integer\">1-300</acceptablevalue>"
               "<requiredvalue>120</requiredvalue><setinfo><commandentry command=\"/usr/sbin/sysctl\" "
               "param=\"-w net.core.value" + n + "={value}\"/></setinfo><severity>High</severity>"
               "<localeid>1033</localeid></bp>\n";
    }
    return xml + "\t</bestpracticelist>\n</host>\n";
}

// Beside the benchmark in the build tree: a document below /tmp, which
// everyone may write, is not trusted, and its run would change nothing.
struct Fixture {
    std::filesystem::path dir = kto::test::trustedScratch() / ("kto-bench-bp-" + std::to_string(::getpid()));
    std::string file;
    Fixture() {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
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

// quiet = false: the trace lines go to the log as in any run (four lines of
// level 2 a best practice, each an append under the log's file lock);
// quiet = true: the lines are formatted but written nowhere, which leaves
// the document and the component calls.
void runOnSimProvider(benchmark::State& state, bool quiet) {
    using namespace kto::com;
    const std::wstring file(fixture().file.begin(), fixture().file.end());
    kto::platform::SimRegistry reg;
    for (int i = 0; i < kEntries; ++i)
        kto::platform::writeString(reg, "Software\\Brannock Storage\\Bench", "Value" + std::to_string(i),
                                   std::to_wstring(i % 600));
    kto::platform::ScopedBackend<kto::platform::Registry> useRegistry(reg, &kto::platform::setRegistry);
    ScopedInitialize com;
    ScopedClassEntry provider(kHostProviderProgId,
                              [] { return makeHostProviderObject(makeSimHostProvider(nlohmann::json::object())); });
    ArvTrace& trace = arvTrace();
    const uint32_t sinks = trace.activeSinks;
    for (auto _ : state) {
        if (quiet) {
            trace.lastCheck.store(kto::platform::clock().nowSeconds());  // no settings refresh turns them back on
            trace.activeSinks = 0;
        }
        CHostMgr mgr;
        mgr.Initialize();
        IktoBestPracticesList list;
        std::wstring message;
        if (mgr.GetBestPracticeRunResults(list, file, message, true) != 0 || list.size() != kEntries) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    trace.activeSinks = sinks;
}

void BM_HostManagerRunOnSimProvider(benchmark::State& state) { runOnSimProvider(state, false); }
BENCHMARK(BM_HostManagerRunOnSimProvider)->Unit(benchmark::kMillisecond);

void BM_HostManagerRunOnSimProviderTraceUnwritten(benchmark::State& state) { runOnSimProvider(state, true); }
BENCHMARK(BM_HostManagerRunOnSimProviderTraceUnwritten)->Unit(benchmark::kMillisecond);

}  // namespace
