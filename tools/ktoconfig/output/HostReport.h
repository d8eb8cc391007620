#pragma once
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

// The host report: what the host is and what it has for storage, read
// without changing anything. It asks the host provider's query operations,
// the iSCSI initiator, the adapter list and the HBA manager directly — never
// the host functions that start the iSCSI service or install what is missing
// — and reads the best-practice document as it stands, without an analysis.
namespace kto::cli {

struct HostReportOptions {
    std::string document;  // best-practice document; empty: no summary
};

// Every section of the report; a section that could not be read holds an
// "error" text instead of (or beside) its facts.
nlohmann::json gatherHostReport(const HostReportOptions& options);

// The report for people: the host's facts, then one table per section.
void printHostReport(const nlohmann::json& report, std::ostream& out);

// True when the host's own facts were read (the report is then worth having
// even where a section failed).
bool hostFactsRead(const nlohmann::json& report);

}  // namespace kto::cli
