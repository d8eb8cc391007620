#pragma once
// What `ktoconfig bp` shows of a best-practice run, and the private copy a
// dry run analyses.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bestpractices/BestPractice.h"
#include "platform/PrivateFolder.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

// The records in the run's order, numbered from 1 (what --only refers to).
struct BestPracticeRow {
    int number = 0;
    std::string caption, current, acceptable, recommended, severity, error;  // error: not measured
    bool needsChange = false;
    std::string change;  // what applying would do
};
std::vector<BestPracticeRow> bestPracticeRows(const IktoBestPracticesList& list);
// bp check's entries: its table, and the "entries" of its JSON.
Listing checkListing(const std::vector<BestPracticeRow>& rows);
Table checkTable(const std::vector<BestPracticeRow>& rows);
// {"document", "entries": [...], "summary": {...}}
nlohmann::json checkJson(const std::string& document, const std::vector<BestPracticeRow>& rows);
// "5 best practices: 3 compliant, 1 needs a change, 1 not measured"
std::string checkSummary(const std::vector<BestPracticeRow>& rows);

// What bp check's exit status says: 0 every entry compliant, 1 one needs a
// change, 3 one could not be measured and none needs a change.
int checkExitStatus(const std::vector<BestPracticeRow>& rows);

// Empty when every number names a record of a run of `count`; else why not.
std::string checkNumbers(const std::vector<int>& numbers, size_t count);

// A copy of the document in a private folder, with the original's mode and,
// where it can be had, its owner, so the analysis trusts it exactly as far
// as the original. Removed with its folder when destroyed.
class DocumentCopy {
public:
    explicit DocumentCopy(const std::filesystem::path& original);
    ~DocumentCopy();
    DocumentCopy(const DocumentCopy&) = delete;
    DocumentCopy& operator=(const DocumentCopy&) = delete;
    const std::filesystem::path& path() const { return copy_; }
    // `text` with the copy's path replaced by the original's.
    std::wstring original(std::wstring text) const;

private:
    std::filesystem::path original_, copy_;
    platform::PrivateFolder folder_;
};

}  // namespace kto::cli
