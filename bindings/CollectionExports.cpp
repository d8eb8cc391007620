// The twelve collection families, one instantiation each.
#include "bindings/Collections.h"
#include "bindings/Interfaces.h"

// Each line expands to one family's complete set of flat exports, named after its element
// interface. Listing an interface twice would define the same functions twice.
KTO_VEC_EXPORTS(IktoArray)
KTO_VEC_EXPORTS(IktoTarnelController)
KTO_VEC_EXPORTS(IktoPortConfigData)
KTO_VEC_EXPORTS(IktoFaultDomainConfigData)
KTO_VEC_EXPORTS(IktoConfigurationStepList)
KTO_VEC_EXPORTS(IktoDiskInfo)
KTO_VEC_EXPORTS(IktoHostAdapter)
KTO_VEC_EXPORTS(IktoHostHba)
KTO_VEC_EXPORTS(IktoHostTargetPortal)
KTO_VEC_EXPORTS(IktoHostHotFixes)
KTO_VEC_EXPORTS(IktoHostDrivers)
KTO_VEC_EXPORTS(IktoBestPractices)
