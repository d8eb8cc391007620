#pragma once
#include <string>

namespace kto::cli {

// Ctrl-C, SIGTERM and SIGHUP end the program at once with exit status 130,
// 143 or 129, ending a countdown or progress line first and then printing
// what the innermost InterruptNote says, so the user knows what went on
// without them; every command still running is killed with all it started,
// and private copies of documents are removed.
void installInterruptHandler();

// While it lives, Ctrl-C prints `line` (one line on stderr, e.g. that the
// array keeps configuring and how to follow it again). Notes nest; the
// innermost is said. Made and destroyed on the main thread.
class InterruptNote {
public:
    explicit InterruptNote(std::string line);
    ~InterruptNote();
    InterruptNote(const InterruptNote&) = delete;
    InterruptNote& operator=(const InterruptNote&) = delete;

private:
    std::string text_;
    const InterruptNote* outer_;
};

}  // namespace kto::cli
