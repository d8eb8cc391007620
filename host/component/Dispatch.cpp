/*
 * Runs a dispatch call and throws when its code is a failure, so callers get a result only from a
 * call that succeeded.
 */
#include "host/component/Dispatch.h"

namespace kto::com {

Variant invokeMethod(DispatchObject& object, DispId id, DispArgs args) {
    Variant result;
    ExceptionInfo info;
    const HRESULT h = object.invoke(id, args, &result, &info);
    // Success codes other than ok, such as okFalse, do not throw.
    if (failed(h)) throw ComError(h, h == hr::exception ? info.description : std::wstring());
    return result;
}

bool invokeFlag(DispatchObject& object, DispId id, DispArgs args) {
    const Variant r = invokeMethod(object, id, std::move(args));
    return r.kind == Variant::Kind::boolean && r.b;
}

}  // namespace kto::com
