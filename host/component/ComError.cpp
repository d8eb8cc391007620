/*
 * Composes the error's full text once, at construction, so that what() can return a pointer into
 * the object without allocating.
 */
#include "host/component/ComError.h"

#include <cstdio>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace kto::com {

ComError::ComError(HRESULT code, std::wstring description) : code_(code), description_(std::move(description)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "COM error 0x%08x: ", static_cast<unsigned>(code_));
    // ErrorMessage() reads code_ and description_, so both must be set by now.
    what_ = buf + platform::toUtf8(ErrorMessage());
}

std::wstring ComError::ErrorMessage() const {
    return description_.empty() ? platform::hresultText(code_) : description_;
}

}  // namespace kto::com
