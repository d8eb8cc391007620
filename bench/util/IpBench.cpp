// Parsing a dotted IPv4 literal: the library's conversion against bare inet_pton.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>

#include "util/ArvIpAddress.h"

namespace {

// Converts the same address text with ipStringToAddr and with inet_pton, then times the opposite
// direction with ipAddrToString. The library function takes wide characters and inet_pton narrow
// ones, so the inputs differ in width.
void BM_IpStringToAddr(benchmark::State& state) {
    ARV_IP_ADDRESS_s a{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ipStringToAddr(&a, L"192.168.100.201"));
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_IpStringToAddr);

void BM_InetPton(benchmark::State& state) {
    in_addr a{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::inet_pton(AF_INET, "192.168.100.201", &a));
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_InetPton);

void BM_IpAddrToString(benchmark::State& state) {
    ARV_IP_ADDRESS_s a{};
    // Parsed once outside the loop, so only the formatting is timed.
    ipStringToAddr(&a, L"192.168.100.201");
    wchar_t buf[kIpTextChars];
    for (auto _ : state) benchmark::DoNotOptimize(ipAddrToString(&a, buf));
}
BENCHMARK(BM_IpAddrToString);

}  // namespace
