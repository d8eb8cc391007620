#include "tools/ktoconfig/output/ArrayShape.h"

#include <algorithm>

#include "model/TarnelController.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

const CKTOTarnelController* tarnelOf(const IktoControllerPtr& c) {
    return dynamic_cast<const CKTOTarnelController*>(c.get());
}

}  // namespace

ArrayShape shapeOf(const IktoArray& array) {
    ArrayShape s;
    for (const IktoControllerPtr& c : array.getControllers()) {
        if (!c) continue;
        ++s.answered;
        if (const CKTOTarnelController* t = tarnelOf(c)) {
            s.licensed = std::max(s.licensed, t->getLicensedControllers());
            if (t->isPrimaryController()) ++s.primaries;
            if (t->InConflict()) ++s.conflicts;
        }
    }
    if (s.licensed == 0) s.licensed = static_cast<uint32_t>(s.answered);
    return s;
}

std::string notWholeText(const IktoArray& array, const std::vector<std::string>& missing) {
    const ArrayShape s = shapeOf(array);
    std::string text = "array " + safeText(array.getArrayId()) + " answered with " + std::to_string(s.answered) +
                       " of its " + std::to_string(s.licensed) + " controllers";
    if (s.answered < s.licensed) {
        if (!missing.empty()) text += " (" + fewOf(missing) + (missing.size() == 1 ? " is" : " are") + " missing)";
    } else if (s.primaries == 0) {
        text += ", none of them primary";
    } else if (s.conflicts > 0) {
        text += ", " + std::to_string(s.conflicts) + " of them in conflict";
    }
    return text;
}

std::string controllersText(const IktoArray& array) {
    std::vector<std::string> names;
    for (const IktoControllerPtr& c : array.getControllers()) {
        if (!c) continue;
        const CKTOTarnelController* t = tarnelOf(c);
        names.push_back(safeText(c->getSerialNumber()) + " (" + safeText(c->getMacAddress()) +
                        (t && t->isPrimaryController() ? ", primary" : "") + ")");
    }
    return fewOf(names, 8);
}

std::string conflictText(const IktoControllerPtr& controller) {
    const CKTOTarnelController* t = tarnelOf(controller);
    if (!t || !t->InConflict()) return std::string();
    return safeText(t->getSerialNumber()) + " is claimed by more than one answer: " +
           safeText(t->ConflictAnswersText());
}

std::string fewOf(const std::vector<std::string>& items, size_t most) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < most; ++i) out += (i > 0 ? ", " : "") + items[i];
    if (items.size() > most) out += " and " + std::to_string(items.size() - most) + " more";
    return out;
}

}  // namespace kto::cli
