#pragma once
// What the answers of one array say about it as a whole: whether every
// controller it is licensed for has answered with exactly one primary, or
// whether the answers cannot all be one array's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/IktoArray.h"
#include "model/IktoController.h"

namespace kto::cli {

struct ArrayShape {
    size_t answered = 0;    // controllers that answered
    uint32_t licensed = 0;  // controllers the array is licensed for (the most any reports; answered when none does)
    size_t primaries = 0;
    size_t conflicts = 0;   // controllers two answers claim

    // Every licensed controller answered, exactly one of them primary.
    bool whole() const { return answered == licensed && primaries == 1 && conflicts == 0; }
    // More than one array's answers under one service tag.
    bool overfull() const { return primaries > 1 || answered > licensed; }
};

ArrayShape shapeOf(const IktoArray& array);

// "array TAG answered with 1 of its 2 controllers (SN-B is missing)", or
// "… with 2 of its 2 controllers, none of them primary"; `missing` names the
// partners known (from the cache) not to have answered.
std::string notWholeText(const IktoArray& array, const std::vector<std::string>& missing);

// "SN-A (02:4B:54:00:20:01, primary), SN-B (02:4B:54:00:20:02)"
std::string controllersText(const IktoArray& array);

// "SN-A is claimed by more than one answer: 02:…:01 (SHA256:…) and 02:…:66
// (SHA256:…)"; "" when it is not in conflict.
std::string conflictText(const IktoControllerPtr& controller);

// At most `most` items joined by ", ", then "… and N more".
std::string fewOf(const std::vector<std::string>& items, size_t most = 5);

}  // namespace kto::cli
