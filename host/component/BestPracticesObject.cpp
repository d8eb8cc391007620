#include <array>

#include "host/component/Registration.h"

namespace kto::com {

namespace {

namespace bp {
inline constexpr DispId evaluate = 15;
inline constexpr DispId clear = 16;
inline constexpr DispId apply = 17;
}  // namespace bp

constexpr const wchar_t* kNotAvailable = L"Best-practice evaluation is not available on this host yet.";

// Holds the current best practice as its setters give it; evaluating and
// applying answer "not available" until the best-practice engine is here.
class BestPracticesObject final : public DispatchObject {
public:
    bool implements(const Guid& iid) const override { return iid == kBestPracticesIid; }

    HRESULT invoke(DispId id, DispArgs& args, Variant* result, ExceptionInfo*) override {
        using K = Variant::Kind;
        if (id == bp::clear) {
            if (!args.empty()) return hr::badParamCount;
            fields_ = {};
            if (result) *result = Variant();
            return hr::ok;
        }
        if ((id >= 1 && id <= 14) || (id >= 18 && id <= 20)) {
            if (args.size() != 1) return hr::badParamCount;
            if (args[0].kind != K::string) return hr::typeMismatch;
            fields_[static_cast<size_t>(id)] = args[0].s;
            if (result) *result = Variant();
            return hr::ok;
        }
        if (id == bp::evaluate) {
            if (args.size() != 3) return hr::badParamCount;
            if (args[0].kind != K::stringRef || args[1].kind != K::booleanRef || args[2].kind != K::stringRef)
                return hr::typeMismatch;
            if (!args[0].sref || !args[1].bref || !args[2].sref) return hr::pointer;
            *args[1].bref = false;
            *args[2].sref = kNotAvailable;
            if (result) *result = Variant::int32(1);
            return hr::ok;
        }
        if (id == bp::apply) {
            if (args.size() != 1) return hr::badParamCount;
            if (args[0].kind != K::stringRef) return hr::typeMismatch;
            if (!args[0].sref) return hr::pointer;
            *args[0].sref = kNotAvailable;
            if (result) *result = Variant::int32(1);
            return hr::ok;
        }
        return hr::memberNotFound;
    }

private:
    std::array<Bstr, 21> fields_;  // by setter identifier
};

}  // namespace

DispatchRef makeBestPracticesObject() { return std::make_shared<BestPracticesObject>(); }

}  // namespace kto::com
