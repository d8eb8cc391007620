/*
 * Defines the accessor and setter of each listed platform service over one Backend holder per
 * service. The holder creates its default backend on first use, asking simSelected() which kind to
 * make, unless an object is installed.
 */
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/DebugOut.h"
#include "platform/DynamicLibrary.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/Pipe.h"
#include "platform/Registry.h"
#include "platform/Sync.h"

namespace kto::platform {

bool simSelected() {
    // Read once, on the first call; later changes to the variable have no effect. Unset or any
    // other value, "SIM" included, selects Linux.
    static const bool sim = [] {
        const char* v = std::getenv("KTO_PLATFORM");
        return v && std::strcmp(v, "sim") == 0;
    }();
    return sim;
}

// The holder is a function-local static, so a service also works when another static's constructor
// uses it first.
#define KTO_PLATFORM_SERVICE(Type, getter, setter)                        \
    namespace {                                                           \
    Backend<Type>& getter##Backend() {                                    \
        static Backend<Type> b(&makeLinux##Type, &makeSim##Type);         \
        return b;                                                         \
    }                                                                     \
    }                                                                     \
    Type& getter() { return getter##Backend().get(); }                    \
    Type* setter(Type* p) { return getter##Backend().install(p); }

// Gives clock() and setClock() over clockBackend(), with makeLinuxClock and makeSimClock as its
// factories.
KTO_PLATFORM_SERVICE(Clock, clock, setClock)
KTO_PLATFORM_SERVICE(CommandRunner, commands, setCommands)
KTO_PLATFORM_SERVICE(DebugOut, debugOut, setDebugOut)
KTO_PLATFORM_SERVICE(DynamicLibraries, dynamicLibraries, setDynamicLibraries)
KTO_PLATFORM_SERVICE(Files, files, setFiles)
KTO_PLATFORM_SERVICE(KnownFolders, knownFolders, setKnownFolders)
KTO_PLATFORM_SERVICE(Module, module, setModule)
KTO_PLATFORM_SERVICE(Pipe, pipe, setPipe)
KTO_PLATFORM_SERVICE(Registry, registry, setRegistry)
KTO_PLATFORM_SERVICE(Sync, sync, setSync)

#undef KTO_PLATFORM_SERVICE

}  // namespace kto::platform
