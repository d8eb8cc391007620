/*
 * Reads the JSON file named by KTO_HOST_PROFILE on first use and caches the outcome, good or bad,
 * until a reload. The three accessors go through current(), which loads under the mutex when
 * nothing is cached yet. A failed load is cached too, so the file is not tried again on each call.
 */
#include "platform/HostProfile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {

struct Loaded {
    bool selected = false;
    std::unique_ptr<nlohmann::json> json;
    std::string error;
};

struct State {
    std::mutex m;
    // References and pointers are used after the mutex is released, so entries are only ever
    // added; dropping an old one would leave callers with dangling pointers.
    std::vector<std::unique_ptr<Loaded>> all;  // every profile read stays alive
    Loaded* current = nullptr;
};

State& state() {
    static State s;
    return s;
}

std::unique_ptr<Loaded> load() {
    auto l = std::make_unique<Loaded>();
    const char* path = std::getenv("KTO_HOST_PROFILE");
    if (!path || !*path) return l;
    l->selected = true;
    const std::string name = std::string("host profile ") + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Copied at once, because building the message may itself change errno.
        const int e = errno;
        l->error = name + ": cannot read it: " + toUtf8(errnoText(e));
        return l;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        auto j = std::make_unique<nlohmann::json>(nlohmann::json::parse(text.str()));
        if (!j->is_object()) {
            l->error = name + ": not a JSON object";
            return l;
        }
        // Set only for a parsed object, so a selected profile has either json or an error text.
        l->json = std::move(j);
    } catch (const nlohmann::json::exception& e) {
        l->error = name + ": not valid JSON: " + e.what();
    }
    return l;
}

Loaded& current() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.current) {
        s.all.push_back(load());
        s.current = s.all.back().get();
    }
    return *s.current;
}

}  // namespace

const nlohmann::json* hostProfile() { return current().json.get(); }

bool hostProfileSelected() { return current().selected; }

const std::string& hostProfileError() { return current().error; }

void reloadHostProfile() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.all.push_back(load());
    s.current = s.all.back().get();
}

}  // namespace kto::platform
