#include "tools/ktoconfig/output/BestPracticeReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/FileTrust.h"
#include "platform/Utf8.h"

namespace kto::cli {

namespace {

// The required value wins, and the acceptable one is the fallback: required "8" with acceptable
// "4-8" gives "8", an empty required value gives "4-8".
std::wstring recommendedOf(const BestPractice& bp) {
    const BestPracticeFields& f = bp.fields();
    return f.requiredValue.empty() ? f.acceptableValue : f.requiredValue;
}

// A set command is preferred over a registry entry, and a record with neither is left to the user.
// With command "tool set", parameter "depth={value}" and recommended value "8" the text is "tool
// set depth=8".
std::string changeOf(const BestPractice& bp) {
    const BestPracticeFields& f = bp.fields();
    const std::wstring value = recommendedOf(bp);
    if (!f.setCommand.empty()) {
        std::wstring param = f.setCommandParam;
        // 7 is the length of "{value}", so the braces go together with the word.
        for (size_t at; (at = param.find(L"{value}")) != std::wstring::npos;) param.replace(at, 7, value);
        return safeText(f.setCommand + L" " + param);
    }
    if (f.sourceType == L"registry" || f.sourceType == L"Registry")
        return safeText(L"registry " + f.registrySource + L"\\" + f.registryKey + L" = " + value);
    return "change by hand";
}

}  // namespace

std::vector<BestPracticeRow> bestPracticeRows(const IktoBestPracticesList& list) {
    std::vector<BestPracticeRow> rows;
    int n = 0;
    for (const IktoBestPracticesPtr& p : list) {
        // Counted before the null test, so a number is the record's place in the list: with a null
        // second record of three, the rows are numbered 1 and 3.
        ++n;
        if (!p) continue;
        BestPracticeRow r;
        r.number = n;
        r.caption = safeText(p->getCaption());
        r.current = safeText(p->getOriginalValue());
        r.acceptable = safeText(p->getAcceptableValue());
        r.severity = safeText(p->getSeverity());
        r.needsChange = p->needsChange();
        // The analysis error and the fields are read from BestPractice itself; a record of another
        // type keeps error, change and recommended empty and so counts as measured.
        if (const auto* bp = dynamic_cast<const BestPractice*>(p.get())) {
            r.error = safeText(bp->analysisError());
            r.change = changeOf(*bp);
            r.recommended = safeText(recommendedOf(*bp));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

Listing checkListing(const std::vector<BestPracticeRow>& rows) {
    // One name per thing: the number, the current value, the reason.
    Listing listing({{"#", "number"},
                     {"CAPTION", "caption"},
                     {"CURRENT", "current"},
                     {"ACCEPTABLE", "acceptableValue"},
                     {"NEEDS CHANGE", "needsChange"},
                     {"", "compliant"},
                     {"", "measured"},
                     {"", "recommended"},
                     {"", "reason"},
                     {"", "severity"}});
    using Cell = Listing::Cell;
    for (const BestPracticeRow& r : rows) {
        const bool measured = r.error.empty();
        const std::string verdict = !measured ? "failed: " + r.error : r.needsChange ? "yes" : "no";
        listing.add({r.number, r.caption, Cell::shown(measured ? r.current : std::string(), measured ? r.current : "-"),
                     r.acceptable, Cell::shown(r.needsChange, verdict), measured && !r.needsChange, measured,
                     r.recommended, r.error, r.severity});
    }
    return listing;
}

Table checkTable(const std::vector<BestPracticeRow>& rows) { return checkListing(rows).table(); }

namespace {

struct Counts {
    size_t compliant = 0, needChange = 0, notMeasured = 0;
};

// Each row falls into exactly one count, so the three add up to rows.size(). The error is tested
// first because needsChange says nothing about a value that was not measured.
Counts countsOf(const std::vector<BestPracticeRow>& rows) {
    Counts c;
    for (const BestPracticeRow& r : rows) {
        if (!r.error.empty()) ++c.notMeasured;
        else if (r.needsChange) ++c.needChange;
        else ++c.compliant;
    }
    return c;
}

}  // namespace

nlohmann::json checkJson(const std::string& document, const std::vector<BestPracticeRow>& rows) {
    const Counts c = countsOf(rows);
    return {{"document", document},
            {"entries", checkListing(rows).json()},
            {"summary",
             {{"entryCount", rows.size()}, {"compliantCount", c.compliant}, {"needsChangeCount", c.needChange},
              {"notMeasuredCount", c.notMeasured}}}};
}

std::string checkSummary(const std::vector<BestPracticeRow>& rows) {
    const Counts c = countsOf(rows);
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " best practice: " : " best practices: ") +
                       std::to_string(c.compliant) + " compliant, " + std::to_string(c.needChange) +
                       (c.needChange == 1 ? " needs a change" : " need a change");
    if (c.notMeasured) text += ", " + std::to_string(c.notMeasured) + " not measured";
    return text;
}

// A needed change outranks a failed measurement: one change and two unmeasured rows give 1, two
// unmeasured rows alone give 3.
int checkExitStatus(const std::vector<BestPracticeRow>& rows) {
    const Counts c = countsOf(rows);
    if (c.needChange) return 1;
    return c.notMeasured ? kExitNotMeasured : 0;
}

// Reports the first bad number only: {2, 6, 9} with a count of 5 gives "no best practice number 6
// (1 to 5)". The test for n < 1 comes first, which keeps negative numbers out of the unsigned
// cast.
std::string checkNumbers(const std::vector<int>& numbers, size_t count) {
    for (int n : numbers)
        if (n < 1 || static_cast<size_t>(n) > count)
            return "no best practice number " + std::to_string(n) +
                   (count == 0 ? std::string(": this host has none") : " (1 to " + std::to_string(count) + ")");
    return {};
}

namespace {

// The whole file behind `fd`; false when a read fails.
bool readAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// write may take only part of the data, so the view shrinks by what was written and the rest is
// tried again. A result of 0 counts as failure, or the loop could spin without progress.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

DocumentCopy::DocumentCopy(const std::filesystem::path& original) : original_(original) {
    namespace fs = std::filesystem;
    // The bytes copied and the owner and mode given to the copy come from one
    // descriptor: a document swapped while it is copied cannot lend its
    // content the original's trust.
    const int in = ::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    std::string text;
    const bool read = in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && readAll(in, text);
    if (in >= 0) ::close(in);
    if (!read) throw std::runtime_error("cannot read the document " + original.string());
    // The private folder lies beside the original when only root or this
    // account may write there: the copy is then trusted as far as the
    // original. Any other original is trusted nowhere, so /tmp does.
    platform::TrustedFolder parent;
    const bool beside = parent.open(original.parent_path().string()) == 0 && parent.untrusted().empty();
    // A caller who may not write there gets it in /tmp (and no trust).
    if (!beside || folder_.openUnique(parent.fd(), parent.path(), ".ktoconfig-bp-") != 0) {
        platform::TrustedFolder tmp;
        if (tmp.open(fs::temp_directory_path().string()) != 0 ||
            folder_.openUnique(tmp.fd(), tmp.path(), "ktoconfig-bp-") != 0)
            throw std::runtime_error("cannot make a private folder for the dry run");
    }
    folder_.removeOnAbruptEnd();
    copy_ = fs::path(folder_.path()) / original.filename();
    const int out = ::openat(folder_.fd(), original.filename().c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = out >= 0 && writeAll(out, text);
    if (out >= 0) {
        // Trusted exactly as far as the original: same mode, same owner;
        // where the owner cannot be had, an untrusted original stays untrusted.
        mode_t mode = st.st_mode & 07777;
        if (::fchown(out, st.st_uid, st.st_gid) != 0 && st.st_uid != 0 && st.st_uid != ::geteuid())
            mode |= S_IWOTH;
        ::fchmod(out, mode);
        ::close(out);
    }
    if (!written) {
        folder_.removeAll();
        throw std::runtime_error("cannot copy the document " + original.string());
    }
}

DocumentCopy::~DocumentCopy() { folder_.removeAll(); }

std::wstring DocumentCopy::original(std::wstring text) const {
    const std::wstring from = platform::fromUtf8(copy_.string()), to = platform::fromUtf8(original_.string());
    // The search resumes behind the inserted path, so the original's own name is not scanned
    // again, even if it contained the copy's.
    for (size_t at = 0; (at = text.find(from, at)) != std::wstring::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace kto::cli
