#include "tools/ktoconfig/output/Listing.h"

#include <iostream>

#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

nlohmann::json Listing::json() const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : rows_) {
        nlohmann::json item = nlohmann::json::object();
        for (size_t i = 0; i < columns_.size(); ++i) item[columns_[i].key] = i < row.size() ? row[i] : nullptr;
        out.push_back(std::move(item));
    }
    return out;
}

Table Listing::table() const {
    std::vector<std::string> headings;
    for (const Column& c : columns_) headings.push_back(c.heading);
    Table t(std::move(headings));
    for (const auto& row : rows_) {
        std::vector<std::string> cells;
        for (const nlohmann::json& v : row) cells.push_back(v.is_string() ? v.get<std::string>() : v.dump());
        t.add(std::move(cells));
    }
    return t;
}

void Listing::print(bool asJson, const std::string& none, const std::string& documentKey) const {
    if (asJson) {
        printDocument(documentKey.empty() ? json() : nlohmann::json{{documentKey, json()}});
    } else if (rows_.empty()) {
        std::cout << none << '\n';
    } else {
        table().print(std::cout);
    }
}

}  // namespace kto::cli
