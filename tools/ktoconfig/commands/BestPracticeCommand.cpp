// ktoconfig bp: the host's best practices from a best-practice document —
// check (analyse and record the results), apply, blacklisted drivers present,
// required hot fixes missing.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bestpractices/BestPractice.h"
#include "errors/HostErrors.h"
#include "bestpractices/BestPracticesXML.h"
#include "bestpractices/HostDrivers.h"
#include "bestpractices/HostHotFixes.h"
#include "host/HostConfig.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/input/DefaultDocument.h"
#include "tools/ktoconfig/output/BestPracticeReport.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"

namespace kto::cli {
namespace {

constexpr int32_t kNoAdministrator = KTO_HOST_ERR_NO_ADMINISTRATOR;
constexpr int32_t kNoDefaultDocument = KTO_HOST_ERR_NO_DEFAULT_DOCUMENT;
constexpr int32_t kDocumentNotLoadable = KTO_HOST_ERR_DOCUMENT_NOT_LOADED;

// One instance serves all four subcommands, so a field means something only to the ones that read
// it: save to runCheck, dryRun and only to runApply and runDryRun. An empty `only` stands for
// every entry; otherwise it holds numbers counted from 1.
struct BpOptions {
    std::string document;  // empty: the default location from the settings tree
    bool json = false;
    std::vector<int> only;
    bool dryRun = false;
    bool save = false;
    std::string command;  // "bp check", … for messages
};

// Without --document: the settings tree's location, else the document the
// package installs.
std::string documentOf(const BpOptions& o) { return o.document.empty() ? defaultBestPracticesDocument() : o.document; }

// No administrator rights, or a document folder only root may write (its
// lock file cannot be made): the command needs root, and says so.
bool needsRoot(int32_t code, const std::wstring& message) {
    // The lock file case is recognised by the library's wording, so this phrase must stay equal to
    // the text the library gives. It counts only for a caller that is not root, because advice to
    // use sudo would not help root.
    return code == kNoAdministrator ||
           (::geteuid() != 0 && message.find(L"Cannot create the lock file") != std::wstring::npos);
}

// A refused document is bad input (2); no rights or a failed run, 1. The
// library's text for a document it could not load is general: the parser's
// reason is added for the administrator.
int reportFailure(int32_t code, std::wstring message, const std::string& document = {},
                  const std::string& command = {}) {
    // Callers that pass no command skip this branch and get the library's own text, even for code
    // 10019.
    if (!command.empty() && needsRoot(code, message)) {
        printError(command + " needs root (administrator rights" +
                       (document.empty() ? std::string() : ", and the document " + document + " is root's") +
                       "): run it with sudo",
                   code);
        return kExitFailed;
    }
    // Loads the document a second time only to learn the parser's reason. If this load succeeds,
    // the message stays as the library gave it. An empty document means there is no path worth
    // naming, as when a private copy was analysed.
    if (code == kDocumentNotLoadable && !document.empty()) {
        BestPracticesXML probe;
        std::wstring why;
        if (!probe.LoadDocument(platform::fromUtf8(document), why)) message += L" " + platform::fromUtf8(document) + L": " + why;
    }
    printLibraryError(code, message);
    return code == kNoDefaultDocument || code == kDocumentNotLoadable ? kExitUsage : kExitFailed;
}

std::wstring wide(const std::string& s) { return platform::fromUtf8(s); }

// A document someone else could have written tells this host nothing: the
// command fails with one line saying why (bad input, 2), rather than
// listing each entry as not analysed. Documents that do not load are left
// to the library, which says why.
bool refusedDocument(const std::string& document) {
    BestPracticesXML probe;
    std::wstring ignored;
    if (!probe.LoadDocument(wide(document), ignored) || probe.untrustedReason().empty()) return false;
    printError("the document " + document + " is refused: " + safeText(probe.untrustedReason()));
    return true;
}

// The same refusal met by the analysis itself (of a private copy that could
// not be kept where only root may write): every entry carries it.
bool refusedWhole(const std::vector<BestPracticeRow>& rows) {
    const std::string whole = "Nothing of ";
    if (rows.empty() || rows.front().error.rfind(whole, 0) != 0) return false;
    for (const BestPracticeRow& r : rows)
        if (r.error != rows.front().error) return false;
    printError(rows.front().error);
    return true;
}

// The analysis of `document`, written back into it, as the library runs it.
std::optional<IktoBestPracticesList> analyse(const std::wstring& document, int& status,
                                             const DocumentCopy* copy = nullptr, const std::string& command = {}) {
    // Status is written only on failure, together with the printed error, so a caller that gets
    // nullopt returns status and prints nothing more.
    IktoBestPracticesList list;
    std::wstring message;
    const int32_t code = _GetBestPracticeRunResults(list, document, message, true);
    if (code != 0) {
        // For a copy, the message goes through original() and the document is passed as empty.
        // That keeps the copy's path out of the text, and with it the second load in
        // reportFailure.
        status = reportFailure(code, copy ? copy->original(message) : message,
                               copy ? std::string() : platform::toUtf8(document), command);
        return std::nullopt;
    }
    // Each entry's analysis error needs the same treatment as the message, and it has to happen
    // here: callers build their rows from these entries, and in runCheck the copy is gone by then.
    // Entries that are not a BestPractice are left alone.
    if (copy)
        for (const auto& p : list)
            if (auto* bp = dynamic_cast<BestPractice*>(p.get())) bp->setAnalysisError(copy->original(bp->analysisError()));
    return list;
}

// A private copy of the document to analyse, or null with the reason printed.
std::unique_ptr<DocumentCopy> privateCopy(const std::string& document) {
    // A failed copy arrives as an exception. It becomes one printed line and a null pointer, which
    // both callers answer with kExitUsage.
    try {
        return std::make_unique<DocumentCopy>(document);
    } catch (const std::exception& e) {
        printError(e.what());
        return nullptr;
    }
}

// The library records a run's results in the document it analysed; the
// check leaves the document as it is unless --save asks for that, and so
// analyses a private copy.
int runCheck(const BpOptions& o) {
    const std::string document = documentOf(o);
    if (refusedDocument(document)) return kExitUsage;
    int status = kExitOk;
    std::optional<IktoBestPracticesList> list;
    if (o.save) {
        list = analyse(wide(document), status, nullptr, "bp check --save");
    } else {
        const std::unique_ptr<DocumentCopy> copy = privateCopy(document);
        if (!copy) return kExitUsage;
        list = analyse(wide(copy->path().string()), status, copy.get(), "bp check");
    }
    if (!list) return status;
    const auto rows = bestPracticeRows(*list);
    if (refusedWhole(rows)) return kExitUsage;
    if (o.json) {
        printDocument(checkJson(document, rows));
    } else if (rows.empty()) {
        std::cout << "No best practice of the document is for this host.\n";
    } else {
        checkTable(rows).print(std::cout);
        std::cout << checkSummary(rows) << (o.save ? "; recorded in " + document : std::string()) << "\n";
    }
    return checkExitStatus(rows);
}

// bp apply's document: what was (or with a dry run would be) done per entry.
nlohmann::json applyJson(const std::string& document, bool dryRun, bool changed, nlohmann::json entries) {
    return {{"document", document}, {"dryRun", dryRun}, {"changed", changed}, {"entries", std::move(entries)}};
}

int runDryRun(const BpOptions& o) {
    const std::string path = documentOf(o);
    if (refusedDocument(path)) return kExitUsage;
    const std::unique_ptr<DocumentCopy> copy = privateCopy(path);
    if (!copy) return kExitUsage;
    int status = kExitOk;
    const auto list = analyse(wide(copy->path().string()), status, copy.get());
    if (!list) return status;
    if (refusedWhole(bestPracticeRows(*list))) return kExitUsage;
    if (const std::string bad = checkNumbers(o.only, list->size()); !bad.empty()) {
        printError(bad);
        return kExitUsage;
    }
    auto rows = bestPracticeRows(*list);
    std::vector<BestPracticeRow> wanted;
    for (const BestPracticeRow& r : rows) {
        const bool listed = o.only.empty() || std::find(o.only.begin(), o.only.end(), r.number) != o.only.end();
        if (listed && r.needsChange && r.error.empty()) wanted.push_back(r);
    }
    Listing listing({{"#", "number"},
                     {"CAPTION", "caption"},
                     {"CURRENT", "current"},
                     {"WOULD RUN", "change"},
                     {"", "changed"},
                     {"", "recommended"},
                     {"", "acceptableValue"},
                     {"", "compliant"},
                     {"", "measured"}});
    for (const auto& r : wanted)
        listing.add({r.number, r.caption, r.current, r.change, false, r.recommended, r.acceptable, false, true});
    if (o.json) printDocument(applyJson(path, true, false, listing.json()));
    else if (listing.empty()) std::cout << "Nothing would change.\n";
    else listing.table().print(std::cout);
    return kExitOk;
}

int runApply(const BpOptions& o) {
    if (o.dryRun) return runDryRun(o);
    if (refusedDocument(documentOf(o))) return kExitUsage;
    int status = kExitOk;
    // As bp check: the analysis that decides what to change is recorded in
    // the document only with --save, so a document handed out to many hosts
    // stays as it was given.
    std::unique_ptr<DocumentCopy> copy;
    if (!o.save) {
        copy = privateCopy(documentOf(o));
        if (!copy) return kExitUsage;
    }
    auto list = copy ? analyse(wide(copy->path().string()), status, copy.get(), "bp apply")
                     : analyse(wide(documentOf(o)), status, nullptr, "bp apply --save");
    if (!list) return status;
    if (const std::string bad = checkNumbers(o.only, list->size()); !bad.empty()) {
        printError(bad);
        return kExitUsage;
    }
    for (int n : o.only) (*list)[static_cast<size_t>(n - 1)]->applyChange(true);
    const auto before = bestPracticeRows(*list);
    if (refusedWhole(before)) return kExitUsage;
    // A best practice this run could not measure keeps what the document said
    // last time; it is not changed on that word.
    for (const auto& p : *list)
        if (auto* bp = dynamic_cast<BestPractice*>(p.get()); bp && !bp->analysisError().empty()) bp->setNeedsChange(false);
    std::wstring message;
    const int32_t code = _ApplyHostBestPractices(*list, message, !o.only.empty());
    if (code != 0 && code != KTO_HOST_ERR_APPLY_PARTLY) return reportFailure(code, message);

    // "before" is the value the run found; "current" the one it left.
    Listing listing({{"#", "number"},
                     {"CAPTION", "caption"},
                     {"RESULT", "result"},
                     {"", "before"},
                     {"", "changed"},
                     {"", "current"},
                     {"", "recommended"},
                     {"", "acceptableValue"},
                     {"", "compliant"},
                     {"", "measured"}});
    bool anyChanged = false;
    for (const BestPracticeRow& r : before) {
        const auto& p = (*list)[static_cast<size_t>(r.number - 1)];
        const bool listed = o.only.empty() || std::find(o.only.begin(), o.only.end(), r.number) != o.only.end();
        std::string result;
        if (!listed) continue;
        if (p->getFailedToApply()) result = "failed: " + safeText(p->getFailedToApplyReason());
        else if (!r.error.empty()) result = "not analysed: " + r.error;
        else if (r.needsChange) result = "applied: " + r.change;
        else result = "no change needed";
        const bool changed = r.needsChange && r.error.empty() && !p->getFailedToApply();
        anyChanged = anyChanged || changed;
        // As the host stands after the run.
        const bool compliant = r.error.empty() && (!r.needsChange || changed);
        listing.add({r.number, r.caption, result, r.current, changed, changed ? r.recommended : r.current,
                     r.recommended, r.acceptable, compliant, r.error.empty()});
    }
    if (o.json) printDocument(applyJson(documentOf(o), false, anyChanged, listing.json()));
    else listing.table().print(std::cout);
    if (code == KTO_HOST_ERR_APPLY_PARTLY) {
        printLibraryError(code, message);
        return kExitFailed;
    }
    return kExitOk;
}

int runDrivers(const BpOptions& o) {
    if (refusedDocument(documentOf(o))) return kExitUsage;
    IktoHostDriversList drivers;
    std::wstring message;
    const int32_t code = _GetBlackListedDrivers(drivers, wide(documentOf(o)), message);
    if (code != 0) return reportFailure(code, message, documentOf(o));
    Listing listing({{"DRIVER", "name"}, {"VERSION", "version"}, {"PATH", "path"}});
    for (const auto& d : drivers)
        if (d) listing.add({safeText(d->getName()), safeText(d->getVersion()), safeText(d->getPath())});
    listing.print(o.json, "No blacklisted driver is present.");
    return kExitOk;
}

int runHotFixes(const BpOptions& o) {
    if (refusedDocument(documentOf(o))) return kExitUsage;
    IktoHostHotFixesList fixes;
    std::wstring message;
    const int32_t code = _GetHotFixes(fixes, wide(documentOf(o)), message);
    if (code != 0) return reportFailure(code, message, documentOf(o));
    Listing listing({{"REQUIRED", "id"}, {"DESCRIPTION", "description"}});
    for (const auto& f : fixes)
        if (f) listing.add({safeText(f->getId()), safeText(f->getDescription())});
    listing.print(o.json, "No required hot fix is missing.");
    return kExitOk;
}

void documentOption(CLI::App* sub, BpOptions& o) {
    sub->add_option("--document", o.document,
                    "Best-practice document (default: the settings tree's location, else "
                    "/etc/ktoconfig4/bestpractices.xml)");
    addJsonOption(*sub, o.json);
}

}  // namespace

void addBestPracticeCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<BpOptions>();
    CLI::App* bp = app.add_subcommand("bp", "Check and apply the host's best practices from a best-practice document");
    bp->require_subcommand(1);

    CLI::App* check = bp->add_subcommand(
        "check", "Analyse every best practice for this host (exit 0 compliant, 1 needs a change, 3 not measured)");
    documentOption(check, *o);
    check->add_flag("--save", o->save, "Record the results in the document (otherwise it is left as it is)");
    check->callback([o, &exitStatus] { exitStatus = runCheck(*o); });

    CLI::App* apply = bp->add_subcommand("apply", "Apply the best practices that need a change (all, or --only)");
    documentOption(apply, *o);
    apply->add_option("--only", o->only, "Only these best practices (numbers as bp check shows them)");
    apply->add_flag("--dry-run", o->dryRun, "Analyse a copy and print what would change; change nothing");
    apply->add_flag("--save", o->save, "Record the analysis in the document (otherwise it is left as it is)")
        ->excludes("--dry-run");
    apply->callback([o, &exitStatus] { exitStatus = runApply(*o); });

    CLI::App* drivers = bp->add_subcommand("drivers", "List the blacklisted drivers present on this host");
    documentOption(drivers, *o);
    drivers->callback([o, &exitStatus] { exitStatus = runDrivers(*o); });

    CLI::App* hotfixes = bp->add_subcommand("hotfixes", "List the required hot fixes missing on this host");
    documentOption(hotfixes, *o);
    hotfixes->callback([o, &exitStatus] { exitStatus = runHotFixes(*o); });
}

}  // namespace kto::cli
