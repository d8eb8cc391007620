#pragma once
#include <memory>
#include <mutex>
#include <string>

// Where the library's own file lies (the capture driver file and resource
// modules sit beside it).
namespace kto::platform {

class Module {
public:
    virtual ~Module() = default;
    // Folder of the file holding this code (the shared library, or the
    // program when the layers are linked statically), no trailing '/';
    // empty when it cannot be found.
    virtual std::string ownFolder() = 0;
    // The address of a function the main program exports by `name`, or null.
    virtual void* mainProgramSymbol(const char* name) = 0;
};

Module& module();
Module* setModule(Module* m);  // nullptr restores the default

std::unique_ptr<Module> makeLinuxModule();
std::unique_ptr<Module> makeSimModule();

class SimModule final : public Module {
public:
    explicit SimModule(std::string folder = {}) : folder_(std::move(folder)) {}
    std::string ownFolder() override;
    void* mainProgramSymbol(const char*) override { return nullptr; }
    void setFolder(std::string folder);

private:
    std::mutex m_;
    std::string folder_;
};

}  // namespace kto::platform
