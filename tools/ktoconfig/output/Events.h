#pragma once
// The event lines of --json-lines: one JSON object a line, each with
// "event", for programs that show the progress of discover and of a
// configuration as it happens. Every command builds its lines here, so all
// of them speak alike.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ktoconfig/output/StatusView.h"

namespace kto::cli {

// Discovery: the wait begins, an array answered, the wait is over.
nlohmann::json waitingEvent(uint32_t timeoutSeconds, const std::vector<std::string>& adapters);
nlohmann::json foundEvent(const nlohmann::json& array);
// `partial`: the discovery ended early (--expect) and may have missed answers.
nlohmann::json discoverDoneEvent(size_t arrays, size_t controllers, bool partial = false);

// A configuration: sent, a changed answer, the final state, or the end of
// the wait without one (`error` null when the controller's own answer is
// the reason).
nlohmann::json sentEvent(const std::string& array);
// A controller's first answer to the setup that was not an acceptance, while
// the wait for a later one runs for up to `timeout` seconds.
nlohmann::json answeredEvent(const std::string& array, int32_t statusCode, uint32_t timeout);
nlohmann::json stepEvent(const std::string& array, const StatusSnapshot& s, const StatusRule& rule);
nlohmann::json doneEvent(const std::string& array, const StatusSnapshot& s, const StatusRule& rule);
nlohmann::json failedEvent(const std::string& array, const StatusSnapshot* last, const StatusRule& rule,
                           const std::string& message, const nlohmann::json& error = nullptr);
// Any other failure: {"event":"failed","error":{…}}.
nlohmann::json failedEvent(int32_t code, const std::string& message);

}  // namespace kto::cli
