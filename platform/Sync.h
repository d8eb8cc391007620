#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Named mutexes shared by every process of the machine that uses the same
// folder. Linux: flock on "<folder>/<name>.lock" plus an in-process lock
// (flock alone does not exclude threads sharing one open file).
namespace kto::platform {

enum class WaitResult {
    Acquired,
    Abandoned,  // acquired, but the previous owner ended without releasing
    TimedOut,
    Failed,
};

class NamedMutex {
public:
    virtual ~NamedMutex() = default;
    // Waits at most `limit`. On Failed, `error` holds the errno value.
    virtual WaitResult wait(std::chrono::milliseconds limit, int& error) = 0;
    // Releases a mutex this thread acquired.
    virtual void release() = 0;
};

class Sync {
public:
    virtual ~Sync() = default;
    // Creates or opens the mutex `name` kept in `folder` (empty: the current
    // directory). Returns 0 or an errno value.
    virtual int openMutex(const std::string& name, const std::string& folder,
                          std::unique_ptr<NamedMutex>& out) = 0;
    // The same, in the folder open as `folderFd`; `folder` names it for the
    // backends that keep no descriptors.
    virtual int openMutexIn(int folderFd, const std::string& folder, const std::string& name,
                            std::unique_ptr<NamedMutex>& out) {
        (void)folderFd;
        return openMutex(name, folder, out);
    }
};

Sync& sync();
Sync* setSync(Sync* s);  // nullptr restores the default

std::unique_ptr<Sync> makeLinuxSync();
std::unique_ptr<Sync> makeSimSync();

// Holds a named mutex for a scope: released on every path.
class MutexLock {
public:
    MutexLock(NamedMutex& m, std::chrono::milliseconds limit) : m_(m) {
        result_ = m_.wait(limit, error_);
    }
    ~MutexLock() {
        if (owns()) m_.release();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    bool owns() const { return result_ == WaitResult::Acquired || result_ == WaitResult::Abandoned; }
    WaitResult result() const { return result_; }
    int error() const { return error_; }

private:
    NamedMutex& m_;
    WaitResult result_;
    int error_ = 0;
};

// In-process named mutexes; a test may force the result of the next waits.
class SimSync final : public Sync {
public:
    int openMutex(const std::string& name, const std::string& folder,
                  std::unique_ptr<NamedMutex>& out) override;
    // The next `count` waits on `name` return `result` without taking it.
    void forceResult(const std::string& name, WaitResult result, int count = 1);
    // Every later open fails with `error` (0 clears it).
    void failOpen(int error);

    struct State;

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<State>> mutexes_;
    int openError_ = 0;
};

}  // namespace kto::platform
