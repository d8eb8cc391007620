#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/component/ComTypes.h"

// A storage adapter of the host (Fibre Channel, SAS, …).
class IktoHostHba {
public:
    virtual ~IktoHostHba() = default;
    virtual std::wstring getHBAType() const = 0;
    virtual std::wstring getName() const = 0;
    virtual std::wstring getDesc() const = 0;
};

using IktoHostHbaPtr = std::shared_ptr<IktoHostHba>;
using IktoHostHbaList = std::vector<IktoHostHbaPtr>;

class CKTOHostHBA final : public IktoHostHba {
public:
    CKTOHostHBA(std::wstring type, std::wstring name, std::wstring description)
        : type_(std::move(type)), name_(std::move(name)), desc_(std::move(description)) {}
    // From a component record (type, name, description): a field is taken
    // only when the record holds a string there that is not empty.
    explicit CKTOHostHBA(const kto::com::StringBlock& record) {
        const auto take = [&record](size_t i, std::wstring& field) {
            if (const kto::com::Bstr& s = record.at(i); s && !s->empty()) field = *s;
        };
        take(0, type_);
        take(1, name_);
        take(2, desc_);
    }
    std::wstring getHBAType() const override { return type_; }
    std::wstring getName() const override { return name_; }
    std::wstring getDesc() const override { return desc_; }

private:
    std::wstring type_, name_, desc_;
};
