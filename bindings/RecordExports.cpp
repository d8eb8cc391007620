// Exports of the port and fault-domain records and of the response objects.
#include "bindings/Members.h"
#include "protocol/Blink4.h"
#include "protocol/DiskInfo.h"
#include "protocol/KTOPortConfig.h"
#include "protocol/PollMsg.h"

// ---- IktoPortConfigData ----
KTO_VALUE_GETTER(IktoPortConfigData, getSlotNumber)
KTO_VALUE_GETTER(IktoPortConfigData, getSlotPortNumber)
KTO_VALUE_GETTER(IktoPortConfigData, getControllerId)
KTO_VALUE_GETTER(IktoPortConfigData, getTransportType)
KTO_VALUE_GETTER(IktoPortConfigData, getPortLocation)
KTO_VALUE_GETTER(IktoPortConfigData, getStatus)
KTO_VALUE_GETTER(IktoPortConfigData, getControllerIndex)
KTO_VALUE_GETTER(IktoPortConfigData, getNetwork)
KTO_VALUE_GETTER(IktoPortConfigData, getCardModel)
KTO_VALUE_GETTER(IktoPortConfigData, getConfigured)
KTO_VALUE_GETTER(IktoPortConfigData, getEmbedded)
KTO_TEXT_GETTER(IktoPortConfigData, getIpv4Address)
KTO_TEXT_GETTER(IktoPortConfigData, getIpv4NetMask)
KTO_TEXT_GETTER(IktoPortConfigData, getIpv4Gateway)
KTO_VALUE_SETTER(IktoPortConfigData, setNetwork, int)
KTO_BOOL_SETTER(IktoPortConfigData, setConfigured)
KTO_TEXT_SETTER(IktoPortConfigData, setIpv4Address)
KTO_TEXT_SETTER(IktoPortConfigData, setIpv4NetMask)
KTO_TEXT_SETTER(IktoPortConfigData, setIpv4Gateway)

// ---- IktoFaultDomainConfigData ----
KTO_VALUE_GETTER(IktoFaultDomainConfigData, getFaultDomainID)
KTO_VALUE_GETTER(IktoFaultDomainConfigData, getNumberOfPorts)
KTO_VALUE_GETTER(IktoFaultDomainConfigData, getTransportType)
KTO_VALUE_GETTER(IktoFaultDomainConfigData, getEmbedded)
KTO_TEXT_GETTER(IktoFaultDomainConfigData, getIpv4Address)
KTO_TEXT_GETTER(IktoFaultDomainConfigData, getIpv4NetMask)
KTO_TEXT_GETTER(IktoFaultDomainConfigData, getIpv4Gateway)
KTO_COLLECTION_GETTER(IktoFaultDomainConfigData, getPortConfigurationData)
KTO_TEXT_SETTER(IktoFaultDomainConfigData, setIpv4Address)
KTO_TEXT_SETTER(IktoFaultDomainConfigData, setIpv4NetMask)
KTO_TEXT_SETTER(IktoFaultDomainConfigData, setIpv4Gateway)
KTO_HANDLE_SETTER(IktoFaultDomainConfigData, addPortConfigurationData, IktoPortConfigData)

// ---- responses ----
KTO_VALUE_GETTER(IktoConfigurationStatusResponse, getConfigurationStatusResponseCode)
KTO_VALUE_GETTER(IktoConfigurationStatusResponse, getOrchestratorState)
KTO_TEXT_GETTER(IktoConfigurationStatusResponse, getErrorMessage)
KTO_COLLECTION_GETTER(IktoConfigurationStatusResponse, getConfigurationStepList)
KTO_VALUE_GETTER(IktoConfigurationStepList, getStepId)
KTO_VALUE_GETTER(IktoConfigurationStepList, getStepStatus)
KTO_VALUE_GETTER(IktoBlinkResponse, getBlinkStatus)
KTO_VALUE_GETTER(IktoDiskInfo, getEnclosureIndex)
KTO_VALUE_GETTER(IktoDiskInfo, getEnclosurePosition)
KTO_VALUE_GETTER(IktoDiskInfo, getDiskStatus)
