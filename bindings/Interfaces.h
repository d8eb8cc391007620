#pragma once
// The client-visible interfaces, declared only: handles and collections hold
// shared pointers to them and never need their definitions.
class IktoArray;
class IktoController;
class IktoTarnelController;
class IktoPortConfigData;
class IktoFaultDomainConfigData;
class IktoConfigurationStatusResponse;
class IktoConfigurationStepList;
class IktoBlinkResponse;
class IktoDiskInfo;
class IktoHostInfo;
class IktoHostAdapter;
class IktoHostHba;
class IktoHostTargetPortal;
class IktoHostHotFixes;
class IktoHostDrivers;
class IktoBestPractices;
