// One level-2 trace line appended to the shared log under the cross-process
// lock, against a bare write of the same bytes to the same kind of file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace {

namespace fs = std::filesystem;

struct BenchFolder {
    fs::path root = fs::temp_directory_path() / ("kto-bench-" + std::to_string(::getpid()));
    BenchFolder() {
        fs::create_directories(root / "Corvantis" / "TaviClient");
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    ~BenchFolder() { fs::remove_all(root); }
};

void BM_TraceLine(benchmark::State& state) {
    BenchFolder folder;
    ArvTrace t;
    int i = 0;
    for (auto _ : state)
        t.trace(2, __FILE__, __LINE__, "CHello4::run", L"Received %d bytes from %hs on adapter %s", ++i,
                "00:11:22:33:44:55", L"eth0");
    state.SetBytesProcessed(state.iterations() * 110);
}
BENCHMARK(BM_TraceLine);

void BM_BareWrite(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = (folder.root / "bare.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = kto::platform::toUtf8(
        L"22-Dec-25 18:46:00|KTOConfig4|1234|1234||INFO|CHello4::run|31|Received 1 bytes from "
        L"00:11:22:33:44:55 on adapter eth0\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_BareWrite);

// The floor under the lock: the bare write between flock and unlock.
void BM_BareWriteUnderFlock(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = (folder.root / "bare.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const int lock = ::open((folder.root / "bare.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string line(110, 'x');
    for (auto _ : state) {
        ::flock(lock, LOCK_EX | LOCK_NB);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::flock(lock, LOCK_UN);
    }
    ::close(fd);
    ::close(lock);
}
BENCHMARK(BM_BareWriteUnderFlock);

// The formatting half alone (no sink): where the time goes besides the write.
void BM_FormatOnly(benchmark::State& state) {
    wchar_t buf[kTraceLineChars];
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kto::wformatInto(buf, kTraceLineChars, L"Received %d bytes from %hs on adapter %s",
                                                  ++i, "00:11:22:33:44:55", L"eth0"));
}
BENCHMARK(BM_FormatOnly);

}  // namespace
