// Decoding each record type from its TLV value, as a response handler does:
// a port entry, a fault domain with its ports, the whole port configuration
// record, the configuration step record and the disk record. Time per
// iteration is time per record.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "protocol/DiskRecord.h"
#include "protocol/KTOPortConfig.h"
#include "protocol/PortConfigRecord.h"
#include "protocol/StepRecord.h"

namespace {

// Times the record readers on bytes prepared in memory before each timed loop. The port
// configuration record is built by nesting writers, ports in fault domains in a controller, and
// encoding the whole; the two single-entry benchmarks decode slices of that same record. The step
// and disk benchmarks use a filled record that holds only a count and patterned entries. Each
// iteration makes a new reader, so creating and destroying it is part of the time.
constexpr int kFaultDomains = 2;
constexpr int kPortsPerDomain = 4;

PortEntryFields port(int i) {
    PortEntryFields f;
    f.slotNumber = static_cast<uint8_t>(i);
    // The index can be ORed in because the low bits of the base are zero: index 5 gives
    // 0x0A1E0005, which is 10.30.0.5.
    f.ipv4Address = 0x0A1E0000u | static_cast<uint32_t>(i);
    f.ipv4Netmask = 0xFFFF0000u;
    f.ipv4Gateway = 0x0A1E0001u;
    f.transportType = 1;
    f.slotPortNumber = static_cast<uint8_t>(i);
    f.configured = 1;
    f.controllerIndex = 1;
    return f;
}

// A controller's port configuration record: two fault domains of four ports.
std::vector<uint8_t> portConfiguration() {
    // The controller is handed raw pointers to the fault domains, so this vector keeps them alive
    // until encode has run. Moving a unique_ptr into it leaves the object where it is, and the
    // pointer stays good.
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> domains;
    CONTROLLERPortDataWriter controller;
    for (int d = 0; d < kFaultDomains; ++d) {
        auto fd = std::make_unique<FAULTDomainDataWriter>();
        fd->fields().faultDomainId = static_cast<uint8_t>(d + 1);
        fd->fields().ipv4Address = 0x0A1E0000u | static_cast<uint32_t>(d);
        fd->fields().ipv4Netmask = 0xFFFF0000u;
        fd->fields().transportType = 1;
        for (int p = 0; p < kPortsPerDomain; ++p) {
            auto w = std::make_unique<PORTDataWriter>();
            // Ports are numbered through the whole controller: domain 0 holds 0 to 3 and domain 1
            // holds 4 to 7.
            w->fields() = port(d * kPortsPerDomain + p);
            fd->addChild(std::move(w));
        }
        controller.addChild(fd.get());
        domains.push_back(std::move(fd));
    }
    ZELPortConfigDataWriter zel;
    zel.addChild(&controller);
    const auto bytes = zel.encode();
    return {bytes.begin(), bytes.end()};
}

// Offsets of the first fault domain and its first port in that record.
constexpr size_t kFirstDomain = 2;
// The first port follows directly after its domain's header, so this offset must change with the
// header size or the nesting.
constexpr size_t kFirstPort = kFirstDomain + FAULTDomainDataRawConverter::kHeaderSize;

// The record starts with the count as eight bytes, lowest first, so 24 becomes 0x18 and seven
// zeros. The entries behind it are filled with their own byte offset modulo 256, which gives
// varied but repeatable content.
std::vector<uint8_t> countedRecord(uint64_t count, size_t entrySize) {
    std::vector<uint8_t> v(8 + count * entrySize, 0);
    for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(count >> (8 * i));
    for (size_t i = 8; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

void BM_DecodePortEntry(benchmark::State& state) {
    const std::vector<uint8_t> record = portConfiguration();
    // The span only points into record, which must outlive the loop.
    const std::span<const uint8_t> entry(record.data() + kFirstPort, PORTDataRawConverter::kMovedSize);
    for (auto _ : state) {
        PORTDataReader reader;
        kto::RawCursor cursor = kto::RawCursor::forDecode(entry);
        reader.read(cursor);
        CktoPortConfigData data;
        // The assignment copies the decoded entry into the model object and is timed together with
        // the read.
        data = reader;
        benchmark::DoNotOptimize(data.getSlotNumber());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePortEntry);

void BM_DecodeFaultDomain(benchmark::State& state) {
    const std::vector<uint8_t> record = portConfiguration();
    // The slice covers one header and its four ports, and so ends before the second fault domain.
    const std::span<const uint8_t> entry(record.data() + kFirstDomain,
                                         FAULTDomainDataRawConverter::kHeaderSize +
                                             kPortsPerDomain * PORTDataRawConverter::kMovedSize);
    for (auto _ : state) {
        FAULTDomainDataReader reader;
        kto::RawCursor cursor = kto::RawCursor::forDecode(entry);
        reader.read(cursor);
        CktoFaultDomainConfigData data;
        data = reader;
        benchmark::DoNotOptimize(data.getNumberOfPorts());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFaultDomain);

void BM_DecodePortConfiguration(benchmark::State& state) {
    const std::vector<uint8_t> record = portConfiguration();
    for (auto _ : state) {
        ZELPortConfigDataReader reader;
        if (!reader.decode(record)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(reader.controllers().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
}
BENCHMARK(BM_DecodePortConfiguration);

void BM_DecodeStepRecord(benchmark::State& state) {
    // Sixteen entries make one record; the item count below still counts records, not entries.
    const std::vector<uint8_t> record = countedRecord(16, CONFIGURATIONStepRawConverter::kEntrySize);
    for (auto _ : state) {
        CONFIGURATIONStepReader reader;
        if (!reader.decode(record)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(reader.entries().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeStepRecord);

void BM_DecodeDiskRecord(benchmark::State& state) {
    const std::vector<uint8_t> record = countedRecord(24, DISKConfigRawConverter::kEntrySize);
    for (auto _ : state) {
        DISKConfigDataReader reader;
        if (!reader.decode(record)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(reader.entries().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeDiskRecord);

}  // namespace
