#pragma once
#include <memory>

#include "protocol/Blink4.h"
#include "protocol/KTOPortConfig.h"

// Creates the objects the client fills in itself. Only static members; an
// instance carries nothing.
class CktoConfigFactory {
public:
    static std::shared_ptr<IktoBlinkResponse> getBlinkResponseObj() { return std::make_shared<CktoBlinkResponse>(); }
    static IktoPortConfigDataPtr getPortConfigDataObj() { return std::make_shared<CktoPortConfigData>(); }
    static IktoFaultDomainConfigDataPtr getFaultDomainConfigDataObj() {
        return std::make_shared<CktoFaultDomainConfigData>();
    }
};
