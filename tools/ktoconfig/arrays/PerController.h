#pragma once
// What the commands that ask each picked controller one thing share: why a
// controller's answer failed, and the report of all of them.
#include <nlohmann/json.hpp>

#include <string>

#include "model/IktoArray.h"
#include "tools/ktoconfig/output/Listing.h"
#include "util/ApiResult.h"

namespace kto::cli {

// "no answer" for -1 without a text, "<codeLabel> <code>" for another code
// without one, else the library's text made safe.
std::string failureText(const ApiResult& r, const std::string& codeLabel);

// The controllers' JSON under the array's service tag, or their table, on stdout.
void printPerController(bool json, const IktoArray& array, const Listing& controllers);

}  // namespace kto::cli
