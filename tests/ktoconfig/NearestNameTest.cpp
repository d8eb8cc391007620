#include <gtest/gtest.h>

#include "tools/ktoconfig/input/NearestName.h"

using kto::cli::nearestName;

TEST(NearestName, OffersTheArrayMeantByASlip) {
    const std::vector<std::string> tags = {"DEMO001", "DEMO002", "SIM0001"};
    struct Case {
        const char* typed;
        std::optional<std::string> meant;
    } cases[] = {
        {"DEMO00", "DEMO001"},     // a letter short: the first of two as near
        {"demo002", std::nullopt}, // it is one (letter case aside): no suggestion
        {"DEMO020", "DEMO002"},    // one swap of neighbours
        {"DMEO001", "DEMO001"},
        {"SIM0002", "SIM0001"},    // one letter off
        {"SIM", std::nullopt},     // a beginning, but four letters short
        {"FOO0001", std::nullopt}, // three edits away
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(nearestName(c.typed, tags), c.meant) << c.typed;
    EXPECT_EQ(nearestName("DEMO001", {}), std::nullopt);
}
