/*
 * Lets trace tests run against simulated platform services, so they can set the time, folders and
 * registry and then read what was logged. The fixture owns the simulations and hands them to the
 * platform through its ScopedBackend members. FixedIdsTrace adds constant ids and a count of
 * reinitialisations on top of the real trace object. A test creates its trace object inside the
 * fixture, so that it meets the simulations.
 */
#pragma once
// A trace object over the sim platform, with fixed process and thread ids.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugOut.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/Pipe.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

namespace kto::test {

namespace pf = kto::platform;

class FixedIdsTrace : public ArvTrace {
public:
    uint32_t getProcessId() override { return 4321; }
    uint32_t getThreadId() override { return 17; }
    int reinitCount = 0;
    void reinitialize() override {
        // Counted first, then the real work is done, so tests see both the call and its effect.
        ++reinitCount;
        ArvTrace::reinitialize();
    }
    // Asks for the daemon sink as a main program's own set-up would.
    void requestSinks(uint32_t sinks) {
        // Held exclusively over both steps, so no holder of the shared lock sees the new request
        // with the old sinks.
        std::unique_lock<std::shared_mutex> lock(sinkLock_);
        requestedSinks = sinks;
        setupSinks();
    }
};

class TraceTest : public ::testing::Test {
protected:
    static constexpr const char* kAppData = "/home/u/.local/share";
    static constexpr const char* kFolder = "/home/u/.local/share/Corvantis/TaviClient";
    static constexpr const char* kLog = "/home/u/.local/share/Corvantis/TaviClient/KTTraceLog.log";

    // The body runs after the members are set up, so the log's folder exists before a test starts.
    TraceTest() { files.addDirectory(kFolder); }

    std::wstring logText() const { return pf::fromUtf8(files.contents(kLog)); }
    bool debugSaw(const std::wstring& text) const {
        for (const auto& t : debug.texts())
            if (t == text) return true;
        return false;
    }

    pf::SimClock clock{1700000000};  // 14 Nov 2023 22:13:20 UTC
    pf::SimDebugOut debug;
    pf::SimFiles files;
    pf::SimKnownFolders folders{std::string(kAppData)};
    pf::SimSync sync;
    pf::SimRegistry registry;
    pf::SimPipe pipe;
    pf::SimModule module;
    // These must stay below the simulations they refer to: members are built in order of
    // declaration and destroyed in reverse, so each simulation outlives its registration.
    pf::ScopedBackend<pf::Clock> c_{clock, &pf::setClock};
    pf::ScopedBackend<pf::DebugOut> d_{debug, &pf::setDebugOut};
    pf::ScopedBackend<pf::Files> f_{files, &pf::setFiles};
    pf::ScopedBackend<pf::KnownFolders> k_{folders, &pf::setKnownFolders};
    pf::ScopedBackend<pf::Sync> s_{sync, &pf::setSync};
    pf::ScopedBackend<pf::Registry> r_{registry, &pf::setRegistry};
    pf::ScopedBackend<pf::Pipe> p_{pipe, &pf::setPipe};
    pf::ScopedBackend<pf::Module> m_{module, &pf::setModule};
};

}  // namespace kto::test
