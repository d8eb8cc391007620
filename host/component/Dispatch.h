#pragma once
#include "host/component/ComError.h"
#include "host/component/ComTypes.h"

// The caller's side of a dispatch call: a failed code becomes a ComError.
namespace kto::com {

Variant invokeMethod(DispatchObject& object, DispId id, DispArgs args);

// The result read as a flag (false unless the callee answered true).
bool invokeFlag(DispatchObject& object, DispId id, DispArgs args);

}  // namespace kto::com
