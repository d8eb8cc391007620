// Parsing one hello response as a controller sends it (every field, a PEM
// key and one port configuration entry) into its record and controller.
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/Hello4.h"
#include "platform/Clock.h"
#include "trace/ArvTrace.h"
#include "tests/discovery/HelloFrames.h"

using namespace kto::test;

namespace {

std::vector<uint8_t> fullResponse() {
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    while (pem.size() < 420) pem += "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n";
    pem += "-----END PUBLIC KEY-----\n";
    const std::vector<uint8_t> ip6(16, 0);
    return helloFrame(ctrlMac(1, 1),
                      {{1, text("DEMO001")}, {3, le16v(11)}, {6, {0, 0, 0, 0}}, {7, text("SN-DEMO001-A")},
                       {8, {0, 0, 0, 0}}, {9, {0, 0, 0, 0}}, {10, {0, 0, 0, 0}}, {11, ip6}, {12, ip6},
                       {13, {0, 0}}, {16, {0, 0, 0, 0}}, {17, {0, 0, 0, 0}},
                       {18, le16v(static_cast<uint16_t>(pem.size()))}, {19, text(pem)}, {20, le16v(2)},
                       {21, le16v(4)}, {22, le16v(2)}, {23, {0}}, {24, text("eth0")}, {25, text("RAID6")},
                       {26, {4}}, {27, {1}}, {28, {0}}, {34, le16v(0)}, {35, portRecord(1, 2)}, {36, {0}},
                       {37, le16v(0)}, {38, le16v(0)}, {39, le16v(2024)}, {40, {1}}});
}

void BM_ParseHelloResponse(benchmark::State& state) {
    const auto frame = fullResponse();
    for (auto _ : state) {
        auto record = CHello4::ParseHello4Data(frame);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ns per response");
}
BENCHMARK(BM_ParseHelloResponse);

// The same with no trace sink open: the lines for every field are still
// formatted, but none is written.
void BM_ParseHelloResponseNoSink(benchmark::State& state) {
    const auto frame = fullResponse();
    ArvTrace& t = arvTrace();
    t.lastCheck.store(kto::platform::clock().nowSeconds());  // no settings refresh while it runs
    const uint32_t sinks = t.activeSinks;
    t.activeSinks = 0;
    for (auto _ : state) {
        auto record = CHello4::ParseHello4Data(frame);
        benchmark::DoNotOptimize(record);
    }
    t.activeSinks = sinks;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseHelloResponseNoSink);

// The handler's whole path: checks, parse and the controller object.
void BM_HandleHelloResponse(benchmark::State& state) {
    const auto frame = fullResponse();
    AdapterEntry adapter(kHelloHostMac, "bench0", "bench0", "bench");
    CHello4 hello(&adapter, 3);
    CHello4::PacketStruct packet;
    std::copy(frame.begin(), frame.end(), packet.data.begin());
    std::vector<CKTOTarnelControllerPtr> out;
    out.reserve(1);
    for (auto _ : state) {
        hello.packet_handler(static_cast<int32_t>(frame.size()), &packet, out);
        if (out.size() != 1) state.SkipWithError("response not taken");
        out.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleHelloResponse);

}  // namespace
