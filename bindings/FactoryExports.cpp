// Exports of the configuration factory.
#include "bindings/Boundary.h"
#include "bindings/CktoConfigFactory.h"

using namespace kto::bind;

// The member exports below call the factory statically, so they do not need this object. The
// client owns it and gives it back through CSharp_delete_CktoConfigFactory.
KTO_FLAT_EXPORT CktoConfigFactory* CSharp_new_CktoConfigFactory() {
    return guarded(__func__, [](const char*) { return new CktoConfigFactory(); });
}

// Deleting a null pointer does nothing, so null is accepted.
KTO_FLAT_EXPORT void CSharp_delete_CktoConfigFactory(CktoConfigFactory* p) { delete p; }

// __func__ expands inside each generated export, so each one passes its own name to guarded.
#define KTO_FACTORY_EXPORT(Iface, member)                                                       \
    KTO_FLAT_EXPORT std::shared_ptr<Iface>* CSharp_CktoConfigFactory_##member() {               \
        return guarded(__func__, [](const char*) { return newHandle(CktoConfigFactory::member()); }); \
    }

KTO_FACTORY_EXPORT(IktoTarnelController, getTarnelController)
KTO_FACTORY_EXPORT(IktoConfigurationStatusResponse, getConfigurationStatusResponseObj)
KTO_FACTORY_EXPORT(IktoBlinkResponse, getBlinkResponseObj)
KTO_FACTORY_EXPORT(IktoPortConfigData, getPortConfigDataObj)
KTO_FACTORY_EXPORT(IktoFaultDomainConfigData, getFaultDomainConfigDataObj)

KTO_FLAT_EXPORT std::shared_ptr<IktoArray>* CSharp_CktoConfigFactory_getTarnelArray(const char16_t* arrayId) {
    return guarded(__func__, [&](const char* where) -> std::shared_ptr<IktoArray>* {
        std::wstring id;
        // This export is written out because the macro has no room for an argument that can be
        // refused.
        if (!textArg(arrayId, id, where)) return nullptr;
        return newHandle(CktoConfigFactory::getTarnelArray(id));
    });
}
