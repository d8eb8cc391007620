// Waiting for a configuration: only the states the rule names end it, how
// long it keeps asking, and what a log or a terminal gets to see.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/ktoconfig/output/StatusView.h"

using namespace kto::cli;
using namespace std::chrono_literals;

namespace {

// The poll itself succeeds with code 0, while `code` is the status code inside the snapshot. Steps
// are numbered from 1, so answer(1, {2, 1}) is later printed as "state 1, code 0, steps 1:2 2:1".
PollAnswer answer(int state, std::vector<int> stepStatus, int code = 0, std::string error = "") {
    StatusSnapshot s;
    s.state = state;
    s.code = code;
    s.error = std::move(error);
    for (size_t i = 0; i < stepStatus.size(); ++i) s.steps.push_back({static_cast<int>(i + 1), stepStatus[i]});
    return {0, "", s};
}

// A poll that brought no snapshot. Code -1 counts as a missed poll that may be asked again, unlike
// the library fault 1007 further down.
PollAnswer noAnswer() { return {-1, "", std::nullopt}; }

struct Played {
    WatchResult result;
    std::string output;
    size_t polls = 0;
};

// Plays the answers in order (the last one again if more are asked for),
// on a fake clock that each pause moves on.
Played play(const std::vector<PollAnswer>& answers, bool terminal = false, WatchOptions options = {}) {
    Played run;
    std::ostringstream out;
    ProgressDisplay display(out, terminal, "DEMO001", options.rule);
    auto t = std::chrono::steady_clock::time_point{};
    display.setClock([&] { return t; });
    run.result = watchConfiguration(
        [&] { return answers[std::min(run.polls++, answers.size() - 1)]; }, display, options,
        [&](std::chrono::milliseconds d) { t += d; }, [&] { return t; });
    run.output = out.str();
    return run;
}

}  // namespace

TEST(StatusView, WatchEndsOnlyAtTheStatesTheRuleNames) {
    WatchOptions thirdIsDone;  // a controller whose own script ends at state 3
    thirdIsDone.rule = {3, 4};
    struct Case {
        const char* name;
        std::vector<PollAnswer> answers;
        WatchOptions options;
        int exitCode;
        size_t polls;
        std::string message;
        WatchEnd end;
    };
    const Case cases[] = {
        {"runs to done",
         {answer(0, {}), answer(1, {2, 1, 0}), answer(1, {2, 2, 1}), answer(2, {2, 2, 2})}, {}, 0, 4,
         "configuration done (state 2, code 0, steps 1:2 2:2 3:2)", WatchEnd::Done},
        {"the failed state", {answer(1, {2, 1}), answer(3, {2, 3}, 0, "disk 3 missing")}, {}, 1, 2,
         "configuration failed (state 3, code 0, steps 1:2 2:3, error: disk 3 missing)", WatchEnd::Failed},
        // Step statuses and the status code are shown, never taken as an end.
        {"a step status 3 before the failed state is not an end",
         {answer(1, {2, 3}), answer(3, {2, 3})}, {}, 1, 2, "configuration failed (state 3, code 0, steps 1:2 2:3)", WatchEnd::Failed},
        {"the controller's error text is shown raw and made safe",
         {answer(1, {2, 1}, 4, "disk\x1b[31m fault\n"), answer(3, {2, 1}, 4, "disk\x1b[31m fault\n")}, {}, 1, 2,
         "configuration failed (state 3, code 4, steps 1:2 2:1, error: disk?[31m fault)", WatchEnd::Failed},
        // The controller ends at state 3 with every step at status 2: with the
        // rule set for it, state 2 is not taken as done nor 3 as failed.
        {"a rule for a controller whose script ends at state 3",
         {answer(1, {2, 1}), answer(2, {2, 2}), answer(3, {2, 2})}, thirdIsDone, 0, 3,
         "configuration done (state 3, code 0, steps 1:2 2:2)", WatchEnd::Done},
        {"missed polls in between are tolerated",
         {answer(1, {1}), noAnswer(), noAnswer(), answer(2, {2})}, {}, 0, 4,
         "configuration done (state 2, code 0, steps 1:2)", WatchEnd::Done},
        {"three missed polls in a row give up",
         {answer(1, {1}), noAnswer(), noAnswer(), noAnswer()}, {}, 1, 4,
         "gave up after 3 polls without an answer: code -1", WatchEnd::NoAnswer},
        {"a library fault stops at once",
         {{1007, "No network adapters found.", std::nullopt}}, {}, 2, 1, "No network adapters found. (1007)", WatchEnd::Error},
        {"a state outside the rule watches until the wait ends",
         {answer(7, {2, 2})}, {}, 1, 601, "no final state within 600 s (last answer state 7, code 0, steps 1:2 2:2)", WatchEnd::TimedOut},
    };
    for (const Case& c : cases) {
        const Played run = play(c.answers, false, c.options);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(run.polls, c.polls) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
        EXPECT_STREQ(watchEndName(run.result.end), watchEndName(c.end)) << c.name;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.name;
    }
}

TEST(StatusView, OutcomeNamesOnlyWhatTheRuleSays) {
    // Neither number is a final state of the default rule, so 2 and 3 in the list below show that
    // the rule passed in is the one used.
    const StatusRule rule{5, 9};
    for (int state : {0, 1, 2, 3, 4, 6, 10, -1}) {
        StatusSnapshot s;
        s.state = state;
        EXPECT_EQ(outcomeOf(s, rule), Outcome::NotFinal) << state;
        EXPECT_EQ(outcomeName(s, rule), "state " + std::to_string(state));
    }
    StatusSnapshot done, failed;
    done.state = 5;
    failed.state = 9;
    EXPECT_EQ(outcomeName(done, rule), "done");
    EXPECT_EQ(outcomeName(failed, rule), "failed");
}

TEST(StatusView, LogGetsOneLinePerChangeTerminalOneLineRedrawn) {
    const std::vector<PollAnswer> answers = {answer(1, {1, 0}), answer(1, {1, 0}), answer(1, {2, 1}),
                                             noAnswer(), answer(2, {2, 2})};
    const Played log = play(answers);
    EXPECT_EQ(log.output,
              "DEMO001: configuring, step 1 of 2 (state 1, code 0, steps 1:1 2:0)\n"
              "DEMO001: configuring, step 2 of 2 (state 1, code 0, steps 1:2 2:1)\n"
              "DEMO001: no answer (code -1), asking again\n"
              "DEMO001: done (state 2, code 0, steps 1:2 2:2)\n");

    const Played tty = play(answers, true);
    // The terminal line says how long the current step has stood.
    EXPECT_NE(tty.output.find("\r\x1b[KDEMO001: configuring, step 1 of 2, 1 s (state 1, code 0, steps 1:1 2:0)"),
              std::string::npos)
        << tty.output;
    EXPECT_NE(tty.output.find("\r\x1b[KDEMO001: configuring, step 2 of 2, 0 s (state 1, code 0, steps 1:2 2:1)"),
              std::string::npos)
        << tty.output;
    EXPECT_TRUE(tty.output.ends_with("\r\x1b[KDEMO001: done (state 2, code 0, steps 1:2 2:2)\n")) << tty.output;
}

TEST(StatusView, StatesAndStepsGetTheirNamesBesideTheRawAnswer) {
    struct Case {
        int state;
        std::vector<int> steps;
        std::string progress;
        bool neverConfigured;
    };
    // The step shown is the first whose status is not 2, or the last one if they are all at 2: {2,
    // 2, 1, 0, 0} gives step 3 of 5 and {2, 2} gives step 2 of 2. A controller counts as never
    // configured while its state is 0 and no step has begun, so {1, 0, 0} at state 0 is already
    // configuring.
    const Case cases[] = {
        {0, {}, "not configured", true},
        {0, {0, 0, 0}, "not configured, step 1 of 3", true},  // listed, none begun
        {0, {1, 0, 0}, "configuring, step 1 of 3", false},    // begun before the state moved
        {1, {2, 2, 1, 0, 0}, "configuring, step 3 of 5", false},
        {1, {2, 2}, "configuring, step 2 of 2", false},       // all finished, state not yet done
        {2, {2, 2, 2}, "done", false},
        {3, {2, 3, 0}, "failed, step 2 of 3", false},
        {7, {}, "configuring", false},
    };
    for (const Case& c : cases) {
        const StatusSnapshot s = *answer(c.state, c.steps).status;
        // The empty braces stand for the default rule, with 2 as done and 3 as failed.
        EXPECT_EQ(progressText(s, {}), c.progress) << c.state;
        EXPECT_EQ(neverConfigured(s, {}), c.neverConfigured) << c.progress;
    }
}

TEST(StatusView, WatchOfANeverConfiguredControllerEndsAtOnceWhenAsked) {
    WatchOptions statusWatch;
    statusWatch.endWhenNeverConfigured = true;
    const Played ended = play({answer(0, {0, 0}), answer(2, {2, 2})}, false, statusWatch);
    EXPECT_EQ(ended.result.exitCode, 0);
    EXPECT_EQ(ended.polls, 1u);
    EXPECT_EQ(ended.result.message, "never configured (state 0, code 0, steps 1:0 2:0); nothing to follow");
    // configure --watch waits for the controller to begin.
    const Played waited = play({answer(0, {0, 0}), answer(2, {2, 2})});
    EXPECT_EQ(waited.result.exitCode, 0);
    EXPECT_EQ(waited.polls, 2u);
}
