// Exports of the host factory.
#include "bindings/Boundary.h"
#include "bindings/CktoHostFactory.h"

using namespace kto::bind;

// The client owns this object, though the two getters below call the factory statically and do not
// use it.
KTO_FLAT_EXPORT CktoHostFactory* CSharp_new_CktoHostFactory() {
    return guarded(__func__, [](const char*) { return new CktoHostFactory(); });
}

// Null is accepted, as deleting it does nothing.
KTO_FLAT_EXPORT void CSharp_delete_CktoHostFactory(CktoHostFactory* p) { delete p; }

KTO_FLAT_EXPORT std::shared_ptr<IktoHostInfo>* CSharp_CktoHostFactory_getHostInfoObj() {
    // The client must release this handle through the IktoHostInfo delete export in
    // HostRecordExports.cpp.
    return guarded(__func__, [](const char*) { return newHandle(CktoHostFactory::getHostInfoObj()); });
}

KTO_FLAT_EXPORT std::shared_ptr<IktoBestPractices>* CSharp_CktoHostFactory_getBestPracticeObj() {
    return guarded(__func__, [](const char*) { return newHandle(CktoHostFactory::getBestPracticeObj()); });
}
