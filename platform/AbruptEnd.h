#pragma once
#include <functional>

// What must be put right even when the program is ended by a signal (a
// terminal's echo): the program's signal handling runs every action that
// lives at that moment, newest first, before it exits.
namespace kto::platform {

class AbruptEndAction {
public:
    explicit AbruptEndAction(std::function<void()> action);
    ~AbruptEndAction();
    AbruptEndAction(const AbruptEndAction&) = delete;
    AbruptEndAction& operator=(const AbruptEndAction&) = delete;

private:
    friend void runAbruptEndActions();
    std::function<void()> action_;
};

void runAbruptEndActions();

}  // namespace kto::platform
