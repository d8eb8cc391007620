#include "link/PacketFilter.h"

#include <cstdint>

namespace kto::link {

namespace {

namespace op = platform::filter;
using platform::FilterStep;

uint32_t word(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}
uint32_t half(const uint8_t* b) { return uint32_t{b[0]} << 8 | uint32_t{b[1]}; }

// Steps whose "no" branches go to one label resolved at the end.
class Program {
public:
    // A compare that falls through on "yes" and goes to `onNo` on "no".
    void require(uint16_t load, uint32_t offset, uint16_t compare, uint32_t value, int onNo) {
        steps_.push_back({load, 0, 0, offset});
        branch(compare, value, -1, onNo);
    }
    // A compare whose branches go to labels (-1: the next step).
    void branch(uint16_t compare, uint32_t value, int onYes, int onNo) {
        fixups_.push_back({steps_.size(), onYes, onNo, false});
        steps_.push_back({compare, 0, 0, value});
    }
    // Goes to `l` whatever A holds.
    void jump(int l) {
        fixups_.push_back({steps_.size(), l, l, true});
        steps_.push_back({op::kJump, 0, 0, 0});
    }
    void load(uint16_t code, uint32_t offset) { steps_.push_back({code, 0, 0, offset}); }
    int label() {
        labels_.push_back(SIZE_MAX);
        return static_cast<int>(labels_.size() - 1);
    }
    void place(int l) { labels_[l] = steps_.size(); }
    void give(uint32_t bytes) { steps_.push_back({op::kReturn, 0, 0, bytes}); }

    std::vector<FilterStep> finish() {
        for (const Fixup& f : fixups_) {
            auto offset = [&](int l) -> uint8_t {
                return l < 0 ? 0 : static_cast<uint8_t>(labels_[l] - f.at - 1);
            };
            if (f.always) {
                steps_[f.at].k = static_cast<uint32_t>(labels_[f.onYes] - f.at - 1);
                continue;
            }
            steps_[f.at].jumpTrue = offset(f.onYes);
            steps_[f.at].jumpFalse = offset(f.onNo);
        }
        return std::move(steps_);
    }

private:
    struct Fixup {
        size_t at;
        int onYes, onNo;
        bool always;
    };
    std::vector<FilterStep> steps_;
    std::vector<Fixup> fixups_;
    std::vector<size_t> labels_;
};

// The whole frame, whatever its length: the reader cuts it to its buffer.
constexpr uint32_t kWholeFrame = 0x40000;

}  // namespace

std::vector<FilterStep> acceptProgram(const MacAddress& own, const MacAddress& filterMac, const SnapHeader& snap,
                                      std::span<const MacAddress> sources) {
    Program p;
    const int drop = p.label(), ownMissed = p.label(), destinationOk = p.label(), accept = p.label();
    p.load(op::kLoadLength, 0);
    p.branch(op::kJumpAtLeast, kMinAcceptedFrame, -1, drop);
    p.require(op::kLoadWord, kSnapOffset, op::kJumpEqual, word(&snap[0]), drop);
    p.require(op::kLoadWord, kSnapOffset + 4, op::kJumpEqual, word(&snap[4]), drop);
    p.require(op::kLoadWord, kDestinationOffset, op::kJumpEqual, word(&own[0]), ownMissed);
    p.require(op::kLoadHalf, kDestinationOffset + 4, op::kJumpEqual, half(&own[4]), ownMissed);
    p.jump(destinationOk);
    p.place(ownMissed);
    p.require(op::kLoadWord, kDestinationOffset, op::kJumpEqual, word(&filterMac[0]), drop);
    p.require(op::kLoadHalf, kDestinationOffset + 4, op::kJumpEqual, half(&filterMac[4]), drop);
    p.place(destinationOk);
    if (!sources.empty() && sources.size() <= kMaxFilteredSources) {
        for (const MacAddress& s : sources) {
            const int next = p.label();
            p.require(op::kLoadWord, kSourceOffset, op::kJumpEqual, word(&s[0]), next);
            p.require(op::kLoadHalf, kSourceOffset + 4, op::kJumpEqual, half(&s[4]), next);
            p.jump(accept);
            p.place(next);
        }
        p.give(0);
    }
    p.place(accept);
    p.give(kWholeFrame);
    p.place(drop);
    p.give(0);
    return p.finish();
}

std::vector<FilterStep> refuseAllProgram() { return {{platform::filter::kReturn, 0, 0, 0}}; }

}  // namespace kto::link
