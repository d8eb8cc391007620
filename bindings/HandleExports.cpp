// Releasing the handles of the discovery and configuration objects.
#include "bindings/Boundary.h"
#include "bindings/Interfaces.h"

KTO_HANDLE_DELETE(IktoArray)
KTO_HANDLE_DELETE(IktoController)
KTO_HANDLE_DELETE(IktoTarnelController)
KTO_HANDLE_DELETE(IktoPortConfigData)
KTO_HANDLE_DELETE(IktoFaultDomainConfigData)
KTO_HANDLE_DELETE(IktoConfigurationStatusResponse)
KTO_HANDLE_DELETE(IktoConfigurationStepList)
KTO_HANDLE_DELETE(IktoBlinkResponse)
KTO_HANDLE_DELETE(IktoDiskInfo)
