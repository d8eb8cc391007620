#pragma once
#include <cstddef>
#include <span>

#include "protocol/RawConverter.h"
#include "trace/ArvTrace.h"

namespace kto {

// Reads one record from the start of a TLV value with `reader`. A value that
// ends inside the record is refused with a level-1 trace naming `what`; bytes
// after a complete record are not the record's and are left unread, as a
// controller may send a longer value than this side knows.
inline bool decodeRecord(RAWConverter& reader, std::span<const uint8_t> value, const char* function,
                         const wchar_t* what) {
    RawCursor cursor = RawCursor::forDecode(value);
    reader.read(cursor);
    if (!cursor.ok()) {
        KTO_TRACE(1, function, L"%s of %zu bytes refused: it ends inside the record", what, value.size());
        return false;
    }
    if (value.size() > reader.rawSize())
        KTO_TRACE(2, function, L"%s counts %llu of %zu bytes; the rest is not read", what,
                  static_cast<unsigned long long>(reader.rawSize()), value.size());
    return true;
}

}  // namespace kto
