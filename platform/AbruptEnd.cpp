#include "platform/AbruptEnd.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kto::platform {

namespace {
std::mutex g_mutex;
std::vector<AbruptEndAction*> g_actions;
}  // namespace

AbruptEndAction::AbruptEndAction(std::function<void()> action) : action_(std::move(action)) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_actions.push_back(this);
}

AbruptEndAction::~AbruptEndAction() {
    // Waits for a run in progress: the program ends with it.
    std::lock_guard<std::mutex> g(g_mutex);
    g_actions.erase(std::remove(g_actions.begin(), g_actions.end(), this), g_actions.end());
}

void runAbruptEndActions() {
    std::lock_guard<std::mutex> g(g_mutex);
    for (auto it = g_actions.rbegin(); it != g_actions.rend(); ++it) (*it)->action_();
}

}  // namespace kto::platform
