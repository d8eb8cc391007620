#pragma once
#include <memory>

#include "bestpractices/BestPractice.h"
#include "host/IktoHostInfo.h"

// Creates the empty host objects the client hands back to be filled. Only
// static members; an instance carries nothing.
class CktoHostFactory {
public:
    static std::shared_ptr<IktoHostInfo> getHostInfoObj() { return std::make_shared<CKTOHostInfo>(); }
    static std::shared_ptr<IktoBestPractices> getBestPracticeObj() { return std::make_shared<BestPractice>(); }
};
