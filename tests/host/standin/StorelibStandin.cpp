// A stand-in for the SAS storage library, built by the tests as
// libstorelibir-3.so: the one entry point the host side calls, answering
// the initialise and page-read commands as the test configures it, and
// recording the blocks it was given byte for byte. Test data only.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Page {
    uint32_t result = 0;
    uint8_t claimedPairs = 0;
    uint16_t pageLength = 0;             // 0: leave the request's length
    std::vector<uint8_t> entries;        // as they lie in the reply (least significant byte first)
};

struct State {
    uint32_t initResult = 0;
    uint16_t count = 0;
    std::vector<uint32_t> ids;
    std::map<uint32_t, Page> pages;
    std::vector<std::vector<uint8_t>> records[4];  // init command, page command, pass-through, request head
};

State& state() {
    static State s;
    return s;
}

uint64_t read64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void standin_reset() { state() = State(); }

__attribute__((visibility("default"))) void standin_set_init(uint32_t result, uint16_t count, const uint32_t* ids,
                                                             size_t n) {
    state().initResult = result;
    state().count = count;
    state().ids.assign(ids, ids + n);
}

__attribute__((visibility("default"))) void standin_set_page(uint32_t controller, uint32_t result,
                                                             uint8_t claimedPairs, uint16_t pageLength,
                                                             const uint8_t* entries, size_t entryCount) {
    Page& p = state().pages[controller];
    p.result = result;
    p.claimedPairs = claimedPairs;
    p.pageLength = pageLength;
    p.entries.assign(entries, entries + 8 * entryCount);
}

// Copies record `i` of `kind` into out (cap bytes); gives its size, or -1 when there is none.
__attribute__((visibility("default"))) long standin_record(int kind, size_t i, uint8_t* out, size_t cap) {
    if (kind < 0 || kind > 3 || i >= state().records[kind].size()) return -1;
    const std::vector<uint8_t>& r = state().records[kind][i];
    std::memcpy(out, r.data(), r.size() < cap ? r.size() : cap);
    return static_cast<long>(r.size());
}

__attribute__((visibility("default"))) uint32_t ProcessLibCommandIR3(void* block) {
    State& s = state();
    const uint8_t* cmd = static_cast<const uint8_t*>(block);
    const uint32_t size = read32(cmd + 28);
    uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(read64(cmd + 32)));
    if (cmd[0] == 0 && cmd[1] == 0) {
        s.records[0].emplace_back(cmd, cmd + 40);
        if (s.initResult) return s.initResult;
        if (size != 260 || !data) return 0xE1;
        std::memcpy(data, &s.count, 2);
        for (size_t i = 0; i < s.ids.size() && 4 + 4 * i + 4 <= size; ++i) std::memcpy(data + 4 + 4 * i, &s.ids[i], 4);
        return 0;
    }
    if (cmd[0] == 6 && cmd[1] == 3) {
        s.records[1].emplace_back(cmd, cmd + 40);
        if (size != 36 || !data) return 0xE2;
        s.records[2].emplace_back(data, data + 36);
        uint8_t* page = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(read64(data + 28)));
        if (!page || read32(data) != 8096) return 0xE3;
        s.records[3].emplace_back(page, page + 32);
        const auto it = s.pages.find(read32(cmd + 4));
        if (it == s.pages.end()) return 0xE4;
        const Page& p = it->second;
        if (p.result) return p.result;
        page[0x23] = p.claimedPairs;
        std::memcpy(page + 0x2F, p.entries.data(), p.entries.size());
        if (p.pageLength) std::memcpy(page + 4, &p.pageLength, 2);
        return 0;
    }
    return 0xEE;
}

}  // extern "C"
