#include "tools/ktoconfig/output/Listing.h"

#include <iostream>

#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

Listing::Cell Listing::Cell::shown(nlohmann::json value, std::string text) {
    Cell c;
    c.value_ = std::move(value);
    c.text_ = std::move(text);
    return c;
}

Listing::Cell Listing::Cell::absent(std::string text) {
    Cell c;
    c.text_ = std::move(text);
    return c;
}

Listing::Cell Listing::Cell::textOr(std::string text, std::string whenEmpty) {
    std::string shownText = text.empty() ? std::move(whenEmpty) : text;
    return shown(std::move(text), std::move(shownText));
}

std::string Listing::Cell::text() const {
    if (text_) return *text_;
    return value_->is_string() ? value_->get<std::string>() : value_->dump();
}

Listing::Listing(std::vector<Column> columns, Nested nested)
    : columns_(std::move(columns)), nested_(std::make_shared<const Nested>(std::move(nested))) {}

void Listing::add(std::vector<Cell> cells, Listing inner, std::optional<std::string> whenEmpty) {
    rows_.push_back({std::move(cells), std::make_shared<const Listing>(std::move(inner)), std::move(whenEmpty)});
}

Listing Listing::inner() const { return nested_ ? Listing(nested_->columns) : Listing({}); }

nlohmann::json Listing::json() const {
    nlohmann::json out = nlohmann::json::array();
    for (const Row& row : rows_) {
        nlohmann::json item = nlohmann::json::object();
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].key.empty()) continue;
            if (i >= row.cells.size()) item[columns_[i].key] = nullptr;
            else if (const auto& v = row.cells[i].value()) item[columns_[i].key] = *v;
        }
        if (nested_) item[nested_->key] = row.inner ? row.inner->json() : nlohmann::json::array();
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<std::string> Listing::headings() const {
    std::vector<std::string> out;
    for (const Column& c : columns_)
        if (!c.heading.empty()) out.push_back(c.heading);
    if (nested_)
        for (const std::string& h : inner().headings()) out.push_back(h);
    return out;
}

std::vector<std::vector<std::string>> Listing::lines() const {
    const size_t innerWidth = nested_ ? inner().headings().size() : 0;
    std::vector<std::vector<std::string>> out;
    for (const Row& row : rows_) {
        std::vector<std::string> own, blank;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].heading.empty()) continue;
            own.push_back(i < row.cells.size() ? safeText(row.cells[i].text()) : std::string());
            blank.emplace_back();
        }
        const auto innerLines =
            nested_ && row.inner ? row.inner->lines() : std::vector<std::vector<std::string>>{};
        if (innerLines.empty() && row.whenEmpty) {
            if (innerWidth > 0) {
                own.insert(own.end(), innerWidth - 1, "-");
                own.push_back(safeText(*row.whenEmpty));
            }
            out.push_back(std::move(own));
        }
        for (size_t n = 0; n < innerLines.size(); ++n) {
            std::vector<std::string> line = n == 0 || nested_->repeatOuter ? own : blank;
            line.insert(line.end(), innerLines[n].begin(), innerLines[n].end());
            out.push_back(std::move(line));
        }
    }
    return out;
}

Table Listing::table() const {
    Table t(headings());
    addTo(t);
    return t;
}

void Listing::addTo(Table& table) const {
    for (auto& line : lines()) table.add(std::move(line));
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
