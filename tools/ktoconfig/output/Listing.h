#pragma once
// A listing described once: each column's heading for people and its key
// for scripts, so the table and the JSON can never disagree.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

class Listing {
public:
    struct Column {
        std::string heading;  // "ADDRESS"; empty: a key of the JSON only
        std::string key;      // "address"; empty: a column of the table only
    };

    // One value: strings show as they are, other values as their JSON text,
    // unless the cell says its own text (a state's word beside its number);
    // the JSON keeps each value's own type. An absent value has no key in
    // the JSON and reads "-" (or the text given).
    class Cell {
    public:
        template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Cell>>>
        Cell(T&& value) : value_(nlohmann::json(std::forward<T>(value))) {}  // implicit: a cell reads as its value
        static Cell shown(nlohmann::json value, std::string text);
        static Cell absent(std::string text = "-");
        // A text the JSON keeps as it is, even empty; the table shows
        // `whenEmpty` for an empty one.
        static Cell textOr(std::string text, std::string whenEmpty = "-");

        const std::optional<nlohmann::json>& value() const { return value_; }
        std::string text() const;

    private:
        Cell() = default;
        std::optional<nlohmann::json> value_;
        std::optional<std::string> text_;
    };

    // Each row's own list under `key` (disks per controller, controllers per
    // array). In the table its rows follow the row's cells, which show on
    // the first of them only, or on each with `repeatOuter`.
    struct Nested {
        std::string key;
        std::vector<Column> columns;
        bool repeatOuter = false;
    };

    explicit Listing(std::vector<Column> columns) : columns_(std::move(columns)) {}
    Listing(std::vector<Column> columns, Nested nested);

    // One row, a cell per column.
    void add(std::vector<Cell> cells) { rows_.push_back({std::move(cells), nullptr, "-"}); }
    // With its own list (made by `inner()`; a listing without a nested
    // shape keeps none): when that is empty, the table shows the row once,
    // "-" under the list's columns and `whenEmpty` in the last, or not at
    // all without `whenEmpty`.
    void add(std::vector<Cell> cells, Listing inner, std::optional<std::string> whenEmpty = "-");
    // An empty list of the nested shape, for one row's own.
    Listing inner() const;
    bool empty() const { return rows_.empty(); }

    // [{"key": value, ...}, ...]
    nlohmann::json json() const;
    std::vector<std::string> headings() const;
    Table table() const;
    // Adds the rows to a table of these headings (rows shown as they come).
    void addTo(Table& table) const;
    // With `asJson` the JSON on stdout (under `documentKey` when given);
    // otherwise the table, or the line `none` when there are no rows.
    void print(bool asJson, const std::string& none, const std::string& documentKey = "") const;

private:
    struct Row {
        std::vector<Cell> cells;
        std::shared_ptr<const Listing> inner;
        std::optional<std::string> whenEmpty;
    };
    std::vector<std::vector<std::string>> lines() const;

    std::vector<Column> columns_;
    std::shared_ptr<const Nested> nested_;
    std::vector<Row> rows_;
};

}  // namespace kto::cli
