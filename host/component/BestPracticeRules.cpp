/*
 * Turns the text fields of a best practice into data types, program arguments and a verdict on a
 * measured value. The functions share no state and work only on what they are passed.
 * substituteValue takes arguments that are already split, so a value with spaces stays inside one
 * argument. accepts trims and parses both sides with the small parsers here before it compares
 * numbers or booleans. A nullopt means that no answer could be read from the text, and callers
 * must keep it apart from a plain false.
 */
#include "host/component/BestPracticeRules.h"

#include "bestpractices/TextMatch.h"

namespace kto::com::rules {

namespace {
bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
}  // namespace

std::optional<DataType> parseDataType(std::wstring_view text, DataType fallback) {
    if (text.empty()) return fallback;
    if (sameIgnoringCase(text, L"string")) return DataType::string;
    if (sameIgnoringCase(text, L"istring")) return DataType::istring;
    if (sameIgnoringCase(text, L"integer")) return DataType::integer;
    if (sameIgnoringCase(text, L"boolean")) return DataType::boolean;
    return std::nullopt;
}

std::vector<std::string> splitArguments(std::string_view param) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < param.size()) {
        while (i < param.size() && param[i] == ' ') ++i;
        const size_t start = i;
        while (i < param.size() && param[i] != ' ') ++i;
        // Trailing spaces leave start at the end of the text, so no empty argument is added.
        // Quotes have no special meaning: "a 'b c'" gives the three arguments "a", "'b" and "c'".
        if (i > start) args.emplace_back(param.substr(start, i - start));
    }
    return args;
}

std::vector<std::string> substituteValue(std::vector<std::string> args, std::string_view value) {
    static constexpr std::string_view kMark = "{value}";
    for (std::string& a : args) {
        std::string out;
        size_t from = 0;
        // The search goes on behind the mark in the old argument, not in the text being built, so
        // a value that itself contains "{value}" is not expanded again. With value "7",
        // "a={value},b={value}" becomes "a=7,b=7".
        for (size_t at; (at = a.find(kMark, from)) != std::string::npos; from = at + kMark.size())
            out.append(a, from, at - from).append(value);
        a = out.append(a, from, std::string::npos);
    }
    return args;
}

std::wstring_view trim(std::wstring_view t) {
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

std::optional<std::wstring> valueByKey(std::wstring_view output, std::wstring_view key) {
    if (key.empty()) return std::wstring(trim(output));
    while (!output.empty()) {
        const size_t end = output.find(L'\n');
        // Without a further newline, end is npos: substr then takes all that is left as the last
        // line, and output becomes empty, which ends the loop.
        std::wstring_view line = output.substr(0, end);
        output = end == std::wstring_view::npos ? std::wstring_view() : output.substr(end + 1);
        while (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) line.remove_prefix(1);
        if (!line.starts_with(key)) continue;
        std::wstring_view rest = line.substr(key.size());
        if (rest.empty()) continue;
        // The key must end at a separator, so key "size" does not pick up the line "size_max = 4".
        if (rest.front() != L'=' && rest.front() != L':' && !blank(rest.front())) continue;
        rest = trim(rest);
        // One separator at most is dropped, so a value may hold more of them: "opts = a=b" gives
        // "a=b" for key "opts".
        if (!rest.empty() && (rest.front() == L'=' || rest.front() == L':')) rest.remove_prefix(1);
        return std::wstring(trim(rest));
    }
    return std::nullopt;
}

std::optional<long long> parseInteger(std::wstring_view t) {
    if (t.empty()) return std::nullopt;
    bool negative = false;
    if (t.front() == L'-' || t.front() == L'+') {
        negative = t.front() == L'-';
        t.remove_prefix(1);
    }
    // Eighteen digits stay below 10^18 and fit a long long, so the sum below cannot overflow.
    // Leading zeros count towards the limit, and a longer number is refused, not clamped.
    if (t.empty() || t.size() > 18) return std::nullopt;
    long long v = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return std::nullopt;
        v = v * 10 + (c - L'0');
    }
    return negative ? -v : v;
}

std::optional<bool> parseBoolean(std::wstring_view t) {
    for (const wchar_t* yes : {L"true", L"yes", L"on", L"1", L"enabled", L"active"})
        if (sameIgnoringCase(t, yes)) return true;
    for (const wchar_t* no : {L"false", L"no", L"off", L"0", L"disabled", L"inactive"})
        if (sameIgnoringCase(t, no)) return false;
    return std::nullopt;
}

namespace {
// A measured value that is not of its type says nothing about the setting:
// the entry could not be measured, rather than needing a change.
// An empty value is a setting not made, which does not meet any value.
std::optional<bool> unreadable(std::wstring_view current, const wchar_t* kind, std::wstring& error) {
    if (trim(current).empty()) return false;
    error = L"the measured value '" + std::wstring(trim(current)) + L"' is not " + kind;
    return std::nullopt;
}
}  // namespace

std::optional<bool> accepts(DataType type, std::wstring_view acceptable, std::wstring_view current,
                            std::wstring& error) {
    switch (type) {
    case DataType::string:
        // Compared as it stands, blanks included; only the boolean and integer cases trim.
        return acceptable == current;
    case DataType::istring:
        return sameIgnoringCase(acceptable, current);
    case DataType::boolean: {
        // The acceptable value is read first, so a fault in it is reported whatever was measured.
        const auto want = parseBoolean(trim(acceptable));
        if (!want) {
            error = L"acceptable value '" + std::wstring(acceptable) + L"' is not a boolean";
            return std::nullopt;
        }
        const auto have = parseBoolean(trim(current));
        if (!have) return unreadable(current, L"a boolean", error);
        return *have == *want;
    }
    case DataType::integer: {
        const std::wstring_view a = trim(acceptable);
        // "A-B": the range's dash is the first one after its first character,
        // so a negative lower bound still reads.
        const size_t dash = a.size() > 1 ? a.find(L'-', 1) : std::wstring_view::npos;
        // A single number serves as both bounds: "7" means 7 to 7. "-5--1" splits at its second
        // dash into -5 and -1, and "10 - 20" reads as 10 and 20 once the parts are trimmed.
        const auto low = parseInteger(dash == std::wstring_view::npos ? a : trim(a.substr(0, dash)));
        const auto high = dash == std::wstring_view::npos ? low : parseInteger(trim(a.substr(dash + 1)));
        // Reversed bounds such as "20-10" are an error, not a range that no value can meet.
        if (!low || !high || *low > *high) {
            error = L"acceptable value '" + std::wstring(acceptable) + L"' is not an integer or a range A-B";
            return std::nullopt;
        }
        const auto have = parseInteger(trim(current));
        if (!have) return unreadable(current, L"an integer", error);
        return *have >= *low && *have <= *high;
    }
    }
    return false;
}

}  // namespace kto::com::rules
