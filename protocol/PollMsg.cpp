/*
 * Asks a controller for its configuration progress and keeps the decoded answer. run() builds a
 * 12-byte request and gives the exchange a callback that passes each received frame to
 * packet_handler(), whose zero result means the answer was accepted. The handler checks the
 * header, walks the TLVs into local copies and stores them in the members only when nothing was
 * malformed. makeResponse() then copies those members into an object for the client, so it is
 * useful only after run() has returned 0.
 */
#include "protocol/PollMsg.h"

#include <algorithm>

#include "link/Tlv.h"
#include "protocol/Exchange.h"
#include "trace/ArvTrace.h"

using namespace kto::link;
using namespace kto::protocol;

CPollMsg::Request CPollMsg::buildRequest() {
    // Value-initialised, so a byte the header encoder does not set would go out as zero.
    Request out{};
    encodeMessageHeader(out, MessageHeader{kProtocolVersion, static_cast<uint16_t>(Opcode::PollRequest),
                                           static_cast<uint16_t>(kShortMessageSize), 0});
    return out;
}

CPollMsg::CPollMsg(const AdapterEntry& adapter, const MacAddress& controllerMac, LinkOpener opener,
                   SecondsClock clock)
    : CExchange(adapter, controllerMac, std::move(opener), std::move(clock)) {}

CPollMsg::~CPollMsg() = default;

bool CPollMsg::validatePkt(uint16_t version, uint16_t opcode) {
    return version == kProtocolVersion && opcode == static_cast<uint16_t>(Opcode::PollResponse);
}

int CPollMsg::run() {
    const Request request = buildRequest();
    return exchangeTraced(request, kTimeLimitSeconds, "CPollMsg::run", L"Poll", false,
                          [this](int n, std::span<const uint8_t> b) { return packet_handler(n, b); });
}

int CPollMsg::packet_handler(int length, std::span<const uint8_t> buffer) {
    DecodedFrame f;
    std::span<const uint8_t> frame;
    const auto r = receiveFrame(length, buffer, kFullFrameSize, "CPollMsg::packet_handler", true, f, frame);
    // These results leave without the "ignored" trace, and returning 1 keeps the exchange waiting.
    if (r == Received::Empty || r == Received::Short) return 1;
    if (r != Received::Frame || !validatePkt(f.header.version, f.header.opcode)) {
        KTO_TRACE(2, "CPollMsg::packet_handler", L"PollMsg packet handler ignored. invalid packet ver(%d):opcode(%d)",
                  f.header.version, f.header.opcode);
        return 1;
    }
    traceResponseSource("CPollMsg::packet_handler", f);

    // Decoded aside and taken in only when the whole response is sound.
    int32_t statusCode = statusCode_;
    int32_t orchestratorState = orchestratorState_;
    std::wstring errorMessage = errorMessage_;
    // Starts empty, unlike the three copies above, which start from the members. A response
    // without a step TLV therefore clears the steps of an earlier poll, while one without a status
    // TLV keeps the earlier status.
    CONFIGURATIONStepReader steps;
    TlvReader tlvs(f.message);
    // TLVs may come in any order. If a status, state or text TLV is repeated, the last one wins.
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, "CPollMsg::packet_handler", L"Found TLV entry Type:%d, Len:%d", tlv.type, tlv.length);
        switch (tlv.type) {
            case kTlvStatusCode:
            case kTlvOrchestratorState: {
                // The leading 2 bytes are the value; a longer TLV keeps them.
                if (tlv.length < 2) {
                    KTO_TRACE(1, "CPollMsg::packet_handler",
                              L"Dropping malformed CONFIGURATIONStatusResponse: TLV %d holds %d bytes, expected 2",
                              tlv.type, tlv.length);
                    return 1;
                }
                // The low byte comes first: the value bytes 05 01 give 0x0105, which is 261.
                int32_t v = tlv.reader().le16();
                (tlv.type == kTlvStatusCode ? statusCode : orchestratorState) = v;
                KTO_TRACE(2, "CPollMsg::packet_handler", L"Enum:%d, Value:%d", tlv.type, v);
                break;
            }
            case kTlvErrorMessage:
                // One character per byte, every byte kept (zero bytes too);
                // bytes above 0x7F widen as Latin-1 so the text stays valid.
                errorMessage.assign(tlv.value.begin(), tlv.value.end());
                // The trace prints the text as a C string and so stops at the first zero byte,
                // although errorMessage holds all tlv.length characters.
                KTO_TRACE(2, "CPollMsg::packet_handler", L"Enum:%d, Value:%s", tlv.type, errorMessage.c_str());
                break;
            case kTlvSteps:
                if (!steps.decode(tlv.value)) {
                    KTO_TRACE(1, "CPollMsg::packet_handler",
                              L"Dropping malformed CONFIGURATIONStatusResponse: step record of %d bytes refused",
                              tlv.length);
                    return 1;
                }
                break;
            // An unknown type is traced and skipped, so a response carrying extra TLVs is still
            // accepted.
            default:
                KTO_TRACE(2, "CPollMsg::packet_handler", L"Unknown CONFIGURATIONStatusResponse TlvTypeCode %d",
                          tlv.type);
        }
    }
    // A truncated TLV ends the loop just as a normal end does, so only the reader's status tells
    // them apart. This test has to come before the members are written, or the TLVs decoded ahead
    // of the cut would be stored as a whole response.
    if (tlvs.status() == TlvStatus::Truncated) {
        KTO_TRACE(1, "CPollMsg::packet_handler",
                  L"Dropping malformed CONFIGURATIONStatusResponse: TLV at offset %d runs past the received frame",
                  static_cast<int>(tlvs.position()));
        return 1;
    }
    // Nothing from here on can reject the response. The step count is set along with the entries,
    // so that both describe the same poll.
    statusCode_ = statusCode;
    orchestratorState_ = orchestratorState;
    errorMessage_ = std::move(errorMessage);
    steps_.entries() = std::move(steps.entries());
    steps_.setCount(steps.count());
    return 0;
}

// Each call builds a new response with its own step objects, so a later poll does not alter one
// handed out earlier. Before any accepted response the codes are 0 and the error text is empty.
std::shared_ptr<CktoConfigurationStatusResponse> CPollMsg::makeResponse(const char* function) const {
    auto response = std::make_shared<CktoConfigurationStatusResponse>();
    response->setConfigurationStatusResponseCode(statusCode_);
    response->setOrchestratorState(orchestratorState_);
    response->setErrorMessage(errorMessage_);
    for (const ConfigurationStepEntry& e : steps_.entries()) {
        KTO_TRACE(2, function, L"StepId: [%d] - StepStatus: [%d]", e.stepId, e.stepStatus);
        response->addConfigurationStep(std::make_shared<CktoConfigurationStepList>(e.stepId, e.stepStatus));
    }
    return response;
}
