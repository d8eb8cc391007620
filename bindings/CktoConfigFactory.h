/*
 * Makes new, separately owned objects behind interface pointers, so calling code need not name the
 * concrete classes. Every call builds another object with make_shared and keeps no reference to
 * it, so the object lives only as long as its holders do.
 */
#pragma once
#include <memory>
#include <string>

#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "protocol/Blink4.h"
#include "protocol/KTOPortConfig.h"
#include "protocol/PollMsg.h"

// Creates the objects the client fills in itself. Only static members; an
// instance carries nothing.
class CktoConfigFactory {
public:
    static std::shared_ptr<IktoTarnelController> getTarnelController() {
        return std::make_shared<CKTOTarnelController>();
    }
    // The array id is handed to the constructor here; the other creators take no arguments.
    static std::shared_ptr<IktoArray> getTarnelArray(const std::wstring& arrayId) {
        return std::make_shared<CKTOTarnelArray>(arrayId);
    }
    static std::shared_ptr<IktoConfigurationStatusResponse> getConfigurationStatusResponseObj() {
        return std::make_shared<CktoConfigurationStatusResponse>();
    }
    static std::shared_ptr<IktoBlinkResponse> getBlinkResponseObj() { return std::make_shared<CktoBlinkResponse>(); }
    static IktoPortConfigDataPtr getPortConfigDataObj() { return std::make_shared<CktoPortConfigData>(); }
    static IktoFaultDomainConfigDataPtr getFaultDomainConfigDataObj() {
        return std::make_shared<CktoFaultDomainConfigData>();
    }
};
