#pragma once
// How a host export calls its host function: the arguments checked in the
// order they come (collection first, then each text), the first one refused
// making the export return null, and the code and message as a new result.
#include <string>

#include "bindings/Collections.h"
#include "util/ApiResult.h"

namespace kto::bind {

// The result of a host function as a record the caller releases.
template <class Call>
ApiResult* result(Call&& call) {
    std::wstring message;
    const int32_t code = call(message);
    return new ApiResult(code, std::move(message));
}

// A function of one text argument.
template <class Call>
ApiResult* withText(const char16_t* text, const char* where, Call&& call) {
    std::wstring value;
    if (!textArg(text, value, where)) return nullptr;
    return result([&](std::wstring& m) { return call(value, m); });
}

// A function of one collection argument.
template <class V, class Call>
ApiResult* withCollection(V* list, const char* nullText, const char* where, Call&& call) {
    if (!collectionArg(list, nullText, where)) return nullptr;
    return result([&](std::wstring& m) { return call(*list, m); });
}

// A function of a collection, then a text.
template <class V, class Call>
ApiResult* withCollectionAndText(V* list, const char* nullText, const char16_t* text, const char* where, Call&& call) {
    if (!collectionArg(list, nullText, where)) return nullptr;
    return withText(text, where, [&](const std::wstring& value, std::wstring& m) { return call(*list, value, m); });
}

}  // namespace kto::bind
