// The adapter list a command's operations share: enumerated once within the
// reuse time, handed out whole each time, enumerated again after it, and a
// failed enumeration never kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ktoconfig/process/AdapterReuse.h"

namespace {

using kto::cli::kAdapterListReuse;
using Clock = std::chrono::steady_clock;

std::vector<std::string> namesOf(const std::unique_ptr<AdapterEntry>& head) {
    std::vector<std::string> out;
    for (const AdapterEntry* e = head.get(); e; e = e->next.get()) out.push_back(e->adapterName);
    return out;
}

TEST(AdapterReuse, OneEnumerationServesTheOperationsOfACommand) {
    int enumerations = 0;
    bool fail = false;
    Clock::time_point now{};
    auto probe = kto::cli::reusingAdapterProbe(
        [&]() -> std::unique_ptr<AdapterEntry> {
            ++enumerations;
            if (fail) return nullptr;
            auto head = std::make_unique<AdapterEntry>(kto::link::MacAddress{2, 0, 0, 0, 0, 1}, "kto0", "kto0", "a");
            head->next = std::make_unique<AdapterEntry>(kto::link::MacAddress{2, 0, 0, 0, 0, 2}, "kto1", "kto1", "b");
            return head;
        },
        [&] { return now; });
    const std::vector<std::string> both = {"kto0", "kto1"};
    EXPECT_EQ(namesOf(probe()), both);
    now += kAdapterListReuse / 2;
    EXPECT_EQ(namesOf(probe()), both);  // the whole list again, from the one enumeration
    EXPECT_EQ(enumerations, 1);
    now += kAdapterListReuse;
    EXPECT_EQ(namesOf(probe()), both);
    EXPECT_EQ(enumerations, 2);  // too old: enumerated afresh

    now += kAdapterListReuse;
    fail = true;
    EXPECT_EQ(probe(), nullptr);
    fail = false;
    EXPECT_EQ(namesOf(probe()), both);  // a failure is not kept
    EXPECT_EQ(enumerations, 4);
}

}  // namespace
