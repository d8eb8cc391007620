#pragma once
#include <utility>

#include "bestpractices/BestPractice.h"
#include "host/component/ComTypes.h"

// The best-practices object's interface: a setter for each field of the
// current best practice, then clear, evaluate or apply it. The host manager
// and the object share this one table so no field is lost between them.
namespace kto::com::bpop {

inline constexpr DispId evaluate = 15;
inline constexpr DispId clear = 16;
inline constexpr DispId apply = 17;

inline constexpr std::pair<DispId, std::wstring BestPracticeFields::*> setters[] = {
    {1, &BestPracticeFields::platform},
    {2, &BestPracticeFields::os},
    {3, &BestPracticeFields::caption},
    {4, &BestPracticeFields::description},
    {5, &BestPracticeFields::sourceType},
    {6, &BestPracticeFields::sourceDataType},
    {7, &BestPracticeFields::registryRoot},
    {8, &BestPracticeFields::registrySource},
    {9, &BestPracticeFields::registryKey},
    {10, &BestPracticeFields::sourceCommand},
    {11, &BestPracticeFields::sourceCommandParam},
    {12, &BestPracticeFields::sourceCommandKey},
    {13, &BestPracticeFields::acceptableValueDataType},
    {14, &BestPracticeFields::acceptableValue},
    {18, &BestPracticeFields::requiredValue},
    {19, &BestPracticeFields::setCommand},
    {20, &BestPracticeFields::setCommandParam},
};

}  // namespace kto::com::bpop
