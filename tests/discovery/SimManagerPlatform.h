#pragma once
// What the configuration manager finds around it in a unit test: its
// library folder (with the capture driver file), files, the settings tree
// and the service manager, all sim ones, installed while the object lives.
#include <string>

#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace kto::test {

struct SimManagerPlatform {
    explicit SimManagerPlatform(const std::string& folder) : module(folder) {
        files.addDirectory(folder);
        files.writeFileAtomic(folder + "/npf.sys", "driver");
    }

    kto::platform::SimModule module;
    kto::platform::SimFiles files;
    kto::platform::SimRegistry records;
    kto::platform::SimServiceManager services{&records};
    kto::platform::ScopedBackend<kto::platform::Module> m_{module, &kto::platform::setModule};
    kto::platform::ScopedBackend<kto::platform::Files> f_{files, &kto::platform::setFiles};
    kto::platform::ScopedBackend<kto::platform::ServiceManager> s_{services, &kto::platform::setServiceManager};
};

}  // namespace kto::test
