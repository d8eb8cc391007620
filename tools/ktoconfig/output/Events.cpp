#include "tools/ktoconfig/output/Events.h"

#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

nlohmann::json waitingEvent(uint32_t timeoutSeconds, const std::vector<std::string>& adapters) {
    return {{"event", "waiting"}, {"timeout", timeoutSeconds}, {"adapters", adapters}};
}

nlohmann::json foundEvent(const nlohmann::json& array) { return {{"event", "found"}, {"array", array}}; }

nlohmann::json discoverDoneEvent(size_t arrays, size_t controllers, bool partial) {
    return {{"event", "done"}, {"arrays", arrays}, {"controllers", controllers}, {"partial", partial}};
}

nlohmann::json sentEvent(const std::string& array) { return {{"event", "sent"}, {"serviceTag", array}}; }

nlohmann::json answeredEvent(const std::string& array, int32_t statusCode, uint32_t timeout) {
    return {{"event", "answered"}, {"serviceTag", array}, {"statusCode", statusCode}, {"timeout", timeout}};
}

nlohmann::json stepEvent(const std::string& array, const StatusSnapshot& s, const StatusRule& rule) {
    // The same names as the status document's.
    const StepPosition p = stepPosition(s, rule);
    return {{"event", "step"},       {"serviceTag", array},          {"state", s.state},
            {"stateName", stateName(s, rule)}, {"step", p.step}, {"stepCount", p.steps},
            {"steps", stepsJson(s, rule)},     {"statusCode", s.code}, {"controllerText", s.error}};
}

nlohmann::json doneEvent(const std::string& array, const StatusSnapshot& s, const StatusRule& rule) {
    return {{"event", "done"}, {"serviceTag", array}, {"state", s.state}, {"stateName", stateName(s, rule)}};
}

nlohmann::json failedEvent(const std::string& array, const StatusSnapshot* last, const StatusRule& rule,
                           const std::string& message, const nlohmann::json& error) {
    nlohmann::json e = {{"event", "failed"}, {"serviceTag", array}, {"message", message}};
    if (last) {
        const StepPosition p = stepPosition(*last, rule);
        e["step"] = p.step;
        e["stepCount"] = p.steps;
        e["state"] = last->state;
        e["stateName"] = stateName(*last, rule);
        e["controllerText"] = last->error;  // the controller's own words
    }
    if (!error.is_null()) e["error"] = error;
    return e;
}

// This form names no array, and its message sits inside the error object instead of beside it.
nlohmann::json failedEvent(int32_t code, const std::string& message) {
    return {{"event", "failed"}, {"error", errorObject(code, message)}};
}

}  // namespace kto::cli
