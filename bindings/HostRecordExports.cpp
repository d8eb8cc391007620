// Exports of the host records: their members and destructors.
#include "bestpractices/BestPractice.h"
#include "bestpractices/HostDrivers.h"
#include "bestpractices/HostHotFixes.h"
#include "bindings/Members.h"
#include "host/HostAdapter.h"
#include "host/HostTargetPortal.h"
#include "host/IktoHostHba.h"
#include "host/IktoHostInfo.h"

// ---- IktoHostInfo ----
KTO_TEXT_GETTER(IktoHostInfo, getHostName)
KTO_TEXT_GETTER(IktoHostInfo, getHostDomain)
KTO_TEXT_GETTER(IktoHostInfo, getOsName)
KTO_TEXT_GETTER(IktoHostInfo, getOsVersion)
KTO_TEXT_GETTER(IktoHostInfo, getOsFamily)
KTO_TEXT_GETTER(IktoHostInfo, getServicePack)
KTO_TEXT_GETTER(IktoHostInfo, getProductType)
KTO_TEXT_GETTER(IktoHostInfo, getArchType)
KTO_TEXT_GETTER(IktoHostInfo, getInitiatorName)
KTO_TEXT_GETTER(IktoHostInfo, getIpV4Addresses)
KTO_TEXT_GETTER(IktoHostInfo, getIpV6Addresses)
KTO_HANDLE_DELETE(IktoHostInfo)

// ---- IktoHostAdapter ----
KTO_TEXT_GETTER(IktoHostAdapter, getAddress)
KTO_TEXT_GETTER(IktoHostAdapter, getDescription)
KTO_VALUE_GETTER_AS(IktoHostAdapter, getPort, unsigned int)
KTO_VALUE_GETTER_AS(IktoHostAdapter, getAddrFamily, int)
KTO_VALUE_GETTER(IktoHostAdapter, isPingable)
KTO_HANDLE_DELETE(IktoHostAdapter)

// ---- IktoHostHba ----
KTO_TEXT_GETTER(IktoHostHba, getHBAType)
KTO_TEXT_GETTER(IktoHostHba, getName)
KTO_TEXT_GETTER(IktoHostHba, getDesc)
KTO_HANDLE_DELETE(IktoHostHba)

// ---- IktoHostTargetPortal ----
KTO_TEXT_GETTER(IktoHostTargetPortal, getInitiatorName)
KTO_VALUE_GETTER_AS(IktoHostTargetPortal, getInitiatorPortNumber, unsigned int)
KTO_TEXT_GETTER(IktoHostTargetPortal, getSymbolicName)
KTO_TEXT_GETTER(IktoHostTargetPortal, getAddress)
KTO_VALUE_GETTER_AS(IktoHostTargetPortal, getSocket, unsigned short)
KTO_HANDLE_DELETE(IktoHostTargetPortal)

// ---- IktoHostDrivers ----
KTO_TEXT_GETTER(IktoHostDrivers, getName)
KTO_TEXT_GETTER(IktoHostDrivers, getPath)
KTO_TEXT_GETTER(IktoHostDrivers, getVersion)
KTO_TEXT_GETTER(IktoHostDrivers, getOS)
KTO_TEXT_GETTER(IktoHostDrivers, getPlatform)
KTO_HANDLE_DELETE(IktoHostDrivers)

// ---- IktoHostHotFixes ----
KTO_TEXT_GETTER(IktoHostHotFixes, getId)
KTO_TEXT_GETTER(IktoHostHotFixes, getDescription)
KTO_TEXT_GETTER(IktoHostHotFixes, getCaption)
KTO_TEXT_GETTER(IktoHostHotFixes, getInstallDate)
KTO_TEXT_GETTER(IktoHostHotFixes, getOs)
KTO_HANDLE_DELETE(IktoHostHotFixes)

// ---- IktoBestPractices ----
KTO_TEXT_GETTER(IktoBestPractices, getCaption)
KTO_TEXT_GETTER(IktoBestPractices, getDescription)
KTO_TEXT_GETTER(IktoBestPractices, getAcceptableValue)
KTO_TEXT_GETTER(IktoBestPractices, getSourceType)
KTO_TEXT_GETTER(IktoBestPractices, getOriginalValue)
KTO_TEXT_GETTER(IktoBestPractices, getSeverity)
KTO_TEXT_GETTER(IktoBestPractices, getLocaleId)
KTO_TEXT_GETTER(IktoBestPractices, getFailedToApplyReason)
KTO_VALUE_GETTER(IktoBestPractices, needsChange)
KTO_BOOL_SETTER(IktoBestPractices, applyChange)
KTO_VALUE_GETTER(IktoBestPractices, getFailedToApply)
KTO_HANDLE_DELETE(IktoBestPractices)
