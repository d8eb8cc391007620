// Encode + decode of a full setup frame (1470-byte message, 1492-byte frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "link/Frame.h"
#include "link/Tlv.h"

using namespace kto::link;

namespace {

const MacAddress kHost{0x02, 0xAA, 0, 0, 0, 1};
const MacAddress kController{0x02, 0xCC, 0, 0, 0, 1};

// A setup request as the builder fills it: a handful of small settings, a
// long encrypted password block and a port configuration record.
struct Settings {
    // Built once before main, so the timed loops pay for copying the values into a message but not
    // for creating them. The sixteen texts hold 247 bytes (nine of 15, seven of 16); with 256, 600
    // and 2 more, the values come to 1105 bytes.
    std::vector<std::string> texts;
    std::vector<uint8_t> password = std::vector<uint8_t>(256, 0xA5);
    std::vector<uint8_t> ports = std::vector<uint8_t>(600, 0x11);
    Settings() {
        for (int t = 1; t <= 16; ++t) texts.push_back("setting-value-" + std::to_string(t));
    }
};
const Settings kSettings;

MessageBuilder setupMessage() {
    MessageBuilder m(Opcode::SetupRequest);
    // Types count from 1 and the vector from 0, hence t - 1; the bound must match the sixteen
    // texts made in Settings.
    for (uint8_t t = 1; t <= 16; ++t) m.addText(t, kSettings.texts[t - 1]);
    m.add(30, kSettings.password);
    m.add(31, kSettings.ports);
    m.addLe16(40, 1);
    return m;
}

void BM_EncodeDecodeSetupFrame(benchmark::State& state) {
    for (auto _ : state) {
        MessageBuilder m = setupMessage();
        std::vector<uint8_t> frame = encodeFrame(kController, kHost, m.bytes());
        DecodedFrame d;
        // The expected opcode is the request's own, because the frame decoded here is the one just
        // encoded and not a controller's answer.
        if (decodeResponse(frame, Opcode::SetupRequest, d) != DecodeStatus::Ok) state.SkipWithError("decode");
        // Adding up the lengths forces a walk over every entry, and DoNotOptimize keeps the
        // compiler from dropping it.
        size_t sum = 0;
        TlvReader r(d.message);
        for (const Tlv& t : r) sum += t.length;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFullFrameSize));
}
BENCHMARK(BM_EncodeDecodeSetupFrame);

void BM_DecodeSetupFrame(benchmark::State& state) {
    // Encoded once outside the loop, so just decoding and the walk are timed. The gap to
    // BM_EncodeDecodeSetupFrame is roughly the cost of building and encoding.
    std::vector<uint8_t> frame = encodeFrame(kController, kHost, setupMessage().bytes());
    for (auto _ : state) {
        DecodedFrame d;
        decodeResponse(frame, Opcode::SetupRequest, d);
        size_t sum = 0;
        TlvReader r(d.message);
        for (const Tlv& t : r) sum += t.length;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSetupFrame);

}  // namespace
