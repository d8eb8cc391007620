#include "host/component/MultipathConf.h"

#include <iterator>
#include <optional>
#include <vector>

namespace kto::com {

namespace {

std::string trimSpaces(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// The id as a regular expression that matches it and nothing longer.
std::string anchored(const std::string& id) {
    // Multipath reads vendor and product as regular expressions, so special characters are
    // escaped: "DS4.2" becomes "^DS4\.2$". Braces and the backslash are not in the list because
    // parseMultipathTarget has already refused them.
    std::string out = "^";
    for (char c : id) {
        if (std::string_view(".[]()*+?^$|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

// The offsets point into the original text and include a word's quotes, so a caller can cut or
// insert without rebuilding the file from tokens.
struct Token {
    enum Kind { word, open, close } kind;
    std::string text;  // a word without its quotes
    size_t begin = 0;  // offset in the file
    size_t end = 0;
    size_t lineBegin = 0;  // offset of the token's line
    int line = 1;
};

// Words, quoted strings and braces; comments (# or !) run to the line's end.
std::optional<std::string> tokenize(std::string_view s, std::vector<Token>& out) {
    // Produces the tokens in file order. The only failure is a quote not closed on its own line;
    // the returned phrase is worded to follow "it holds".
    int line = 1;
    size_t lineBegin = 0;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            lineBegin = ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#' || c == '!') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '{' || c == '}') {
            out.push_back({c == '{' ? Token::open : Token::close, std::string(1, c), i, i + 1, lineBegin, line});
            ++i;
        } else if (c == '"') {
            const size_t close = s.find('"', i + 1);
            const size_t nl = s.find('\n', i + 1);
            if (close == std::string_view::npos || (nl != std::string_view::npos && nl < close))
                return "an unterminated quoted text on line " + std::to_string(line);
            out.push_back({Token::word, std::string(s.substr(i + 1, close - i - 1)), i, close + 1, lineBegin, line});
            i = close + 1;
        } else {
            // A bare word ends at white space, a brace, a comment sign or a quote, so "device{"
            // gives a word and then an open brace.
            const size_t b = i;
            while (i < s.size() && std::string_view(" \t\r\n{}#!\"").find(s[i]) == std::string_view::npos) ++i;
            out.push_back({Token::word, std::string(s.substr(b, i - b)), b, i, lineBegin, line});
        }
    }
    return std::nullopt;
}

// Index of the brace closing the block opened at `open`, or npos.
size_t closingBrace(const std::vector<Token>& t, size_t open) {
    // The depth is 1 after the first token and falls back to 0 at the matching brace. In a file
    // whose braces balance, npos cannot come back.
    int depth = 0;
    for (size_t i = open; i < t.size(); ++i) {
        if (t[i].kind == Token::open) ++depth;
        else if (t[i].kind == Token::close && --depth == 0) return i;
    }
    return std::string::npos;
}

// The value of `key` directly inside the block [open, close].
std::string valueIn(const std::vector<Token>& t, size_t open, size_t close, std::string_view key) {
    // Nested blocks are skipped by depth, and the value must stand on the key's own line. The
    // first match wins; a key that is absent gives an empty text.
    int depth = 0;
    for (size_t i = open + 1; i < close; ++i) {
        if (t[i].kind == Token::open) ++depth;
        else if (t[i].kind == Token::close) --depth;
        else if (depth == 0 && t[i].text == key && i + 1 < close && t[i + 1].kind == Token::word &&
                 t[i + 1].line == t[i].line)
            return t[i + 1].text;
    }
    return {};
}

}  // namespace

std::string parseMultipathTarget(std::wstring_view text, MultipathTarget& out) {
    for (wchar_t c : text) {
        if (c < 0x20 || c > 0x7E)
            return "the target holds a character that is not printable ASCII (a line break or control character)";
        if (std::wstring_view(L"\"{}#!\\").find(c) != std::wstring_view::npos)
            return std::string("the target holds '") + static_cast<char>(c) +
                   "', which multipath.conf reads as part of its structure";
    }
    // Each character is in the range 0x20 to 0x7E here, so narrowing loses nothing.
    const std::string narrow(text.begin(), text.end());  // printable ASCII only, checked above
    MultipathTarget t;
    // For "ACME    Array 9" the first 8 characters give "ACME" and the rest gives "Array 9". A
    // text of 8 characters or fewer has no product and is refused.
    t.vendor = trimSpaces(std::string_view(narrow).substr(0, 8));
    t.product = narrow.size() > 8 ? trimSpaces(std::string_view(narrow).substr(8)) : std::string();
    if (t.vendor.empty() || t.product.empty())
        return "the target must name the vendor id in its first 8 characters and then the product id";
    out = std::move(t);
    return {};
}

const char* groupingPolicyName(int32_t policy) {
    constexpr int32_t count = static_cast<int32_t>(std::size(kGroupingPolicyNames));
    return policy >= 0 && policy < count ? kGroupingPolicyNames[policy] : nullptr;
}

int32_t groupingPolicyOf(std::string_view name) {
    for (int32_t i = 0; const char* known : kGroupingPolicyNames) {
        if (name == known || name == std::to_string(i)) return i;
        ++i;
    }
    return -1;
}

std::string groupingPolicyList(const char* lastJoin) {
    std::string out;
    const size_t count = std::size(kGroupingPolicyNames);
    for (size_t i = 0; i < count; ++i)
        out += (i == 0 ? "" : i + 1 == count ? lastJoin : ", ") + std::string(kGroupingPolicyNames[i]);
    return out;
}

std::string setDevicePolicy(std::string_view conf, const MultipathTarget& target, const char* policy,
                            std::string& out) {
    std::vector<Token> t;
    if (auto e = tokenize(conf, t)) return *e;
    int depth = 0;
    for (const Token& k : t) {
        depth += k.kind == Token::open ? 1 : k.kind == Token::close ? -1 : 0;
        // Checked at each brace and not just at the end, because "} {" also sums to zero.
        if (depth < 0) return "a closing brace without its block on line " + std::to_string(k.line);
    }
    if (depth != 0) return "a block that is never closed";

    const std::string vendor = anchored(target.vendor), product = anchored(target.product);
    const std::string section = "\tdevice {\n\t\tvendor \"" + vendor + "\"\n\t\tproduct \"" + product +
                                "\"\n\t\tpath_grouping_policy " + policy + "\n\t}\n";
    // The top-level devices block.
    depth = 0;
    // Only the first top-level devices block is used: the loop returns once it has handled one. A
    // word "devices" inside another block has a depth above 0 and is passed over.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind == Token::open) ++depth;
        else if (t[i].kind == Token::close) --depth;
        if (depth != 0 || t[i].text != "devices" || t[i].kind != Token::word || t[i + 1].kind != Token::open) continue;
        const size_t close = closingBrace(t, i + 1);
        for (size_t j = i + 2; j < close; ++j) {
            if (t[j].kind != Token::word || t[j].text != "device" || t[j + 1].kind != Token::open) continue;
            const size_t end = closingBrace(t, j + 1);
            // Compares the written patterns as text and does not evaluate them. A section with a
            // differently written pattern is therefore left alone, and a new one is added.
            if (valueIn(t, j + 1, end, "vendor") == vendor && valueIn(t, j + 1, end, "product") == product) {
                // Exactly the old block's text goes: whatever shares its lines stays.
                const std::string block = section.substr(1, section.size() - 2);
                // The block goes in without the section's leading tab and final newline, because
                // the old block's indentation and line end are still in the surrounding text.
                out = std::string(conf.substr(0, t[j].begin)) + block + std::string(conf.substr(t[end].end));
                return {};
            }
            // Resumes after the section just examined, so its contents are not searched again.
            j = end;
        }
        // Before the devices block's closing brace, on a line of its own.
        const size_t at = t[close].begin;
        // If only white space precedes the brace, the section goes in at the start of that line
        // and the brace keeps its indentation. For "devices { }" it goes right before the brace,
        // after an added newline.
        const bool ownLine = conf.substr(t[close].lineBegin, at - t[close].lineBegin).find_first_not_of(" \t") ==
                             std::string_view::npos;
        out = std::string(conf.substr(0, ownLine ? t[close].lineBegin : at)) + (ownLine ? "" : "\n") + section +
              std::string(conf.substr(ownLine ? t[close].lineBegin : at));
        return {};
    }
    out = std::string(conf);
    // Without this, the new block would continue an unfinished last line, which might be a
    // comment.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "devices {\n" + section + "}\n";
    return {};
}

}  // namespace kto::com
