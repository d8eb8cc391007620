#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "bestpractices/BestPractice.h"
#include "bestpractices/HostDrivers.h"
#include "bestpractices/HostHotFixes.h"
#include "platform/Files.h"
#include "platform/Sync.h"

// The best-practice document: the host's identity, the recommended settings
// with their last analysis, the driver blacklist and the required hot fixes.
// One object serves one operation: loaded once, walked forward once,
// possibly updated and saved.
//
// The document's 8-bit text is taken as UTF-8 both ways (platform/Utf8), not
// through the C library's multibyte conversion: the library never sets a
// locale, and in the "C" locale every non-ASCII caption or value would read
// as empty and be written back empty.
class BestPracticesXML {
public:
    BestPracticesXML() = default;
    BestPracticesXML(const BestPracticesXML&) = delete;
    BestPracticesXML& operator=(const BestPracticesXML&) = delete;

    // Parses the file. On failure `error` holds the parser's description.
    // The folder is opened once, without following links, and kept: the
    // lock, the load and the save all go through it.
    bool LoadDocument(const std::wstring& path, std::wstring& error);
    // Replaces the file whole (temporary file beside it, then renamed, the
    // original's mode kept), so a failed write leaves the original as it
    // was. Never into a document or folder others could have changed. On
    // failure `error` (when given) names the file and the reason.
    bool SaveDocument(const std::wstring& path, std::wstring* error = nullptr);
    // Takes the lock file beside the document ("<path>.lock") so two runs
    // cannot drop each other's results; held until this object dies. A
    // document that cannot be read is not locked (true: the load reports it).
    bool LockForUpdate(const std::wstring& path, std::wstring& error,
                       std::chrono::milliseconds wait = std::chrono::seconds(30));

    void UpdateLastRunTime();
    void UpdateHostInfo(const std::wstring& os, const std::wstring& machineName, const std::wstring& domain,
                        const std::wstring& architecture);

    std::shared_ptr<BestPractice> GetFirstBestPractice();
    std::shared_ptr<BestPractice> GetNextBestPractice();
    std::shared_ptr<BestPractice> FillBestPracticeFromXMLNode(pugi::xml_node element);
    // Writes the record's analysis into the element last returned by the walk.
    void UpdateBestPracticeResult(const BestPractice* record);
    // Replaces (or adds) the child `name` holding `value`; it moves to the end.
    static void SetChildValue(pugi::xml_node element, const char* name, const std::string& value);

    void GetRequiredHotFixes(IktoHostHotFixesList& out) const;
    void GetDriverBlacklist(IktoHostDriversList& out) const;

    const pugi::xml_document& document() const { return doc_; }
    // The bytes the document was parsed from (empty before a load).
    const std::string& loadedText() const { return text_; }
    // Why the loaded document may not tell this process what to do: it or a
    // folder above it could have been written by someone else. Empty when
    // only root or this account could have.
    const std::wstring& untrustedReason() const { return untrusted_; }
    // Whether this object holds the document's lock.
    bool locked() const { return lock_.has_value(); }

private:
    pugi::xml_node host() const { return doc_.child("host"); }
    // Opens the document's folder once per path; 0 or an errno value.
    int OpenFile(const std::wstring& path);

    pugi::xml_document doc_;
    pugi::xml_node current_;
    std::wstring path_;
    std::string text_;
    std::wstring untrusted_;
    bool loaded_ = false;
    std::unique_ptr<kto::platform::DocumentFile> file_;
    std::wstring filePath_;
    std::unique_ptr<kto::platform::NamedMutex> mutex_;
    std::optional<kto::platform::MutexLock> lock_;  // after mutex_: released first
};

// The parser's description of a load status, "Unknown error" past the
// statuses the document format knows.
std::wstring loadStatusText(pugi::xml_parse_status status);
