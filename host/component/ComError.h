#pragma once
#include <exception>
#include <string>

#include "host/component/ComTypes.h"

namespace kto::com {

// A failed dispatch call. Its message is the text of the code, or the
// callee's own description where it gave one with hr::exception.
class ComError : public std::exception {
public:
    explicit ComError(HRESULT code, std::wstring description = {});
    HRESULT Error() const { return code_; }
    std::wstring ErrorMessage() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    HRESULT code_;
    std::wstring description_;
    std::string what_;
};

}  // namespace kto::com
