#pragma once
// A listing described once: each column's heading for people and its key
// for scripts, so the table and the JSON can never disagree.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

class Listing {
public:
    struct Column {
        std::string heading;  // "ADDRESS"
        std::string key;      // "address"
    };
    explicit Listing(std::vector<Column> columns) : columns_(std::move(columns)) {}

    // One row, a value per column: strings show as they are, other values
    // as their JSON text; the JSON keeps each value's own type.
    void add(std::vector<nlohmann::json> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }

    // [{"key": value, ...}, ...]
    nlohmann::json json() const;
    Table table() const;
    // With `asJson` the JSON on stdout (under `documentKey` when given);
    // otherwise the table, or the line `none` when there are no rows.
    void print(bool asJson, const std::string& none, const std::string& documentKey = "") const;

private:
    std::vector<Column> columns_;
    std::vector<std::vector<nlohmann::json>> rows_;
};

}  // namespace kto::cli
