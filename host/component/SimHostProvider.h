#pragma once
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/component/HostProvider.h"

// A host provider that answers from the "provider" section of a host
// profile (format: tests/host/profiles/README.md). Deterministic: the same
// section and the same calls give the same answers.
namespace kto::com {

struct SimCall {
    DispId id = 0;
    std::vector<std::wstring> args;  // the in arguments as text (null as "<null>")
};

class SimCallLog {
public:
    void add(SimCall c) {
        std::lock_guard lock(m_);
        calls_.push_back(std::move(c));
    }
    std::vector<SimCall> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::vector<DispId> ids() const;

private:
    mutable std::mutex m_;
    std::vector<SimCall> calls_;
};

// `section` is copied; `log`, when given, records every call.
std::unique_ptr<HostProvider> makeSimHostProvider(const nlohmann::json& section,
                                                  std::shared_ptr<SimCallLog> log = nullptr);

// Every call fails with hr::exception and `why` (a host profile that cannot
// be used must never turn into answers from the real host).
std::unique_ptr<HostProvider> makeFailingHostProvider(std::wstring why);

}  // namespace kto::com
