#include "tools/ktoconfig/arrays/PerController.h"
#include "tools/ktoconfig/output/Json.h"

#include <iostream>

namespace kto::cli {

std::string failureText(const ApiResult& r, const std::string& codeLabel) {
    if (!r.resultMsg.empty()) return safeText(r.resultMsg);
    // With the label "error", code 5 without a text reads "error 5".
    return r.resultCode == -1 ? std::string("no answer") : codeLabel + " " + std::to_string(r.resultCode);
}

void printPerController(bool json, const IktoArray& array, const Listing& controllers) {
    if (json)
        printDocument({{"serviceTag", safeText(array.getArrayId())}, {"controllers", controllers.json()}});
    else
        controllers.table().print(std::cout);
}

}  // namespace kto::cli
