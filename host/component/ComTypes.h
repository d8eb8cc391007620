#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The automation surface the host configuration component is reached
// through: objects found by ProgID, called by dispatch identifier with
// positional arguments of a few kinds.
namespace kto::com {

using HRESULT = int32_t;
using DispId = int32_t;

namespace hr {
inline constexpr HRESULT ok = 0;
inline constexpr HRESULT okFalse = 1;  // success, answer "no" / "already"
inline constexpr HRESULT notImplemented = static_cast<int32_t>(0x80004001u);
inline constexpr HRESULT noInterface = static_cast<int32_t>(0x80004002u);
inline constexpr HRESULT pointer = static_cast<int32_t>(0x80004003u);
inline constexpr HRESULT fail = static_cast<int32_t>(0x80004005u);
inline constexpr HRESULT outOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr HRESULT invalidArgument = static_cast<int32_t>(0x80070057u);
inline constexpr HRESULT memberNotFound = static_cast<int32_t>(0x80020003u);
inline constexpr HRESULT typeMismatch = static_cast<int32_t>(0x80020005u);
inline constexpr HRESULT exception = static_cast<int32_t>(0x80020009u);
inline constexpr HRESULT badParamCount = static_cast<int32_t>(0x8002000Eu);
inline constexpr HRESULT changedMode = static_cast<int32_t>(0x80010106u);
inline constexpr HRESULT classNotRegistered = static_cast<int32_t>(0x80040154u);
inline constexpr HRESULT notInitialized = static_cast<int32_t>(0x800401F0u);
inline constexpr HRESULT invalidClassString = static_cast<int32_t>(0x800401F3u);
}  // namespace hr

inline bool failed(HRESULT h) { return h < 0; }
inline bool succeeded(HRESULT h) { return h >= 0; }

// Class and interface identifiers, in their registry text form.
struct Guid {
    std::string text;
    bool operator==(const Guid&) const = default;
};

// A COM string: text, or null (which callers read as empty).
using Bstr = std::optional<std::wstring>;
inline std::wstring textOf(const Bstr& s) { return s ? *s : std::wstring(); }

// One enumerated item: a block of strings. The block owns its strings; the
// reader releases the block (dropping its pointer) and nothing else.
class StringBlock {
public:
    StringBlock() = default;
    explicit StringBlock(std::vector<Bstr> strings) : strings_(std::move(strings)) {}
    size_t size() const { return strings_.size(); }
    // The string at `i`: null when the block holds none there.
    const Bstr& at(size_t i) const {
        static const Bstr none;
        return i < strings_.size() ? strings_[i] : none;
    }

private:
    std::vector<Bstr> strings_;
};

// Read one item at a time: ok with the item (which may be null: an empty
// item), okFalse when there are no more, a failure code otherwise.
class BlockEnumerator {
public:
    virtual ~BlockEnumerator() = default;
    virtual HRESULT next(std::unique_ptr<StringBlock>& item) = 0;
};

// A dispatch argument or result.
struct Variant {
    enum class Kind { empty, boolean, int32, string, stringRef, booleanRef, enumeratorRef };
    Kind kind = Kind::empty;
    bool b = false;
    int32_t i = 0;
    Bstr s;
    Bstr* sref = nullptr;
    bool* bref = nullptr;
    std::unique_ptr<BlockEnumerator>* eref = nullptr;

    static Variant boolean(bool v) { Variant x; x.kind = Kind::boolean; x.b = v; return x; }
    static Variant int32(int32_t v) { Variant x; x.kind = Kind::int32; x.i = v; return x; }
    static Variant string(Bstr v) { Variant x; x.kind = Kind::string; x.s = std::move(v); return x; }
    // Out string: the callee replaces what it points at.
    static Variant stringRef(Bstr& v) { Variant x; x.kind = Kind::stringRef; x.sref = &v; return x; }
    static Variant booleanRef(bool& v) { Variant x; x.kind = Kind::booleanRef; x.bref = &v; return x; }
    static Variant enumeratorRef(std::unique_ptr<BlockEnumerator>& v) {
        Variant x; x.kind = Kind::enumeratorRef; x.eref = &v; return x;
    }
};

using DispArgs = std::vector<Variant>;  // in declaration order

// Filled by a callee that answers hr::exception.
struct ExceptionInfo {
    HRESULT code = 0;
    std::wstring description;
};

class DispatchObject {
public:
    virtual ~DispatchObject() = default;
    virtual bool implements(const Guid& iid) const = 0;
    virtual HRESULT invoke(DispId id, DispArgs& args, Variant* result, ExceptionInfo* error) = 0;
};

using DispatchRef = std::shared_ptr<DispatchObject>;  // a counted reference

}  // namespace kto::com
