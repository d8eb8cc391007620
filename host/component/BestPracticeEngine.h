#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "bestpractices/BestPractice.h"

// The host component's best-practice work on this host: measure a setting
// from the registry layer or a program's output, judge it against the
// acceptable value, and change it with the set command or a registry write.
// The meaning of each field is documented in bestpractices/examples/README.md.
namespace kto::com {

struct EngineLimits {
    std::chrono::milliseconds timeout{10000};  // per program run
    size_t outputCap = 64 * 1024;              // a value's program prints less than this
};

struct Evaluation {
    bool ok = false;  // false: `error` says why nothing was judged
    std::wstring current;
    bool needsChange = false;
    std::wstring error;
};

Evaluation evaluateBestPractice(const BestPracticeFields& bp, const EngineLimits& limits = {});
// True when the change was made; otherwise `error` says why not.
bool applyBestPractice(const BestPracticeFields& bp, std::wstring& error, const EngineLimits& limits = {});

}  // namespace kto::com
