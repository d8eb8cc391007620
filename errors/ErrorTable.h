#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

namespace kto {

// A read-only code -> text map, built once and read without a lock.
class ErrorTable {
public:
    ErrorTable(std::initializer_list<std::pair<const int32_t, std::wstring>> entries) : texts_(entries) {}
    const std::wstring& text(int32_t code) const {
        static const std::wstring empty;
        auto it = texts_.find(code);
        return it == texts_.end() ? empty : it->second;
    }

private:
    std::unordered_map<int32_t, std::wstring> texts_;
};

// Forces both tables into existence (the library's load hook calls it so no
// first lookup races another).
void buildErrorTables();

}  // namespace kto
