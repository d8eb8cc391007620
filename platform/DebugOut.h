#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The debugger output channel: diagnostics nobody asked to see. The Linux
// backend is quiet unless KTO_DEBUG_OUTPUT=1, then it writes to stderr; the
// sim backend keeps every text so tests can read it.
namespace kto::platform {

class DebugOut {
public:
    virtual ~DebugOut() = default;
    // One text as given (a trace line already ends in CR LF; other texts do not).
    virtual void write(std::wstring_view text) = 0;
};

DebugOut& debugOut();
DebugOut* setDebugOut(DebugOut* d);  // nullptr restores the default

std::unique_ptr<DebugOut> makeLinuxDebugOut();
std::unique_ptr<DebugOut> makeSimDebugOut();

class SimDebugOut final : public DebugOut {
public:
    void write(std::wstring_view text) override;
    std::vector<std::wstring> texts() const;
    void clear();

private:
    mutable std::mutex m_;
    std::vector<std::wstring> texts_;
};

}  // namespace kto::platform
