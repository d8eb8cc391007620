/*
 * Collects the fields of one best practice over several dispatch calls, then runs the engine on
 * them. Each setter stores its string under its own dispatch identifier, and evaluate and apply
 * rebuild a BestPracticeFields from those strings on every call. Stored fields outlive both
 * operations, so a caller that moves on to another best practice has to call clear first, or
 * fields it does not set carry over.
 */
#include <algorithm>
#include <array>

#include "host/component/BestPracticeEngine.h"
#include "host/component/BestPracticesOps.h"
#include "host/component/Registration.h"

namespace kto::com {

namespace {

bool isSetter(DispId id) {
    return std::any_of(std::begin(bpop::setters), std::end(bpop::setters), [id](const auto& s) { return s.first == id; });
}

// Holds the current best practice as its setters give it; evaluating and
// applying run the best-practice engine on it (status 0 = done, 1 = the
// error text says why not).
class BestPracticesObject final : public DispatchObject {
public:
    bool implements(const Guid& iid) const override { return iid == kBestPracticesIid; }

    // Count, kind and pointer checks come before any write, so a call refused by them leaves the
    // stored fields and the caller's variables as they were.
    HRESULT invoke(DispId id, DispArgs& args, Variant* result, ExceptionInfo*) override {
        using K = Variant::Kind;
        if (id == bpop::clear) {
            if (!args.empty()) return hr::badParamCount;
            fields_ = {};
            if (result) *result = Variant();
            return hr::ok;
        }
        if (isSetter(id)) {
            if (args.size() != 1) return hr::badParamCount;
            if (args[0].kind != K::string) return hr::typeMismatch;
            // isSetter let only identifiers from the table through, so the index is within the
            // array. A null string is kept as null and read back as empty by field().
            fields_[static_cast<size_t>(id)] = args[0].s;
            if (result) *result = Variant();
            return hr::ok;
        }
        if (id == bpop::evaluate) {
            if (args.size() != 3) return hr::badParamCount;
            if (args[0].kind != K::stringRef || args[1].kind != K::booleanRef || args[2].kind != K::stringRef)
                return hr::typeMismatch;
            if (!args[0].sref || !args[1].bref || !args[2].sref) return hr::pointer;
            const Evaluation ev = evaluateBestPractice(current());
            *args[0].sref = ev.current;
            *args[1].bref = ev.needsChange;
            *args[2].sref = ev.error;
            // The call itself succeeds even when nothing could be judged; the caller has to look
            // at this status as well as the HRESULT.
            if (result) *result = Variant::int32(ev.ok ? 0 : 1);
            return hr::ok;
        }
        if (id == bpop::apply) {
            if (args.size() != 1) return hr::badParamCount;
            if (args[0].kind != K::stringRef) return hr::typeMismatch;
            if (!args[0].sref) return hr::pointer;
            std::wstring error;
            const bool done = applyBestPractice(current(), error);
            *args[0].sref = error;
            if (result) *result = Variant::int32(done ? 0 : 1);
            return hr::ok;
        }
        return hr::memberNotFound;
    }

private:
    std::wstring field(size_t id) const { return textOf(fields_[id]); }
    BestPracticeFields current() const {
        BestPracticeFields f;
        for (const auto& [id, member] : bpop::setters) f.*member = field(static_cast<size_t>(id));
        return f;
    }

    // The highest setter identifier is 20, hence 21 slots. Slot 0 and slots 15 to 17, the
    // identifiers of evaluate, clear and apply, stay unused. A setter with a higher identifier
    // needs a larger array.
    std::array<Bstr, 21> fields_;  // by setter identifier
};

}  // namespace

DispatchRef makeBestPracticesObject() { return std::make_shared<BestPracticesObject>(); }

}  // namespace kto::com
