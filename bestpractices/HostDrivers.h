/*
 * Holds a driver description as five wide strings that do not change after construction. Readers
 * see the abstract class and get each text as a fresh copy, so nothing they do alters the entry.
 * Lists hold shared pointers to it, so copying a list shares its entries.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

// A driver: one the document blacklists, or one the host has loaded.
class IktoHostDrivers {
public:
    virtual ~IktoHostDrivers() = default;
    virtual std::wstring getName() const = 0;
    virtual std::wstring getPath() const = 0;
    virtual std::wstring getVersion() const = 0;
    virtual std::wstring getOS() const = 0;
    virtual std::wstring getPlatform() const = 0;
};

using IktoHostDriversPtr = std::shared_ptr<IktoHostDrivers>;
using IktoHostDriversList = std::vector<IktoHostDriversPtr>;

class CKTOHostDrivers : public IktoHostDrivers {
public:
    // Arguments come by value and are moved into the members, so a caller that passes temporaries
    // pays for no string copy.
    CKTOHostDrivers(std::wstring name, std::wstring path, std::wstring version, std::wstring os,
                    std::wstring platform)
        : name_(std::move(name)), path_(std::move(path)), version_(std::move(version)), os_(std::move(os)),
          platform_(std::move(platform)) {}
    std::wstring getName() const override { return name_; }
    std::wstring getPath() const override { return path_; }
    std::wstring getVersion() const override { return version_; }
    std::wstring getOS() const override { return os_; }
    std::wstring getPlatform() const override { return platform_; }

private:
    std::wstring name_, path_, version_, os_, platform_;
};
