#pragma once
#include <cstddef>
#include <span>

#include "protocol/RawConverter.h"
#include "trace/ArvTrace.h"

namespace kto {

// Reads one whole TLV value with `reader` and checks that the record filled
// it exactly: a value that ends inside the record, or goes on after it, is
// refused with a level-1 trace naming `what`.
inline bool decodeWholeValue(RAWConverter& reader, std::span<const uint8_t> value, const char* function,
                             const wchar_t* what) {
    RawCursor cursor = RawCursor::forDecode(value);
    reader.read(cursor);
    if (!cursor.ok()) {
        KTO_TRACE(1, function, L"%s of %zu bytes refused: it ends inside the record", what, value.size());
        return false;
    }
    if (cursor.position() != value.size()) {
        KTO_TRACE(1, function, L"%s of %zu bytes refused: the record ends after %zu bytes", what, value.size(),
                  cursor.position());
        return false;
    }
    return true;
}

}  // namespace kto
