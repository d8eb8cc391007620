/*
 * Carries dispatch calls to a HostProvider and turns whatever it throws into result codes.
 * invoke() gets the expected argument kinds from shapeOf, checks the arguments against them, and
 * only then calls route, which reads them by position without checking again. The two switches
 * must therefore agree on the arguments of each identifier. Lists travel back through an
 * enumerator that owns its blocks until the reader takes them.
 */
#include <deque>
#include <exception>

#include "host/component/ComError.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "platform/Utf8.h"

namespace kto::com {

namespace {

class ListEnumerator final : public BlockEnumerator {
public:
    // The blocks are held by unique_ptr and cannot be copied, so move iterators carry them into
    // the deque.
    ListEnumerator(std::vector<std::unique_ptr<StringBlock>> items, HRESULT endCode)
        : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())), end_(endCode) {}
    HRESULT next(std::unique_ptr<StringBlock>& item) override {
        // Dropped first, so the reader does not find the previous block beside the end code. Once
        // the list is used up, every further call gives the same end code.
        item.reset();
        if (items_.empty()) return end_;
        // An entry may itself be null and is still answered with ok, so a reader must tell the end
        // by the code, not by the pointer.
        item = std::move(items_.front());
        items_.pop_front();
        return hr::ok;
    }

private:
    std::deque<std::unique_ptr<StringBlock>> items_;
    HRESULT end_;
};

using K = Variant::Kind;

// The argument kinds each operation takes, in order.
bool shapeOf(DispId id, std::vector<K>& kinds, bool& flagResult) {
    // Flag results are the default; the group of text operations below switches it off.
    flagResult = true;
    switch (id) {
        case op::hbas: case op::hotFixes: case op::drivers:
            kinds = {K::enumeratorRef, K::stringRef};
            return true;
        case op::adminRights: case op::iscsiRunning: case op::mpioInstalled: case op::installIscsi:
        case op::installMpio:
            kinds = {K::stringRef};
            return true;
        case op::hostName: case op::domain: case op::osName: case op::osVersion: case op::servicePack:
        case op::productType: case op::architecture: case op::ipv4Addresses: case op::ipv6Addresses:
            kinds = {K::stringRef};
            flagResult = false;
            return true;
        case op::configureMpio:
            kinds = {K::string, K::int32, K::stringRef};
            return true;
        case op::ping:
            kinds = {K::string, K::stringRef};
            return true;
        case op::pingFrom:
            kinds = {K::string, K::string, K::stringRef};
            return true;
        case op::setupSupported:
            kinds = {};
            return true;
        default:
            return false;
    }
}

class HostProviderObject final : public DispatchObject {
public:
    explicit HostProviderObject(std::unique_ptr<HostProvider> p) : p_(std::move(p)) {}

    bool implements(const Guid& iid) const override { return iid == kHostProviderIid; }

    HRESULT invoke(DispId id, DispArgs& args, Variant* result, ExceptionInfo* error) override {
        std::vector<K> kinds;
        bool flagResult = false;
        if (!shapeOf(id, kinds, flagResult)) return hr::memberNotFound;
        if (args.size() != kinds.size()) return hr::badParamCount;
        for (size_t i = 0; i < kinds.size(); ++i) {
            // The kind is compared first because it decides which pointer of the variant counts. A
            // null string passed by value is let through and reaches the provider as null.
            if (args[i].kind != kinds[i]) return hr::typeMismatch;
            if ((kinds[i] == K::stringRef && !args[i].sref) || (kinds[i] == K::enumeratorRef && !args[i].eref))
                return hr::pointer;
        }
        try {
            const bool answer = route(id, args);
            // Written only once the provider has returned, so a call that throws leaves the
            // caller's result alone.
            if (result) *result = flagResult ? Variant::boolean(answer) : Variant();
            return hr::ok;
        } catch (const ComError& e) {
            // ComError derives from std::exception, so its handler has to come before the general
            // one, or its code would be lost. Its text goes along only with hr::exception; other
            // codes speak for themselves.
            return fail(e.Error(), e.Error() == hr::exception ? e.ErrorMessage() : std::wstring(), error);
        } catch (const std::bad_alloc&) {
            // Also placed ahead of std::exception, its base class, to keep its own code.
            return hr::outOfMemory;
        } catch (const std::exception& e) {
            return fail(hr::exception, platform::fromUtf8(e.what()), error);
        } catch (...) {
            return fail(hr::exception, L"The host provider failed.", error);
        }
    }

private:
    static HRESULT fail(HRESULT code, std::wstring description, ExceptionInfo* error) {
        // The caller may pass no ExceptionInfo; the code is returned all the same, without the
        // text.
        if (code == hr::exception && error) {
            error->code = code;
            error->description = std::move(description);
        }
        return code;
    }

    bool route(DispId id, DispArgs& a) {
        switch (id) {
            case op::hbas: return p_->hbas(*a[0].eref, *a[1].sref);
            case op::adminRights: return p_->adminRights(*a[0].sref);
            case op::hotFixes: return p_->hotFixes(*a[0].eref, *a[1].sref);
            case op::iscsiRunning: return p_->iscsiRunning(*a[0].sref);
            case op::mpioInstalled: return p_->mpioInstalled(*a[0].sref);
            case op::installIscsi: return p_->installIscsi(*a[0].sref);
            case op::installMpio: return p_->installMpio(*a[0].sref);
            case op::configureMpio: return p_->configureMpio(a[0].s, a[1].i, *a[2].sref);
            case op::drivers: return p_->drivers(*a[0].eref, *a[1].sref);
            case op::ping: return p_->ping(a[0].s, *a[1].sref);
            case op::pingFrom: return p_->pingFrom(a[0].s, a[1].s, *a[2].sref);
            case op::setupSupported: return p_->setupSupported();
            default:
                // Only the text operations arrive here, because shapeOf has already turned unknown
                // identifiers away, and their single argument is a string reference. An operation
                // added to shapeOf but not to this switch would also end up here.
                p_->text(id, *a[0].sref);
                // Not seen by the caller: for text operations invoke() answers with an empty
                // variant instead.
                return false;
        }
    }

    std::unique_ptr<HostProvider> p_;
};

}  // namespace

std::unique_ptr<BlockEnumerator> makeBlockEnumerator(std::vector<std::unique_ptr<StringBlock>> items,
                                                     HRESULT endCode) {
    return std::make_unique<ListEnumerator>(std::move(items), endCode);
}

std::unique_ptr<BlockEnumerator> makeBlockEnumerator(Blocks blocks) {
    std::vector<std::unique_ptr<StringBlock>> items;
    // The vector was taken by value, so its blocks can be moved out without touching the caller's
    // own.
    for (StringBlock& b : blocks) items.push_back(std::make_unique<StringBlock>(std::move(b)));
    // The element type selects the other overload, whose default end code makes the list finish
    // normally with okFalse.
    return makeBlockEnumerator(std::move(items));
}

DispatchRef makeHostProviderObject(std::unique_ptr<HostProvider> provider) {
    return std::make_shared<HostProviderObject>(std::move(provider));
}

}  // namespace kto::com
