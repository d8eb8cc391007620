/*
 * Captures trace output for tests by changing process-wide state: the trace's active sinks and the
 * installed debug output. The constructor takes both over; the destructor restores the sinks but
 * sets the output to null, so captures must not be nested, or the outer one receives nothing after
 * the inner one ends. Recorded text is kept raw, and each query parses it afresh through lines().
 */
#pragma once
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugOut.h"
#include "trace/ArvTrace.h"

namespace kto::test {

// Routes the process's trace lines to an in-memory debugger output while it
// lives, so a test can read what was traced.
class TraceCapture {
public:
    struct Line {
        int level;             // 1 error, 2 information
        std::wstring message;  // after "LEVEL|function|line|", without CR LF
        std::wstring function;  // the operation named on the line
    };

    TraceCapture() {
        ArvTrace& t = arvTrace();
        t.lastCheck.store(kto::platform::clock().nowSeconds());  // no settings refresh mid-test
        previousSinks_ = t.activeSinks;
        t.activeSinks = kTraceSinkDebug;
        kto::platform::setDebugOut(&out_);
    }
    ~TraceCapture() {
        arvTrace().activeSinks = previousSinks_;
        kto::platform::setDebugOut(nullptr);
    }
    // A copy's destructor would end the capture while the first object still lives.
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Line> lines() const {
        std::vector<Line> out;
        for (std::wstring text : out_.texts()) {
            if (text.ends_with(L"\r\n")) text.resize(text.size() - 2);
            int level = 1;
            size_t pos = text.find(L"ERROR|");
            if (pos == std::wstring::npos) {
                level = 2;
                pos = text.find(L"INFO|");
            }
            if (pos == std::wstring::npos) continue;
            pos = text.find(L'|', pos);  // end of the level word
            const size_t functionStart = pos == std::wstring::npos ? pos : pos + 1;
            // Steps over the function and line fields: in "ERROR|f|12|text" pos goes from 5 to 7
            // to 10, so the message starts at 11. Separators inside the message stay in it, and a
            // text with too few of them is dropped.
            for (int field = 0; field < 2 && pos != std::wstring::npos; ++field) pos = text.find(L'|', pos + 1);
            if (pos != std::wstring::npos) {
                const size_t functionEnd = text.find(L'|', functionStart);
                out.push_back({level, text.substr(pos + 1), text.substr(functionStart, functionEnd - functionStart)});
            }
        }
        return out;
    }
    // Level 0 takes both levels, in the order recorded.
    std::vector<std::wstring> messages(int level = 0) const {
        std::vector<std::wstring> out;
        for (const Line& l : lines())
            if (level == 0 || l.level == level) out.push_back(l.message);
        return out;
    }
    bool contains(const std::wstring& message, int level = 0) const {
        for (const auto& m : messages(level))
            if (m == message) return true;
        return false;
    }
    void clear() { out_.clear(); }

private:
    kto::platform::SimDebugOut out_;
    uint32_t previousSinks_ = 0;
};

}  // namespace kto::test
