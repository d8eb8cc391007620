// The host manager's best-practice run and apply, and its hot-fix and
// driver-blacklist checks, over the best-practice document and the host
// configuration component.
#include <exception>
#include <map>
#include <memory>

#include "bestpractices/BestPracticesXML.h"
#include "bestpractices/TextMatch.h"
#include "errors/HostErrors.h"
#include "host/HostMgr.h"
#include "host/HostPlatform.h"
#include "host/component/BestPracticesOps.h"
#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "platform/FileTrust.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

using kto::com::Bstr;
using kto::com::ComError;
using kto::com::Variant;

namespace {

// Where ResolveBestPracticesPath looks when its caller gives no path: this registry key, and in it
// the value named by kDefaultPathValue.
constexpr const wchar_t* kDefaultPathKey = L"Software\\Wow6432Node\\Brannock Storage";
constexpr const wchar_t* kDefaultPathValue = L"BestPracticesDocumentPath";

// Reads one text property: the component writes through the single by-reference argument, so the
// text comes from `out` and the call's own return value is not looked at. `out` starts as an empty
// string, not as a null Bstr.
std::wstring readText(kto::com::DispatchObject& provider, kto::com::DispId id) {
    Bstr out = std::wstring();
    kto::com::invokeMethod(provider, id, {Variant::stringRef(out)});
    return kto::com::textOf(out);
}

// Tells whether analysing the record means running a program. refuseUntrusted needs this because
// sourceCommand matters for such records alone.
bool isCommandSource(const BestPractice& bp) { return sameIgnoringCase(bp.fields().sourceType, L"command"); }

// Every item of a component enumeration; a failing read is a COM error.
std::vector<std::unique_ptr<kto::com::StringBlock>> drain(std::unique_ptr<kto::com::BlockEnumerator>& e) {
    std::vector<std::unique_ptr<kto::com::StringBlock>> items;
    // A null enumerator skips the loop and gives an empty list, so a provider that succeeds
    // without handing one over counts as having no items.
    while (e) {
        std::unique_ptr<kto::com::StringBlock> item;
        const kto::com::HRESULT h = e->next(item);
        // The end of the enumeration is a success code, so the failed() test below would let it
        // through. Without this break the loop would go on pushing items past the end.
        if (h == kto::com::hr::okFalse) break;
        if (kto::com::failed(h)) throw ComError(h);
        items.push_back(std::move(item));
    }
    return items;
}

// A null block reads as empty text, so callers can build an entry from a missing record. The index
// is handed to at() as it is; the caller picks one that suits the record's layout.
std::wstring blockText(const kto::com::StringBlock* b, size_t i) {
    return b ? kto::com::textOf(b->at(i)) : std::wstring();
}

// The provider's list `op` (hot fixes, drivers); false with `message` set
// (and traced as "<fn> > <call> failed") when the provider refuses.
bool readProviderList(kto::com::DispatchObject& provider, kto::com::DispId op, const char* fn, const wchar_t* call,
                      std::vector<std::unique_ptr<kto::com::StringBlock>>& out, std::wstring& message) {
    std::unique_ptr<kto::com::BlockEnumerator> items;
    Bstr error = std::wstring();
    // The provider answers with a flag and fills one of the two references: the enumerator on
    // success, the error text on refusal. `out` is assigned after a complete drain, so a refusal
    // or a failing read leaves the caller's vector as it was.
    if (!kto::com::invokeFlag(provider, op, {Variant::enumeratorRef(items), Variant::stringRef(error)})) {
        message = kto::com::textOf(error);
        KTO_TRACE(1, fn, L"%s > %s failed: %s", kto::platform::fromUtf8(fn).c_str(), call, message.c_str());
        return false;
    }
    out = drain(items);
    return true;
}

// The verdicts on the programs one run's document names. A document names
// few programs many times over, and each check walks every folder from "/".
class ProgramVerdicts {
public:
    const std::wstring& reason(const std::wstring& program) {
        auto [it, fresh] = verdicts_.try_emplace(program);
        if (fresh) it->second = kto::platform::untrustedProgramReason(kto::platform::toUtf8(program));
        return it->second;
    }

private:
    std::map<std::wstring, std::wstring> verdicts_;
};

// The refusals of one record: the whole record when its document is not
// trusted, else the analysis or the change whose program is not.
void refuseUntrusted(BestPractice& record, const std::wstring& documentRefusal, ProgramVerdicts& programs) {
    if (!documentRefusal.empty()) {
        record.refuseAnalysis(documentRefusal);
        record.refuseApply(documentRefusal);
        return;
    }
    // A relative program is refused when it would run.
    auto absolute = [](const std::wstring& p) { return !p.empty() && p.front() == L'/'; };
    const BestPracticeFields& f = record.fields();
    if (isCommandSource(record) && absolute(f.sourceCommand))
        record.refuseAnalysis(programs.reason(f.sourceCommand));
    if (absolute(f.setCommand)) record.refuseApply(programs.reason(f.setCommand));
}

}  // namespace

int32_t CHostMgr::ResolveBestPracticesPath(std::wstring& path, std::wstring& message, const char* function) {
    if (!path.empty()) return 0;
    KTO_TRACE(2, function, L"Xml file path is empty. Reading from the default location");
    if (GetStringRegKey(kDefaultPathKey, kDefaultPathValue, path) != 0) {
        // Whatever the failed read left is worth seeing, then it goes.
        KTO_TRACE(1, function, L"Failed to read default path location from registry - %s.", path.c_str());
        path.clear();
        message = hostErrorText(KTO_HOST_ERR_NO_DEFAULT_DOCUMENT);
        return KTO_HOST_ERR_NO_DEFAULT_DOCUMENT;
    }
    return 0;
}

int32_t CHostMgr::LoadBestPracticesDocument(BestPracticesXML& document, const std::wstring& path,
                                            std::wstring& message, const char* function) {
    std::wstring error;
    if (!document.LoadDocument(path, error)) {
        KTO_TRACE(1, function, L"Failed to load the BestPractices XML: %s", error.c_str());
        message = hostErrorText(KTO_HOST_ERR_DOCUMENT_NOT_LOADED);
        return KTO_HOST_ERR_DOCUMENT_NOT_LOADED;
    }
    return 0;
}

// Two filters in turn. The platform must match, and an empty platform does not. The OS is a
// narrowing: an empty one accepts every version, another must equal osVersion apart from case.
// Both the run and the apply call this, so that they agree on which records belong to the host.
bool CHostMgr::IsBestPracticeForCurrentHost(const BestPractice& record, const std::wstring& osVersion) {
    constexpr const char* fn = "CHostMgr::IsBestPracticeForCurrentHost";
    KTO_TRACE(2, fn, L"BP Name: %s Platform: %s OS: %s", record.getCaption().c_str(), record.platform().c_str(),
              record.os().c_str());
    // A platform adaptation: the document names the platform a best practice
    // is for, and this build's host platform is Linux, so "Windows" entries
    // are skipped here and "Linux" ones apply.
    if (!sameIgnoringCase(record.platform(), kHostOsFamily)) return false;
    KTO_TRACE(2, fn, L"Platform matched");
    if (record.os().empty()) return true;
    KTO_TRACE(2, fn, L"Processing OS Specific BP");
    if (!sameIgnoringCase(record.os(), osVersion)) return false;
    KTO_TRACE(2, fn, L"OS matched");
    return true;
}

// Copies the record into the component, which holds one best practice at a time.
// ProcessBestPractice and ApplyHostBestPractices must call this directly before evaluate or apply,
// and must stop when it returns false.
bool CHostMgr::LoadBestPracticeInCOM(const BestPractice& record, std::wstring& message) {
    const BestPracticeFields& f = record.fields();
    try {
        // A missing component is raised as a COM error so that it takes the same way out as a
        // failing call: the catch below turns it into `message` and false.
        if (!m_bestPractices) throw ComError(kto::com::hr::pointer);
        // Clearing comes first so that nothing of the previously loaded record stays in the
        // component if a setter below fails halfway.
        kto::com::invokeMethod(*m_bestPractices, kto::com::bpop::clear, {});
        // The table pairs a setter's id with a pointer to the field it sends, so a new text field
        // needs an entry in the table and no change here.
        for (const auto& [id, member] : kto::com::bpop::setters)
            kto::com::invokeMethod(*m_bestPractices, id, {Variant::string(f.*member)});
        return true;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, "CHostMgr::LoadCOMBestPractice", L"CHostMgr::LoadCOMBestPractice > LoadCOMBestPractice(%s) failed: %s",
                  f.caption.c_str(), message.c_str());
        return false;
    }
}

// Analyses one record: checks its refusal, loads it into the component, evaluates it, then stores
// the outcome in both the record and the document. Both catch clauses turn exceptions into false
// with `message` set, so one bad record does not end the caller's loop over the others.
bool CHostMgr::ProcessBestPractice(BestPracticesXML& document, BestPractice& record, std::wstring& message) {
    constexpr const char* fn = "CHostMgr::ProcessBestPractice";
    const std::wstring caption = record.getCaption();
    try {
        // Tested before the component is touched, so a refused record is neither loaded nor
        // evaluated.
        if (!record.analysisRefusal().empty()) {
            message = record.analysisRefusal();
            KTO_TRACE(1, fn, L"ProcessBestPractice(%s) failed: %s", caption.c_str(), message.c_str());
            return false;
        }
        // Evaluating what the component half holds would judge another entry.
        if (!LoadBestPracticeInCOM(record, message)) return false;
        Bstr current = std::wstring(), error = std::wstring();
        bool needsChange = false;
        // evaluate returns its status and writes the current value, the needs-change flag and the
        // error text through the references. Those outputs are used according to the status tested
        // below.
        const Variant r = kto::com::invokeMethod(
            *m_bestPractices, kto::com::bpop::evaluate,
            {Variant::stringRef(current), Variant::booleanRef(needsChange), Variant::stringRef(error)});
        // Success needs an integer result of exactly 0. A reply of another kind counts as a
        // failure, even if the current value was filled in.
        if (r.kind == Variant::Kind::int32 && r.i == 0) {
            record.setOriginalValue(kto::com::textOf(current));
            record.setNeedsChange(needsChange);
            // The record goes to the client's list, while the document is what SaveDocument
            // writes. Without this call the result would be shown but missing from the saved file.
            document.UpdateBestPracticeResult(&record);
            return true;
        }
        message = kto::com::textOf(error);
        KTO_TRACE(1, fn, L"ProcessBestPractice(%s) failed: %s", caption.c_str(), message.c_str());
        return false;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, fn, L"CHostMgr::ProcessBestPractice > ProcessBestPractice(%s) failed: %s", caption.c_str(),
                  message.c_str());
        return false;
    } catch (...) {
        message = L"Unknown exception occurred while processing bestpractice";
        KTO_TRACE(1, fn, L"Unknown exception caught while processing bestpractice: %s.", caption.c_str());
        return false;
    }
}

int32_t CHostMgr::GetBestPracticeRunResults(IktoBestPracticesList& list, std::wstring path, std::wstring& message,
                                            bool run) {
    constexpr const char* fn = "CHostMgr::GetBestPracticeRunResults";
    try {
        if (const int32_t r = ResolveBestPracticesPath(path, message, fn); r != 0) return r;
        KTO_TRACE(2, fn, L"Attempting to load the BestPractices XML: %s", path.c_str());
        BestPracticesXML document;
        // A run writes its results back: no other run may load the document
        // until this one has saved it.
        std::wstring lockError;
        if (run && !document.LockForUpdate(path, lockError)) {
            KTO_TRACE(1, fn, L"Failed to load the BestPractices XML: %s", lockError.c_str());
            // The document would load: without the reason the text misleads.
            message = hostErrorText(KTO_HOST_ERR_DOCUMENT_NOT_LOADED) + L" " + lockError;
            return KTO_HOST_ERR_DOCUMENT_NOT_LOADED;
        }
        if (const int32_t r = LoadBestPracticesDocument(document, path, message, fn); r != 0) return r;

        // A document tells this process what to read, run and change: only
        // one nobody else could have written may (it and every folder above
        // it). Any other is listed, and nothing of it is read, run, changed
        // or written back.
        std::wstring refusal;
        if (const std::wstring& why = document.untrustedReason(); !why.empty()) {
            refusal = L"Nothing of " + path + L" is read, run or changed: " + why;
            KTO_TRACE(1, fn, L"%s", refusal.c_str());
        }

        std::wstring osVersion;
        if (run) {
            document.UpdateLastRunTime();
            if (!m_hostProvider) throw ComError(kto::com::hr::pointer);
            const std::wstring osName = readText(*m_hostProvider, kto::com::op::osName);
            osVersion = readText(*m_hostProvider, kto::com::op::osVersion);
            const std::wstring hostName = readText(*m_hostProvider, kto::com::op::hostName);
            const std::wstring domain = readText(*m_hostProvider, kto::com::op::domain);
            const std::wstring arch = readText(*m_hostProvider, kto::com::op::architecture);
            document.UpdateHostInfo(osName, hostName, domain, arch);
        }
        bool changed = false;
        ProgramVerdicts programs;
        for (auto record = document.GetFirstBestPractice(); record; record = document.GetNextBestPractice()) {
            KTO_TRACE(2, fn, L"Reading BestPractice: %s", record->getCaption().c_str());
            if (!IsBestPracticeForCurrentHost(*record, osVersion)) {
                KTO_TRACE(2, fn, L"Ignoring this BestPractice. Not for this host.");
                continue;
            }
            refuseUntrusted(*record, refusal, programs);
            if (run) {
                KTO_TRACE(2, fn, L"Processing BestPractice...");
                if (ProcessBestPractice(document, *record, message)) changed = true;
                else record->setAnalysisError(message);
            }
            list.push_back(record);
        }
        if (changed && !document.locked()) {
            // Trusted only once the lock was no longer wanted: nothing is saved unlocked.
            message = L"Cannot save " + path + L": it changed while it was analysed";
            KTO_TRACE(1, fn, L"%s", message.c_str());
            return 1;
        }
        if (changed) {
            std::wstring saveError;
            if (!document.SaveDocument(path, &saveError)) {
                // The results would be lost without a word: say so.
                message = saveError;
                KTO_TRACE(1, fn, L"%s", saveError.c_str());
                return 1;
            }
        }
        return 0;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, fn, L"CHostMgr::GetBestPracticeRunResults > RunBestPracticesAnalyzer failed: %s",
                  message.c_str());
        return 1;
    } catch (...) {
        KTO_TRACE(1, fn, L"Unknown exception occurred while running best practices analyzer.");
        message = hostErrorText(KTO_HOST_ERR_ANALYZER);
        return KTO_HOST_ERR_ANALYZER;
    }
}

int32_t CHostMgr::ApplyHostBestPractices(IktoBestPracticesList& list, std::wstring& message, bool selective) {
    constexpr const char* fn = "CHostMgr::ApplyHostBestPractices";
    try {
        if (!m_hostProvider || !m_bestPractices) throw ComError(kto::com::hr::pointer);
        const std::wstring osVersion = readText(*m_hostProvider, kto::com::op::osVersion);
        bool anyFailed = false;
        for (const IktoBestPracticesPtr& element : list) {
            auto record = std::dynamic_pointer_cast<BestPractice>(element);
            if (!record) {
                KTO_TRACE(1, fn, L"Unexpected error. NULL BestPractice found.");
                continue;
            }
            const std::wstring caption = record->getCaption();
            KTO_TRACE(2, fn, L"Processing BestPractice: %s", caption.c_str());
            if (!IsBestPracticeForCurrentHost(*record, osVersion)) {
                KTO_TRACE(2, fn, L"Ignoring this BestPractice. Not for this host.");
                continue;
            }
            bool wanted = record->needsChange();
            if (!selective) {
                KTO_TRACE(2, fn, L"Applying all best practice");
            } else {
                KTO_TRACE(2, fn, L"Applying selective best practices");
                wanted = wanted && record->applyRequested();
            }
            if (!wanted) {
                KTO_TRACE(2, fn, L"Skipping this bp. It was not requested or it doesn't need any change.");
                continue;
            }
            KTO_TRACE(2, fn, L"BestPractice: %s : needs a change", caption.c_str());
            int32_t result = 1;
            Bstr error = std::wstring();
            if (!record->applyRefusal().empty()) {
                error = record->applyRefusal();
            } else if (std::wstring why; !LoadBestPracticeInCOM(*record, why)) {
                // Applying what the component half holds would change another setting.
                error = why;
            } else {
                const Variant r = kto::com::invokeMethod(*m_bestPractices, kto::com::bpop::apply, {Variant::stringRef(error)});
                if (r.kind == Variant::Kind::int32) result = r.i;
            }
            if (result == 0) {
                KTO_TRACE(2, fn, L"Successfully applied change");
                continue;
            }
            message = kto::com::textOf(error);
            KTO_TRACE(1, fn, L"ApplyHostBestPractices(%s) failed: %s", caption.c_str(), message.c_str());
            record->setFailedToApply(message);
            anyFailed = true;
        }
        if (anyFailed) {
            message = hostErrorText(KTO_HOST_ERR_APPLY_PARTLY);
            KTO_TRACE(1, fn, L"%s", message.c_str());
            return KTO_HOST_ERR_APPLY_PARTLY;
        }
        return 0;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, fn, L"CHostMgr::ApplyHostBestPractices > failed: %s", message.c_str());
        return e.Error();
    } catch (...) {
        KTO_TRACE(1, fn, L"Unknown exception occurred while running best practices analyzer.");
        message = hostErrorText(KTO_HOST_ERR_APPLY);
        return KTO_HOST_ERR_APPLY;
    }
}

// Adds to `list` the hot fixes that the document requires for this OS version and the provider
// does not report as installed. Returns 0, also when nothing is missing, 1 for a provider or COM
// failure, or the number from resolving or loading the document.
int32_t CHostMgr::GetHotFixes(IktoHostHotFixesList& list, std::wstring path, std::wstring& message) {
    constexpr const char* fn = "CHostMgr::GetHotFixes";
    try {
        if (const int32_t r = ResolveBestPracticesPath(path, message, fn); r != 0) return r;
        KTO_TRACE(2, fn, L"Attempting to load the BestPractices XML: %s", path.c_str());
        BestPracticesXML document;
        if (const int32_t r = LoadBestPracticesDocument(document, path, message, fn); r != 0) return r;
        if (!m_hostProvider) throw ComError(kto::com::hr::pointer);
        const std::wstring osVersion = readText(*m_hostProvider, kto::com::op::osVersion);
        std::vector<std::unique_ptr<kto::com::StringBlock>> items;
        if (!readProviderList(*m_hostProvider, kto::com::op::hotFixes, fn, L"GetHotFixes", items, message)) return 1;
        IktoHostHotFixesList installed;
        // Turns the provider's blocks into the same type as the document's entries, from fields 0
        // to 3. The last argument is left empty because the comparison below reads nothing but the
        // id of an installed fix.
        for (const auto& item : items)
            installed.push_back(std::make_shared<CKTOHostHotFixes>(blockText(item.get(), 0), blockText(item.get(), 1),
                                                                   blockText(item.get(), 2), blockText(item.get(), 3),
                                                                   std::wstring()));
        IktoHostHotFixesList required;
        document.GetRequiredHotFixes(required);
        for (const IktoHostHotFixesPtr& fix : required) {
            const std::wstring os = fix->getOs();
            // Here an entry without an OS is skipped, whereas for a best practice an empty OS
            // means every version.
            if (os.empty() || !sameIgnoringCase(os, osVersion)) continue;
            bool present = false;
            // Matches by id, ignoring case: a required "A12" counts as present when the host
            // reports "a12". What is added to the list is the document's entry.
            for (const IktoHostHotFixesPtr& have : installed) present = present || sameIgnoringCase(have->getId(), fix->getId());
            if (!present) list.push_back(fix);
        }
        return 0;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, fn, L"COM Exception occurred while fetching hotfixes: %s", message.c_str());
        return 1;
    }
}

// Adds to `list` the host's drivers that match an entry of the document's blacklist. The entries
// it builds describe the installed driver as the provider reported it, not the blacklist entry.
int32_t CHostMgr::GetBlackListedDrivers(IktoHostDriversList& list, std::wstring path, std::wstring& message) {
    constexpr const char* fn = "CHostMgr::GetBlackListedDrivers";
    try {
        if (const int32_t r = ResolveBestPracticesPath(path, message, fn); r != 0) return r;
        KTO_TRACE(2, fn, L"Attempting to load the BestPractices XML: %s", path.c_str());
        BestPracticesXML document;
        if (const int32_t r = LoadBestPracticesDocument(document, path, message, fn); r != 0) return r;
        IktoHostDriversList blacklist;
        document.GetDriverBlacklist(blacklist);
        if (!m_hostProvider) throw ComError(kto::com::hr::pointer);
        const std::wstring osName = readText(*m_hostProvider, kto::com::op::osName);
        std::vector<std::unique_ptr<kto::com::StringBlock>> items;
        if (!readProviderList(*m_hostProvider, kto::com::op::drivers, fn, L"GetDrivers", items, message)) return 1;
        // Matches are gathered apart and appended at the end, so a COM error on the way leaves the
        // caller's list untouched.
        IktoHostDriversList found;
        for (const auto& item : items) {
            const std::wstring name = blockText(item.get(), 0), version = blockText(item.get(), 2);
            for (const IktoHostDriversPtr& entry : blacklist) {
                // The entry's OS is compared with the host's OS name here, not with the OS version
                // that GetHotFixes uses.
                const std::wstring os = entry->getOS(), wantVersion = entry->getVersion();
                // The name must match, while an empty OS or version in the entry accepts every
                // value. An entry with name "abc" and no version matches versions "1.0" and "2.0"
                // of "ABC"; with version "1.0" it matches the first alone.
                if ((os.empty() || sameIgnoringCase(os, osName)) && sameIgnoringCase(entry->getName(), name) &&
                    (wantVersion.empty() || sameIgnoringCase(wantVersion, version))) {
                    found.push_back(std::make_shared<CKTOHostDrivers>(name, blockText(item.get(), 1), version,
                                                                      std::wstring(), std::wstring()));
                    // One matching entry is enough. Going on would list the same driver once more
                    // for every further entry that fits it.
                    break;
                }
            }
        }
        list.insert(list.end(), found.begin(), found.end());
        return 0;
    } catch (const ComError& e) {
        message = e.ErrorMessage();
        KTO_TRACE(1, fn, L"COM Exception occurred while fetching black listed drivers: %s", message.c_str());
        return 1;
    }
}
