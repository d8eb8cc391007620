/*
 * Holds an operating-system fix as five wide strings, set once by the concrete class's constructor
 * and read as copies through the abstract class. The install date is plain text like the rest:
 * nothing here parses or checks it. Lists keep shared pointers, so an entry lives as long as some
 * list or holder refers to it.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

// An operating-system fix: one the document requires, or one the host has.
class IktoHostHotFixes {
public:
    // Virtual, so that deletion through an interface pointer runs the concrete destructor and
    // frees the strings.
    virtual ~IktoHostHotFixes() = default;
    virtual std::wstring getId() const = 0;
    virtual std::wstring getDescription() const = 0;
    virtual std::wstring getCaption() const = 0;
    virtual std::wstring getInstallDate() const = 0;
    virtual std::wstring getOs() const = 0;
};

using IktoHostHotFixesPtr = std::shared_ptr<IktoHostHotFixes>;
using IktoHostHotFixesList = std::vector<IktoHostHotFixesPtr>;

class CKTOHostHotFixes : public IktoHostHotFixes {
public:
    CKTOHostHotFixes(std::wstring id, std::wstring description, std::wstring caption,
                     std::wstring installDate, std::wstring os)
        : id_(std::move(id)), description_(std::move(description)), caption_(std::move(caption)),
          installDate_(std::move(installDate)), os_(std::move(os)) {}
    std::wstring getId() const override { return id_; }
    std::wstring getDescription() const override { return description_; }
    std::wstring getCaption() const override { return caption_; }
    std::wstring getInstallDate() const override { return installDate_; }
    std::wstring getOs() const override { return os_; }

private:
    std::wstring id_, description_, caption_, installDate_, os_;
};
