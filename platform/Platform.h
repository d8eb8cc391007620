#pragma once
#include <atomic>
#include <memory>

// Process-wide choice of operating-system backends. Every service in this
// folder has a Linux backend and a deterministic sim backend; KTO_PLATFORM=sim
// selects the sim ones, and a test may install its own object for any service
// (the installer keeps ownership and must uninstall before it dies).
namespace kto::platform {

// True when KTO_PLATFORM=sim was set when the first backend was chosen.
bool simSelected();

// The holder behind each service's accessor: an installed object wins,
// otherwise the default backend, created once and kept for the process's life
// (so it outlives every static that may still trace during exit).
template <class I>
class Backend {
public:
    using Factory = std::unique_ptr<I> (*)();
    Backend(Factory linuxBackend, Factory simBackend) : linux_(linuxBackend), sim_(simBackend) {}
    I& get() {
        if (I* p = installed_.load(std::memory_order_acquire)) return *p;
        I* d = default_.load(std::memory_order_acquire);
        if (!d) {
            I* fresh = (simSelected() ? sim_() : linux_()).release();
            if (default_.compare_exchange_strong(d, fresh, std::memory_order_acq_rel)) d = fresh;
            else delete fresh;
        }
        return *d;
    }
    // What a test installed, or null.
    I* installed() const { return installed_.load(std::memory_order_acquire); }
    // Installs `b` (nullptr restores the default); returns what was installed.
    I* install(I* b) { return installed_.exchange(b, std::memory_order_acq_rel); }

private:
    Factory linux_;
    Factory sim_;
    std::atomic<I*> installed_{nullptr};
    std::atomic<I*> default_{nullptr};
};

// Installs a backend for the lifetime of the guard, then restores the previous one.
template <class I>
class ScopedBackend {
public:
    using Setter = I* (*)(I*);
    ScopedBackend(I& backend, Setter set) : set_(set), previous_(set(&backend)) {}
    ~ScopedBackend() { set_(previous_); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    Setter set_;
    I* previous_;
};

}  // namespace kto::platform
