#pragma once
// The controllers' side of the setup protocol, free of any I/O: a received
// frame goes in, a record of it and the frames to send come out. The
// program around it (main.cpp) owns the capture handles and the clock.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "tools/ctrlsim/Profile.h"
#include "tools/ctrlsim/Wire.h"

namespace kto::sim {

using Clock = std::chrono::steady_clock;

struct Outgoing {
    Clock::time_point due;
    size_t iface = 0;
    Bytes frame;
};

struct FloodJob {
    size_t iface = 0;
    Mac dst{};
    uint32_t remaining = 0;
    Clock::time_point next;
    uint32_t sent = 0;  // frames of this flood sent so far
};

struct Actions {
    std::vector<Outgoing> frames;
    std::vector<FloodJob> floods;
};

class Simulator {
public:
    // Checks that every controller's answers fit one message; throws
    // ProfileError otherwise. Keys must be loaded (loadKeys) before.
    explicit Simulator(Profile profile, Clock::time_point start = Clock::now());

    // One frame seen on interface `iface`. Gives the record of the request
    // (none for frames that are not this protocol's) and adds the answers.
    std::optional<nlohmann::json> receive(size_t iface, ByteView frame, Clock::time_point now, Actions& out);

    // Floods that start with the simulator (trigger "start").
    void start(size_t ifaceCount, Actions& out);
    // One flood frame to `dst`.
    // The flood's frame number `index` (every frame alike unless the flood
    // is of made-up controllers' hello answers).
    Bytes floodFrame(const Mac& dst, uint32_t index) const;

    const Profile& profile() const { return profile_; }

    // The hello answer body of a controller, before faults.
    Bytes helloMessage(const Controller& c) const { return hello(c).bytes(); }

private:
    struct State {
        std::optional<Clock::time_point> setupAt;
        uint32_t pollsSinceSetup = 0;
        // The controller as the accepted setup left it: what its hello
        // reports once the array is set up.
        std::optional<Controller> applied;
        // The identification light as the last blink request left it.
        std::optional<uint16_t> light;
    };
    struct PollView {
        uint16_t status = 0;
        uint16_t state = 0;
        std::string error;
        std::vector<StepEntry> steps;
    };

    PollView pollView(const Controller& c, const State& s, Clock::time_point now) const;
    // `configured`: the answer of a controller whose array has been set up.
    MessageBuilder hello(const Controller& c, bool configured = false) const;
    bool arraySetUp(const Controller& c, Clock::time_point now) const;
    // Indexes of the controllers sharing controller i's service tag, i among them.
    std::vector<size_t> arrayOf(size_t i) const;
    MessageBuilder poll(const Controller& c, const PollView& v) const;
    MessageBuilder setup(const Controller& c) const;
    MessageBuilder blink(const Controller& c, uint8_t code) const;
    MessageBuilder disk(const Controller& c) const;
    void appendExtra(const Controller& c, Exchange e, MessageBuilder& b) const;
    void answer(const Controller& c, Exchange e, size_t iface, const Mac& dst, MessageBuilder msg,
                Clock::time_point now, Actions& out) const;
    void recordSetup(const Controller* c, ByteView payload, nlohmann::json& rec,
                     std::vector<std::string>& problems) const;
    // `c` with the settings of a setup request; `peer`: `c` is the one the
    // request describes in its peer fields (its eth0 there).
    static Controller applySetup(const Controller& c, ByteView payload, bool peer);

    Profile profile_;
    std::vector<State> state_;
    std::vector<std::string> publicKeys_;  // text sent in hello, per controller
    std::vector<MessageBuilder> hellos_;   // built once: the answers before any setup or blink
    Clock::time_point start_;
    uint64_t seq_ = 0;
};

}  // namespace kto::sim
