/*
 * Fills one list of storage adapters from two sources in a fixed order: the component's enumerator
 * first, then the addresses read through the SAS library. The helpers report failure by throwing,
 * and GetHostHBAs turns each kind of exception into result 1 with a message. A component that
 * cannot be created ends the listing before SAS is asked, whereas a SAS library that does not
 * initialise is only traced. The constructor and destructor bracket the component's use, so
 * create, use and destroy the object on the same thread.
 */
#include "host/HBAMgr.h"

#include <exception>
#include <memory>
#include <set>

#include "host/Page5.h"
#include "host/component/ComError.h"
#include "host/component/ComRuntime.h"
#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "trace/Conversions.h"

namespace com = kto::com;
namespace pf = kto::platform;

namespace {

constexpr const char* kFn = "CHBAMgr::GetHostHBAs";

// Failure leaves as a plain int32_t, not a ComError, so it reaches the HRESULT handler of
// GetHostHBAs, which looks up the text itself.
com::DispatchRef createHostProvider() {
    com::Guid clsid;
    com::HRESULT h = com::classFromProgId(com::kHostProviderProgId, clsid);
    com::DispatchRef provider;
    // Runs only after a successful class lookup, so h keeps the first failure for the throw below.
    if (com::succeeded(h)) h = com::createInstance(clsid, com::kInprocServer, com::kHostProviderIid, provider);
    if (com::failed(h)) throw static_cast<int32_t>(h);
    return provider;
}

// Component adapters, in the component's order; iSCSI hosts are not HBAs here.
void appendComponentAdapters(com::BlockEnumerator& items, IktoHostHbaList& hbas) {
    for (;;) {
        std::unique_ptr<com::StringBlock> record;
        const com::HRESULT h = items.next(record);
        // Must come before the test for ok: a failure is also not ok and would otherwise pass for
        // the end of the list.
        if (com::failed(h)) throw com::ComError(h);
        if (h != com::hr::ok) return;
        if (!record) {
            KTO_TRACE(1, kFn, L"The component gave an adapter without a record (skipping)");
            continue;
        }
        // The record is read by position: 0 is the type tested here, while 1 and 2 are used only
        // for tracing in this function.
        const std::wstring type = com::textOf(record->at(0));
        if (type == L"ISCSI") {
            KTO_TRACE(2, kFn, L"%s %s (skipping)", type.c_str(), com::textOf(record->at(2)).c_str());
            continue;
        }
        hbas.push_back(std::make_shared<CKTOHostHBA>(*record));
        KTO_TRACE(2, kFn, L"FC HBA: %s", com::textOf(record->at(1)).c_str());
    }  // each record is released as its pointer goes
}

void appendSasAdapters(IktoHostHbaList& hbas) {
    CPage5 page;
    // Not treated as an error: nothing is appended and GetHostHBAs still returns 0 with the
    // component's adapters.
    if (!page.Init()) {
        KTO_TRACE(1, kFn, L"Error occurred while initializing the SAS library");
        return;
    }
    // The set merges an address reported more than once, and the entries follow its sort order,
    // not the order of the ports.
    std::set<kto::sas::SasAddress> names;
    page.getPortAddresses(names);
    for (const kto::sas::SasAddress& a : names) {
        const std::wstring text = BytesToHexString(a.data());
        hbas.push_back(std::make_shared<CKTOHostHBA>(L"SAS", text, L"SAS Device Name"));
        KTO_TRACE(2, kFn, L"SAS DEVICE NAME: %s", text.c_str());
    }
}

}  // namespace

CHBAMgr::CHBAMgr() : m_comInitialized(com::succeeded(com::initialize(com::Apartment::multiThreaded))) {}

CHBAMgr::~CHBAMgr() {
    // Balances only an initialisation that succeeded; a failed one must not be undone.
    if (m_comInitialized) com::uninitialize();
}

int32_t CHBAMgr::GetHostHBAs(IktoHostHbaList& hbas, std::wstring& message) {
    try {
        const com::DispatchRef provider = createHostProvider();
        // Declared after the provider, so it is destroyed first and the enumerator goes while the
        // provider is still held.
        std::unique_ptr<com::BlockEnumerator> items;
        com::Bstr err = L"";
        if (!com::invokeFlag(*provider, com::op::hbas, {com::Variant::enumeratorRef(items), com::Variant::stringRef(err)})) {
            message = com::textOf(err);
            KTO_TRACE(1, kFn, L"CHBAMgr::GetHostHBAs > GetHostHBAs failed: %s", message.c_str());
            return 1;
        }
        // A successful call without an enumerator counts as no component adapters, and the SAS
        // part still runs.
        if (items) appendComponentAdapters(*items, hbas);
        appendSasAdapters(hbas);
        return 0;
    } catch (const com::ComError& e) {
        KTO_TRACE(1, kFn, L"CHBAMgr::GetHostHBAs > caught _com_error exception: 0x%x", static_cast<unsigned>(e.Error()));
        message = e.ErrorMessage();
    } catch (int32_t h) {
        KTO_TRACE(1, kFn, L"CHBAMgr::GetHostHBAs > caught HRESULT exception: 0x%x", static_cast<unsigned>(h));
        message = pf::hresultText(h);
    } catch (const std::exception& e) {
        // A failed page read lands here: the caller learns what failed.
        KTO_TRACE(1, kFn, L"CHBAMgr::GetHostHBAs > unknown exception occurred: 0x%x", 0x80004005u);
        message = L"Listing the host bus adapters failed: " + pf::fromUtf8(e.what());
    } catch (...) {
        KTO_TRACE(1, kFn, L"CHBAMgr::GetHostHBAs > unknown exception occurred: 0x%x", 0x80004005u);
        message = L"Listing the host bus adapters failed for an unknown reason.";
    }
    // Reached from the handlers only; the paths inside the try block return by themselves.
    return 1;
}
