#pragma once
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/Export.h"
#include "platform/Files.h"
#include "platform/Pipe.h"
#include "platform/Sync.h"

// The trace facility: one object per subsystem writes lines of at most 1024
// wide characters to the sinks set up for it.
//   sinks:      1 = debugger output, 2 = shared log file, 4 = trace daemon pipe
//   line parts: 4 = timestamp "%d-%b-%y %H:%M:%S|", 8 = "subsystem|pid|tid||"
//   levels:     1 = error ("ERROR|"), 2 = information ("INFO|"), 3 = detail;
//               a message is written when its level is at most `level`.
// A line: [timestamp][subsystem|pid|tid||]LEVEL|function|line|message CR LF

enum : uint32_t {
    kTraceSinkDebug = 1,
    kTraceSinkFile = 2,
    kTraceSinkDaemon = 4,
    kTracePartTimestamp = 4,
    kTracePartIds = 8,
};

inline constexpr size_t kTraceLineChars = 1024;  // terminator included
inline constexpr size_t kTraceLineBytes = 1024;  // UTF-8 form of a line
// Lines kept together (see ArvTrace::keepLinesTogether) go out past this
// many bytes or this long after the oldest of them.
inline constexpr size_t kTraceKeptBytes = 16 << 10;
inline constexpr std::chrono::milliseconds kTraceKeptFor{100};

// Past this size the log is set aside as "<log>.1" (the one before it is
// dropped) and a new one begun under the same name. The settings key's value
// "MaxLogFileSize" (bytes; 0 = never) sets it, at least kTraceMinLogBytes.
inline constexpr uint64_t kTraceDefaultMaxLogBytes = 16ull << 20;
inline constexpr uint64_t kTraceMinLogBytes = 64ull << 10;

// A platform handle as GetTracerHandle passes it between modules.
using ArvHandle = void*;
inline ArvHandle const kArvInvalidHandle = reinterpret_cast<ArvHandle>(static_cast<intptr_t>(-1));

template <class CharT>
class ArvTraceT {
public:
    ArvTraceT();
    ArvTraceT(const ArvTraceT&) = delete;
    ArvTraceT& operator=(const ArvTraceT&) = delete;

    virtual bool readSettingsStamp(uint64_t& stamp) = 0;
    virtual void reinitialize() = 0;
    virtual bool hasPendingSettings() = 0;
    virtual void applyPendingSettings() = 0;
    virtual bool openDaemonSink() = 0;
    virtual bool openFileSink() = 0;
    virtual bool openDebugSink() { return true; }
    virtual void closeDaemonSink() = 0;
    virtual void closeFileSink() = 0;
    virtual void writeDebugSink(const CharT* line) = 0;
    virtual void writeFileSink(const CharT* line, size_t length) = 0;
    virtual void writeDaemonSink(uint32_t msgLevel, const CharT* line, size_t length) = 0;
    // After an error line reached the file sink: lines kept back go out now.
    virtual void afterErrorLine() {}
    virtual uint32_t getProcessId() { return 0; }
    virtual uint32_t getThreadId() { return 0; }
    virtual ~ArvTraceT();

    // The entry every caller uses. sourceFile is accepted and not printed;
    // fmt is a wide format (%s = wide text, %hs = narrow text).
    void trace(uint32_t msgLevel, const char* sourceFile, int sourceLine, const char* function,
               const CharT* fmt, ...);
    void vtrace(uint32_t msgLevel, const char* sourceFile, int sourceLine, const char* function,
                const CharT* fmt, va_list args);

    uint32_t activeSinks = 0;
    uint32_t requestedSinks = 0;
    uint64_t settingsStamp = 0;
    std::basic_string<CharT> subsystem;
    std::unique_ptr<CharT[]> logPath;  // absent until the first (re)initialisation
    std::atomic<uint32_t> lineParts{kTracePartTimestamp | kTracePartIds};
    uint32_t level = 2;  // never changed: level 3 is not written
    std::atomic<int64_t> lastCheck{0};
    bool setupOk = false;

protected:
    // Reaches the requested sinks as far as possible; falls back daemon ->
    // file -> debugger output. Callers hold sinkLock_ exclusively.
    void setupSinks();
    void formatLine(uint32_t msgLevel, int64_t now, const char* function, int sourceLine,
                    const CharT* fmt, va_list args);
    // Serialises the refresh (exclusive) against lines being written (shared).
    std::shared_mutex sinkLock_;
    std::atomic<bool> closed_{false};  // set once at unload: later lines are dropped
};

class ArvTrace : public ArvTraceT<wchar_t> {
public:
    ArvTrace();
    ~ArvTrace() override;

    bool readSettingsStamp(uint64_t& stamp) override;
    void reinitialize() override;
    bool hasPendingSettings() override { return false; }
    void applyPendingSettings() override {}
    bool openDaemonSink() override;
    bool openFileSink() override;
    void closeDaemonSink() override;
    void closeFileSink() override;
    void writeDebugSink(const wchar_t* line) override;
    void writeFileSink(const wchar_t* line, size_t length) override;
    void writeDaemonSink(uint32_t msgLevel, const wchar_t* line, size_t length) override;
    uint32_t getProcessId() override;
    uint32_t getThreadId() override;

    // The unload step: farewell on the debugger output, then file, mutex and
    // pipe closed. Later lines are dropped.
    void shutdown();

    // GetTracerHandle's answer for this object.
    bool tracerHandle(ArvHandle* handle);

    // From now on the file sink keeps this process's lines and writes them
    // together, in one locked write, instead of a lock, a write and an unlock
    // each. Kept lines go out when they pass kTraceKeptBytes, with an error
    // line, with the first line kTraceKeptFor after the oldest kept one, on
    // flushLines(), and when the file sink closes. Off unless asked for.
    void keepLinesTogether() { keepLines_.store(true, std::memory_order_relaxed); }
    // Writes the kept lines (nothing when none are kept).
    void flushLines();
    void afterErrorLine() override;

    std::unique_ptr<kto::platform::AppendFile> fileHandle;  // replaced only under the file mutex
    std::unique_ptr<kto::platform::NamedMutex> mutexHandle;
    std::unique_ptr<kto::platform::PipeConnection> pipeHandle;
    bool inheritedHandleInvalid = false;

    // <Local AppData>/Corvantis/TaviClient/ when that folder exists, else "".
    static std::wstring getLogFolder();

    // The size limit in force (reinitialize reads it from the settings key).
    uint64_t maxLogBytes() const { return maxLogBytes_; }

private:
    // Under the file mutex: follows the log's name when another process set
    // the file aside, and sets it aside itself past the size limit.
    void keepLogCurrent();
    bool logCheckDue(size_t bytes);
    // Under the file mutex: the bytes at the end of the log.
    void appendToLog(const char* bytes, size_t n);
    // The kept lines written; the caller holds keptLock_.
    void writeKeptLines();
    bool acquireDaemonHandle();
    bool writePipeOnce(const wchar_t* line, size_t length, int& error);
    ArvHandle daemonHandle() const;
    std::mutex pipeLock_;
    std::string logPathUtf8_;  // logPath as the file layer takes it
    uint64_t maxLogBytes_ = kTraceDefaultMaxLogBytes;
    uint64_t checkEvery_ = 256 << 10;  // bytes written between looks at the log
    // Guarded by the file mutex: what this process wrote since it last
    // looked at the log, and when that was.
    uint64_t bytesSinceCheck_ = 0;
    int64_t lastLogCheck_ = 0;
    std::atomic<bool> keepLines_{false};
    std::mutex keptLock_;
    std::string kept_;  // whole UTF-8 lines, in the order they were traced
    std::chrono::steady_clock::time_point keptSince_;
};

// The process's trace object for "KTOConfig4": created by the library's load
// hook, or on first use where no load hook runs (programs linking the layers).
ArvTrace& arvTrace();
// Writes the farewell and closes the sinks of the process's object (unload hook).
void arvTraceUnload();
// For a short-lived program that writes many lines: the process's object
// keeps its lines together (see keepLinesTogether); they are written at
// exit() and at an abrupt end (platform/AbruptEnd) too. Lines kept when the
// process is killed outright or crashes are lost: at most kTraceKeptFor's or
// kTraceKeptBytes' worth, and never an error line.
void arvTraceKeepLinesTogether();
// Writes what the process's object kept (before a long wait, say).
void arvTraceFlush();
// For a program that makes the log's folder itself and could not: no file
// in the working folder either, the lines go to the debugger output. Called
// before the first trace.
void arvTraceWithoutWorkingFolder();
// For a program that prints warnings in its own style: the one line saying
// why no log file is written goes to notice (without the subsystem prefix)
// instead of stderr. Called before the first trace.
using ArvTraceNotice = void (*)(const std::string& text);
void arvTraceSetNotice(ArvTraceNotice notice);

// Stores the daemon pipe handle of the process's trace object and returns
// true when that sink is active; otherwise stores kArvInvalidHandle.
extern "C" KTO_EXPORT bool GetTracerHandle(ArvHandle* handle);

// Call-site convention: test the level first, then trace.
#define KTO_TRACE(lvl, function, ...)                                                    \
    do {                                                                                 \
        ArvTrace& kto_trace_ = arvTrace();                                               \
        if (kto_trace_.level >= static_cast<uint32_t>(lvl))                              \
            kto_trace_.trace(static_cast<uint32_t>(lvl), __FILE__, __LINE__, (function), \
                             __VA_ARGS__);                                               \
    } while (0)
