/*
 * Writes debug text to standard error as UTF-8, and only when the environment variable
 * KTO_DEBUG_OUTPUT is exactly "1". The variable is read once, at construction, so changing it
 * later does not affect an existing object.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/DebugOut.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {
class LinuxDebugOut final : public DebugOut {
public:
    LinuxDebugOut() {
        const char* v = std::getenv("KTO_DEBUG_OUTPUT");
        enabled_ = v && std::strcmp(v, "1") == 0;
    }
    void write(std::wstring_view text) override {
        if (!enabled_) return;
        std::string s = toUtf8(text);
        // An empty text still gives a line of its own.
        if (s.empty() || s.back() != '\n') s += '\n';
        // One write per text so concurrent texts do not mix.
        const char* p = s.data();
        size_t left = s.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            // Debug output is best effort: an error ends this text and is not reported.
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    bool enabled_ = false;
};
}  // namespace

std::unique_ptr<DebugOut> makeLinuxDebugOut() { return std::make_unique<LinuxDebugOut>(); }

}  // namespace kto::platform
