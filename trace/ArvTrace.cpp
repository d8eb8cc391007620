#include "trace/ArvTrace.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include <unistd.h>

#include "platform/AbruptEnd.h"
#include "platform/Clock.h"
#include "platform/DebugOut.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"
#include "trace/WFormat.h"

namespace pf = kto::platform;

namespace {
constexpr const char* kMutexName = "ArvDebugFileMutex";
constexpr const char* kPipeName = "ArvTrace";
constexpr const wchar_t* kLogFileName = L"KTTraceLog";
constexpr const wchar_t* kLogFileExt = L".log";
// Begins and ends with a slash because it is glued between the data folder and the file name.
constexpr const wchar_t* kAppFolder = L"/Corvantis/TaviClient/";
constexpr int64_t kRefreshSeconds = 30;
constexpr std::chrono::milliseconds kFileMutexWait{1000};
constexpr std::chrono::milliseconds kBusyPipeWait{10000};
constexpr const char* kSettingsKey = "Software\\Arvonics\\LogD";
constexpr const char* kMaxLogSizeValue = "MaxLogFileSize";
constexpr const char* kPreviousLogSuffix = ".1";
// Wait results as the callers' texts print them.
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;
// The line's content (without CR LF and terminator) never exceeds this.
constexpr size_t kContentLimit = kTraceLineChars - 3;

// Appenders into the line buffer; each stops at kContentLimit.
struct Line {
    wchar_t buf[kTraceLineChars];
    size_t n = 0;
    void put(wchar_t c) {
        if (n < kContentLimit) buf[n++] = c;
    }
    void put(const wchar_t* s) {
        while (*s && n < kContentLimit) buf[n++] = *s++;
    }
    void put(const std::wstring& s) {
        for (wchar_t c : s) {
            if (n >= kContentLimit) return;
            buf[n++] = c;
        }
    }
    // Narrow UTF-8 text, decoded as it is copied.
    void putNarrow(const char* s) {
        // A call without a function name leaves that column empty.
        if (!s) return;
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        while (*p && n < kContentLimit) {
            if (*p < 0x80) {
                buf[n++] = static_cast<wchar_t>(*p++);
                continue;
            }
            // Collects a lead byte and up to three continuation bytes, then decodes them together.
            // p moves on by at least one byte even for malformed text, and the terminator is no
            // continuation byte, so the scan cannot run past the end.
            const unsigned char* q = p + 1;
            while (*q && (*q & 0xC0) == 0x80 && q - p < 4) ++q;
            const std::wstring w = pf::fromUtf8(std::string_view(reinterpret_cast<const char*>(p), q - p));
            for (wchar_t c : w) put(c);
            p = q;
        }
    }
    // Text of the caller's choosing: a line end or another control character
    // is written as an escape (\r, \n, \xNN), so one call is one line.
    void putEscaped(const wchar_t* s, size_t count) {
        static const wchar_t hex[] = L"0123456789ABCDEF";
        for (size_t i = 0; i < count && n < kContentLimit; ++i) {
            const wchar_t c = s[i];
            if (c >= 0x20 && c != 0x7F) {
                buf[n++] = c;
            } else if (c == L'\r' || c == L'\n') {
                put(L'\\');
                put(c == L'\r' ? L'r' : L'n');
            } else {
                // Two digits are enough for the codes below 0x20 and for 0x7F: an escape character
                // becomes \x1B. Each put checks the limit itself, so an escape at the very end may
                // be cut but the buffer is not overrun.
                put(L"\\x");
                put(hex[(c >> 4) & 0xF]);
                put(hex[c & 0xF]);
            }
        }
    }
    // printf "%0<width>d" (zeroPad) or "%<width>d" of a signed value.
    void putInt(long long v, int width, bool zeroPad) {
        wchar_t digits[24];
        int k = 0;
        const bool neg = v < 0;
        // Negated as unsigned, because the smallest long long has no positive counterpart.
        unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[k++] = static_cast<wchar_t>(L'0' + u % 10);
            u /= 10;
        } while (u);
        // The sign counts towards the width, with spaces going before it and zeros after it: -5 in
        // width 4 is "  -5" or "-005".
        int len = k + (neg ? 1 : 0);
        if (!zeroPad)
            for (; len < width; ++len) put(L' ');
        if (neg) put(L'-');
        if (zeroPad)
            for (; len < width; ++len) put(L'0');
        while (k) put(digits[--k]);
    }
};

// Set by a program that forbids the working-folder fallback.
std::atomic<bool> g_withoutWorkingFolder{false};
// Set by a program that prints its own warnings in its own style.
std::atomic<ArvTraceNotice> g_notice{nullptr};

// The time of the line this thread is writing, so the file sink need not
// read the clock again.
thread_local int64_t t_lineNow = 0;

const wchar_t* const kMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

void debugText(const wchar_t* text) { pf::debugOut().write(text); }

// A debugger-output text formatted into `cap` wide characters.
template <size_t Cap>
void debugf(const wchar_t* fmt, ...) {
    wchar_t buf[Cap];
    va_list args;
    va_start(args, fmt);
    kto::vwformatInto(buf, Cap, fmt, args);
    va_end(args);
    pf::debugOut().write(buf);
}
}  // namespace

// ---- ArvTraceT -------------------------------------------------------------

template <class CharT>
ArvTraceT<CharT>::ArvTraceT() : subsystem(L"KTOConfig4") {}

template <class CharT>
ArvTraceT<CharT>::~ArvTraceT() = default;

template <class CharT>
void ArvTraceT<CharT>::trace(uint32_t msgLevel, const char* sourceFile, int sourceLine, const char* function,
                             const CharT* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vtrace(msgLevel, sourceFile, sourceLine, function, fmt, args);
    va_end(args);
}

template <class CharT>
void ArvTraceT<CharT>::vtrace(uint32_t msgLevel, const char*, int sourceLine, const char* function,
                              const CharT* fmt, va_list args) {
    if (closed_.load(std::memory_order_acquire)) return;
    const int64_t now = pf::clock().nowSeconds();
    int64_t last = lastCheck.load(std::memory_order_relaxed);
    // One thread runs the refresh; a clock set back also counts as due.
    if ((now - last > kRefreshSeconds || now < last) &&
        lastCheck.compare_exchange_strong(last, now, std::memory_order_acq_rel)) {
        std::unique_lock<std::shared_mutex> lock(sinkLock_);
        uint64_t stamp = 0;
        readSettingsStamp(stamp);
        if (stamp != settingsStamp || !setupOk) {
            reinitialize();
            settingsStamp = stamp;  // so an unchanged key does not re-initialise every time
        }
        if (hasPendingSettings()) applyPendingSettings();
    }
    if (msgLevel > level) return;
    std::shared_lock<std::shared_mutex> lock(sinkLock_);
    // A line no sink takes is not worth formatting.
    if (activeSinks == 0) return;
    t_lineNow = now;
    formatLine(msgLevel, now, function, sourceLine, fmt, args);
    t_lineNow = 0;
}

// The order of the three steps is the fallback chain: each failure clears its own bit and sets the
// one the next step tests. If the daemon cannot be reached, the file is tried in the same pass,
// and if that fails too, the debug output. The caller must keep other threads from writing
// meanwhile.
template <class CharT>
void ArvTraceT<CharT>::setupSinks() {
    setupOk = true;
    if ((requestedSinks & kTraceSinkDaemon) && !openDaemonSink()) {
        writeDebugSink(L"Failed to set up tracing daemon, trying file");
        setupOk = false;
        requestedSinks = (requestedSinks & ~kTraceSinkDaemon) | kTraceSinkFile;
    }
    if ((requestedSinks & kTraceSinkFile) && !openFileSink()) {
        writeDebugSink(L"Failed to set up trace file, trying debug print");
        setupOk = false;
        requestedSinks = (requestedSinks & ~kTraceSinkFile) | kTraceSinkDebug;
    }
    if ((requestedSinks & kTraceSinkDebug) && !openDebugSink()) {
        requestedSinks &= ~kTraceSinkDebug;
        setupOk = false;
    }
    activeSinks = requestedSinks;
    // Needed even when no pipe is open, since closing the daemon sink also turns the timestamp
    // back on.
    if (!(activeSinks & kTraceSinkDaemon)) closeDaemonSink();
    if (!(activeSinks & kTraceSinkFile)) closeFileSink();
}

template <class CharT>
void ArvTraceT<CharT>::formatLine(uint32_t msgLevel, int64_t now, const char* function, int sourceLine,
                                  const CharT* fmt, va_list args) {
    Line line;
    const uint32_t parts = lineParts.load(std::memory_order_relaxed);
    // The optional prefix (timestamp, subsystem and ids) changes at most once
    // a second per thread: it is built then and copied for the other lines.
    struct Prefix {
        const void* owner = nullptr;
        const pf::Clock* clock = nullptr;
        int64_t second = 0;
        uint32_t parts = 0, pid = 0, tid = 0;
        wchar_t text[64];
        size_t n = 0;
        size_t subsystemAt = 0, subsystemLength = 0;  // where the subsystem sits in text
    };
    thread_local Prefix cached;
    const bool stamped = (parts & kTracePartTimestamp) != 0;
    const bool ids = (parts & kTracePartIds) != 0;
    pf::Clock* clock = stamped ? &pf::clock() : nullptr;
    const uint32_t pid = ids ? getProcessId() : 0;
    const uint32_t tid = ids ? getThreadId() : 0;
    if (cached.n != 0 && cached.owner == this && cached.parts == parts && cached.clock == clock &&
        (!stamped || cached.second == now) && cached.pid == pid && cached.tid == tid &&
        (!ids || (cached.subsystemLength == subsystem.size() &&
                  std::wmemcmp(cached.text + cached.subsystemAt, subsystem.data(), subsystem.size()) == 0))) {
        std::wmemcpy(line.buf, cached.text, cached.n);
        line.n = cached.n;
    } else {
        if (stamped) {
            const std::tm tm = clock->localTime(now);
            line.putInt(tm.tm_mday, 2, true);
            line.put(L'-');
            line.put(kMonths[(tm.tm_mon % 12 + 12) % 12]);
            line.put(L'-');
            line.putInt((tm.tm_year % 100 + 100) % 100, 2, true);
            line.put(L' ');
            line.putInt(tm.tm_hour, 2, true);
            line.put(L':');
            line.putInt(tm.tm_min, 2, true);
            line.put(L':');
            line.putInt(tm.tm_sec, 2, true);
            line.put(L'|');
        }
        const size_t subsystemAt = line.n;
        if (ids) {
            line.put(subsystem);
            line.put(L'|');
            line.putInt(static_cast<int32_t>(pid), 4, false);
            line.put(L'|');
            line.putInt(static_cast<int32_t>(tid), 4, false);
            line.put(L"||");
        }
        const bool fits = line.n <= std::size(cached.text);
        cached = Prefix{this, clock, now, parts, pid, tid, {}, fits ? line.n : 0, subsystemAt, subsystem.size()};
        if (fits) std::wmemcpy(cached.text, line.buf, line.n);
    }
    line.put(msgLevel == 1 ? L"ERROR|" : L"INFO|");
    line.putNarrow(function);
    line.put(L'|');
    line.putInt(sourceLine, 0, false);
    line.put(L'|');
    // The message gets what is left; a longer one is cut.
    wchar_t message[kTraceLineChars];
    const size_t length = kto::vwformatInto(message, kContentLimit - line.n + 1, fmt, args);
    line.putEscaped(message, length);
    line.buf[line.n++] = L'\r';
    line.buf[line.n++] = L'\n';
    line.buf[line.n] = L'\0';

    const uint32_t sinks = activeSinks;
    if (sinks & kTraceSinkDebug) writeDebugSink(line.buf);
    if (sinks & kTraceSinkFile) {
        writeFileSink(line.buf, line.n);
        if (msgLevel == 1) afterErrorLine();
    }
    if (sinks & kTraceSinkDaemon) writeDaemonSink(msgLevel, line.buf, line.n);
}

// The template's bodies are in this file alone, so other units link against this instantiation.
template class ArvTraceT<wchar_t>;

// ---- ArvTrace --------------------------------------------------------------

ArvTrace::ArvTrace() {
    debugf<80>(L"Creating ArvTrace object for subsystem %s", subsystem.c_str());
    std::unique_lock<std::shared_mutex> lock(sinkLock_);
    // Called here and not in the base constructor, where virtual calls would not yet reach
    // ArvTrace's versions.
    reinitialize();
}

ArvTrace::~ArvTrace() { shutdown(); }

void ArvTrace::shutdown() {
    std::unique_lock<std::shared_mutex> lock(sinkLock_);
    if (closed_.exchange(true)) return;
    debugf<80>(L"Destroying ArvTrace object for subsystem %s", subsystem.c_str());
    std::lock_guard<std::mutex> pipeGuard(pipeLock_);
    {
        std::lock_guard<std::mutex> kept(keptLock_);
        writeKeptLines();
    }
    fileHandle.reset();
    mutexHandle.reset();
    pipeHandle.reset();
    activeSinks = 0;
}

// Returns the folder with its trailing slash, or an empty string when the data folder is unknown
// or the log folder is not there. reinitialize then ends up with a bare file name, which means the
// working folder.
std::wstring ArvTrace::getLogFolder() {
    const auto base = pf::knownFolders().localAppData();
    if (!base || base->empty()) return {};
    std::wstring folder = pf::fromUtf8(*base) + kAppFolder;
    if (!pf::files().isDirectory(pf::toUtf8(folder.substr(0, folder.size() - 1)))) return {};
    return folder;
}

// Works out path, size limit and sinks afresh. The caller holds sinkLock_ exclusively.
void ArvTrace::reinitialize() {
    const std::wstring path = getLogFolder() + kLogFileName + kLogFileExt;
    if (!logPath || path != logPath.get()) {
        // If memory runs out the previous path stays in use; with none at all openFileSink fails
        // and the debug output takes over.
        auto copy = std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[path.size() + 1]);
        if (copy) {
            std::wmemcpy(copy.get(), path.c_str(), path.size() + 1);
            // A new place for the log: the open file and its lock belong to the old one.
            if (logPath) closeFileSink();
            logPath = std::move(copy);
        }
    }
    uint32_t limit = 0;
    // Three cases: a value that cannot be read gives the default, 0 switches the size limit off,
    // and anything else is raised to at least kTraceMinLogBytes.
    if (pf::readDword(pf::registry(), kSettingsKey, kMaxLogSizeValue, limit) != 0)
        maxLogBytes_ = kTraceDefaultMaxLogBytes;
    else
        maxLogBytes_ = limit == 0 ? 0 : std::max<uint64_t>(limit, kTraceMinLogBytes);
    // A limit of 1 MiB gives a look at the file every 16384 bytes; no limit gives 4096, and large
    // limits stop at 262144.
    checkEvery_ = std::clamp<uint64_t>(maxLogBytes_ / 64, 4096, 256 << 10);
    // Asks for the file each time, which undoes an earlier fallback to the debug output.
    requestedSinks = kTraceSinkFile;
    setupSinks();
}

bool ArvTrace::readSettingsStamp(uint64_t& stamp) {
    return pf::registry().lastWriteTime(kSettingsKey, stamp) == 0;
}

bool ArvTrace::openFileSink() {
    if (!logPath) return false;
    const std::string path = pf::toUtf8(logPath.get());
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (folder.empty() && g_withoutWorkingFolder.load()) {
        debugText(L"ArvUtil: No debug file: the log's folder is missing");
        return false;
    }
    // The log and its lock go only where nobody else could put a link or a
    // file first: a folder of this account's that only it may write (the
    // working folder too, where the log's own is missing).
    if (const std::wstring why = pf::files().unsafeLogFolder(folder.empty() ? "." : folder); !why.empty()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            if (const ArvTraceNotice notice = g_notice.load()) {
                notice("no trace log is written: " + pf::toUtf8(why));
            } else {
                const std::string text = pf::toUtf8(subsystem + L": no trace log is written: " + why) + "\n";
                [[maybe_unused]] const ssize_t w = ::write(2, text.data(), text.size());
            }
        }
        debugf<kTraceLineChars>(L"ArvUtil (%s): No debug file in %hs: %s", subsystem.c_str(),
                                folder.empty() ? "." : folder.c_str(), why.c_str());
        return false;
    }
    if (!mutexHandle) {
        // The lock file lies beside the log, so every process using this
        // log shares it.
        if (const int e = pf::sync().openMutex(kMutexName, folder, mutexHandle)) {
            mutexHandle.reset();
            debugf<kTraceLineChars>(L"ArvUtil (%s): Unable to create mutex %hs, error %d", subsystem.c_str(),
                                    kMutexName, e);
        }
    }
    logPathUtf8_ = path;
    if (fileHandle) return true;
    lastLogCheck_ = 0;  // look at the log with the first line
    if (const int e = pf::files().openAppend(path, fileHandle)) {
        fileHandle.reset();
        debugf<kTraceLineChars>(L"ArvUtil (%s): Unable to create debug file %s, error %d", subsystem.c_str(),
                                logPath.get(), e);
        return false;
    }
    return true;  // appends always land at the end
}

// Tries to share the pipe the main program already uses, found through its exported
// GetTracerHandle. False means that openDaemonSink has to connect by itself.
bool ArvTrace::acquireDaemonHandle() {
    debugText(L"Checking for global tracer handle");
    pipeHandle.reset();
    void* found = pf::module().mainProgramSymbol("GetTracerHandle");
    if (!found) {
        debugText(L"GetTracerHandle not found");
        return false;
    }
    // The symbol found is our own function. Calling it would lead back into tracerHandle and the
    // locks this thread may already hold.
    if (found == reinterpret_cast<void*>(&GetTracerHandle)) {
        debugText(L"This is the *exe* process");
        return false;
    }
    debugText(L"Retrieving tracer daemon handle for process");
    ArvHandle handle = kArvInvalidHandle;
    if (!reinterpret_cast<bool (*)(ArvHandle*)>(found)(&handle)) {
        debugText(L"process not using trace daemon");
        return false;
    }
    inheritedHandleInvalid = handle == kArvInvalidHandle;
    if (inheritedHandleInvalid) return true;  // the first write fails and reconnects
    debugText(L"Got back valid handle");
    if (pf::pipe().duplicate(reinterpret_cast<intptr_t>(handle), pipeHandle) != 0) {
        pipeHandle.reset();
        debugText(L"failed to duplicate daemon handle");
        return false;
    }
    debugText(L"duplicated process daemon handle");
    return true;
}

bool ArvTrace::openDaemonSink() {
    if (!acquireDaemonHandle()) {
        // Skipped only when the main program supplied a usable or an invalid handle. A pipe that
        // has become free can be taken by another client before we connect, so after each
        // successful wait the connection is tried anew; any other error, or a wait that runs out,
        // ends the loop.
        while (!pipeHandle) {
            const int e = pf::pipe().connect(kPipeName, pipeHandle);
            if (e == 0) break;
            pipeHandle.reset();
            if (e == pf::kPipeBusy) {
                debugText(L"Waiting on busy trace pipe");
                if (pf::pipe().waitAvailable(kPipeName, kBusyPipeWait)) continue;
            }
            debugf<kTraceLineChars>(L"ArvTrace %s: failed to open trace pipe %hs, error %d", subsystem.c_str(),
                                    kPipeName, e);
            return false;
        }
    }
    lineParts.fetch_and(~static_cast<uint32_t>(kTracePartTimestamp));  // the daemon stamps lines itself
    return true;
}

// The counterpart of openDaemonSink: lines for the other sinks need their own timestamp again.
void ArvTrace::closeDaemonSink() {
    pipeHandle.reset();
    lineParts.fetch_or(kTracePartTimestamp);
}

void ArvTrace::closeFileSink() {
    {
        // Kept lines belong to the log they were traced for.
        std::lock_guard<std::mutex> kept(keptLock_);
        writeKeptLines();
    }
    fileHandle.reset();
    mutexHandle.reset();
}

void ArvTrace::writeDebugSink(const wchar_t* line) { pf::debugOut().write(line); }

void ArvTrace::writeFileSink(const wchar_t* line, size_t length) {
    if (!mutexHandle) return;
    // Converted before the lock is taken, to keep the other processes' wait short.
    char bytes[kTraceLineBytes];
    const size_t n = pf::toUtf8Into(std::wstring_view(line, length), bytes, sizeof bytes);
    if (n == pf::kNoFit) return;
    if (keepLines_.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> kept(keptLock_);
        const auto now = std::chrono::steady_clock::now();
        if (kept_.empty()) keptSince_ = now;
        kept_.append(bytes, n);
        if (kept_.size() >= kTraceKeptBytes || now - keptSince_ >= kTraceKeptFor) writeKeptLines();
        return;
    }
    appendToLog(bytes, n);
}

void ArvTrace::writeKeptLines() {
    if (kept_.empty()) return;
    // One write of whole lines: another process's lines come before or after.
    if (mutexHandle) appendToLog(kept_.data(), kept_.size());
    kept_.clear();
}

void ArvTrace::flushLines() {
    std::shared_lock<std::shared_mutex> lock(sinkLock_);
    std::lock_guard<std::mutex> kept(keptLock_);
    writeKeptLines();
}

void ArvTrace::afterErrorLine() {
    if (!keepLines_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> kept(keptLock_);  // the caller holds sinkLock_
    writeKeptLines();
}

void ArvTrace::appendToLog(const char* bytes, size_t n) {
    pf::MutexLock lock(*mutexHandle, kFileMutexWait);
    switch (lock.result()) {
        case pf::WaitResult::Acquired: break;
        case pf::WaitResult::Abandoned: debugText(L"ArvUtil: Debug File Mutex was abandoned"); break;
        case pf::WaitResult::TimedOut:
        case pf::WaitResult::Failed:
            debugf<kTraceLineChars>(L"ArvUtil: Debug File Mutex could not be acquired.  Result %d, Error %d",
                                    lock.result() == pf::WaitResult::TimedOut ? kWaitTimeout : kWaitFailed,
                                    lock.error());
            return;
    }
    if (!fileHandle) return;
    if (logCheckDue(n)) keepLogCurrent();
    fileHandle->append(bytes, n);
}

// Looking costs two system calls, so it is done once a second and after a
// share of the limit was written by this process, never per line.
bool ArvTrace::logCheckDue(size_t bytes) {
    bytesSinceCheck_ += bytes;
    const int64_t now = t_lineNow != 0 ? t_lineNow : pf::clock().nowSeconds();
    // With checkEvery_ at 16384 and lines of 100 bytes, the 164th line within one second brings
    // the next look. Comparing for equality makes a clock set back count as a new second.
    if (bytesSinceCheck_ < checkEvery_ && now == lastLogCheck_) return false;
    bytesSinceCheck_ = 0;
    lastLogCheck_ = now;
    return true;
}

// Makes sure the open file is still the one the log's name leads to, then sets it aside once it
// has reached the limit. Runs with the log's mutex held and fileHandle open.
void ArvTrace::keepLogCurrent() {
    pf::Files& files = pf::files();
    // Opens the new file before letting go of the old one, so a failure does not leave the sink
    // without a file.
    auto reopen = [&] {
        std::unique_ptr<pf::AppendFile> fresh;
        if (const int e = files.openAppend(logPathUtf8_, fresh)) {
            debugf<kTraceLineChars>(L"ArvUtil (%s): Unable to create debug file %s, error %d", subsystem.c_str(),
                                    logPath.get(), e);
            return false;  // the open file goes on taking the lines
        }
        fileHandle = std::move(fresh);
        return true;
    };
    pf::FileStatus mine, named;
    if (fileHandle->status(mine) != 0) return;
    const int e = files.status(logPathUtf8_, named);
    if (e == ENOENT || (e == 0 && !named.sameFile(mine))) {
        // Another process set the log aside: write where the name now leads.
        if (!reopen() || fileHandle->status(mine) != 0) return;
    }
    // After a reopen `mine` describes the new file, so a log just set aside by another process is
    // not renamed a second time. A limit of 0 means the log may grow without end.
    if (maxLogBytes_ == 0 || mine.size < maxLogBytes_) return;
    const std::string previous = logPathUtf8_ + kPreviousLogSuffix;
    if (const int r = files.rename(logPathUtf8_, previous)) {
        debugf<kTraceLineChars>(L"ArvUtil (%s): Unable to set aside debug file %s, error %d", subsystem.c_str(),
                                logPath.get(), r);
        return;
    }
    // The open handle follows the renamed file, so without this the lines would go on into the
    // ".1" file. If it fails they do so until a later check finds the name gone and tries again.
    reopen();
}

bool ArvTrace::writePipeOnce(const wchar_t* line, size_t length, int& error) {
    if (!pipeHandle) {
        error = EBADF;
        return false;
    }
    // UTF-16 little-endian, no terminator; characters past U+FFFF take two units.
    uint8_t bytes[kTraceLineChars * 4];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<uint32_t>(line[i]);
        // Surrogate values and anything past U+10FFFF have no valid UTF-16 form and become the
        // replacement character.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        auto unit = [&](uint32_t u) {
            bytes[n++] = static_cast<uint8_t>(u & 0xFF);
            bytes[n++] = static_cast<uint8_t>(u >> 8);
        };
        // U+1F600 less 0x10000 is 0xF600, giving the units D83D and DE00, written as the bytes 3D
        // D8 00 DE. That is four bytes for one character, the most the buffer allows for.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    error = pipeHandle->write(bytes, n);
    return error == 0;
}

// Tries a line at most twice, with a reconnection in between. pipeLock_ keeps threads from mixing
// their writes or replacing the pipe under one another.
void ArvTrace::writeDaemonSink(uint32_t, const wchar_t* line, size_t length) {
    if (length == 0) return;
    std::lock_guard<std::mutex> guard(pipeLock_);
    // Drops the broken pipe and returns whether a new connection could be set up. If not, the sink
    // stays active and the next line fails with EBADF and tries again.
    auto failed = [&](int error) {
        if (inheritedHandleInvalid)
            debugf<512>(L"ArvTrace %s: handle to trace daemon from parent process invalid, retrying",
                        subsystem.c_str());
        else
            debugf<512>(L"ArvTrace %s: failed to write to trace pipe, error %d", subsystem.c_str(), error);
        pipeHandle.reset();
        return openDaemonSink();
    };
    int error = 0;
    if (writePipeOnce(line, length, error)) return;
    if (!failed(error)) return;
    if (writePipeOnce(line, length, error)) return;
    failed(error);  // reconnect for the lines that follow; this one is dropped
}

uint32_t ArvTrace::getProcessId() { return pf::currentProcessId(); }
uint32_t ArvTrace::getThreadId() { return pf::currentThreadId(); }

ArvHandle ArvTrace::daemonHandle() const {
    return pipeHandle ? reinterpret_cast<ArvHandle>(pipeHandle->nativeHandle()) : kArvInvalidHandle;
}

// The first call builds the object and opens the sinks; C++ makes other threads wait until that is
// done.
ArvTrace& arvTrace() {
    // Never destroyed: static destructors of other units may still trace.
    static ArvTrace* const instance = new ArvTrace();
    return *instance;
}

void arvTraceUnload() { arvTrace().shutdown(); }

void arvTraceKeepLinesTogether() {
    static std::once_flag once;
    std::call_once(once, [] {
        arvTrace().keepLinesTogether();
        std::atexit(arvTraceFlush);
        // Never destroyed, like the trace object: an interrupt may come at any time.
        static pf::AbruptEndAction* const onAbruptEnd = new pf::AbruptEndAction(arvTraceFlush);
        (void)onAbruptEnd;
    });
}

void arvTraceFlush() { arvTrace().flushLines(); }

// Has to be called before the first arvTrace(), because the constructor already opens the log
// file.
void arvTraceWithoutWorkingFolder() { g_withoutWorkingFolder.store(true); }

void arvTraceSetNotice(ArvTraceNotice notice) { g_notice.store(notice); }

// False, with an invalid handle stored, tells the asking module that this process has no daemon
// connection to share.
bool ArvTrace::tracerHandle(ArvHandle* handle) {
    if (!handle) return false;
    std::shared_lock<std::shared_mutex> lock(sinkLock_);
    std::lock_guard<std::mutex> pipeGuard(pipeLock_);
    if (activeSinks & kTraceSinkDaemon) {
        *handle = daemonHandle();
        return true;
    }
    *handle = kArvInvalidHandle;
    return false;
}

// C linkage keeps the name unmangled, so that acquireDaemonHandle in another module can find it by
// that name.
extern "C" bool GetTracerHandle(ArvHandle* handle) { return arvTrace().tracerHandle(handle); }
