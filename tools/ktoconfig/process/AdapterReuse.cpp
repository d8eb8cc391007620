#include "tools/ktoconfig/process/AdapterReuse.h"

#include <mutex>
#include <vector>

namespace kto::cli {
namespace {

struct Kept {
    std::mutex lock;
    std::vector<AdapterEntry> entries;  // records alone, in the list's order
    std::chrono::steady_clock::time_point at;
    bool valid = false;
};

std::unique_ptr<AdapterEntry> listOf(const std::vector<AdapterEntry>& entries) {
    std::unique_ptr<AdapterEntry> head;
    std::unique_ptr<AdapterEntry>* tail = &head;
    for (const AdapterEntry& e : entries) {
        *tail = std::make_unique<AdapterEntry>(e);
        tail = &(*tail)->next;
    }
    return head;
}

}  // namespace

AdapterProbe reusingAdapterProbe(AdapterProbe enumerate, SteadyNow now) {
    if (!now) now = [] { return std::chrono::steady_clock::now(); };
    auto kept = std::make_shared<Kept>();
    return [enumerate = std::move(enumerate), now = std::move(now), kept]() -> std::unique_ptr<AdapterEntry> {
        std::lock_guard<std::mutex> guard(kept->lock);
        const auto at = now();
        if (kept->valid && at - kept->at < kAdapterListReuse) return listOf(kept->entries);
        std::unique_ptr<AdapterEntry> fresh = enumerate();
        kept->valid = fresh != nullptr;
        kept->entries.clear();
        for (const AdapterEntry* e = fresh.get(); e; e = e->next.get()) kept->entries.push_back(*e);
        kept->at = at;
        return fresh;
    };
}

}  // namespace kto::cli
