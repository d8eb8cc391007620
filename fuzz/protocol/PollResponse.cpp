// The poll response handler on arbitrary frames: no read outside the frame,
// and a frame it does not take in leaves nothing behind.
#include <cstdlib>

#include "fuzz/QuietTrace.h"
#include "fuzz/protocol/SetupFuzzFrame.h"
#include "protocol/PollMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    std::vector<uint8_t> frame = kto::fuzz::responseFrame(data, size, 10);
    CPollMsg poll(AdapterEntry{}, kto::link::MacAddress{});
    int r = poll.packet_handler(static_cast<int>(frame.size()), frame);
    if (r != 0) {
        if (poll.getStatusCode() != 0 || poll.getOrchestratorState() != 0 || !poll.getErrorMessage().empty() ||
            !poll.getStepReader().entries().empty())
            std::abort();
        return 0;
    }
    auto response = poll.makeResponse();
    if (response->getConfigurationStepList().size() != poll.getStepReader().entries().size()) std::abort();
    for (const auto& step : response->getConfigurationStepList())
        if (step->getStepId() < 0 || step->getStepId() > 255 || step->getStepStatus() < 0 || step->getStepStatus() > 255)
            std::abort();
    return 0;
}
