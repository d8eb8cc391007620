/*
 * Holds a best-practice XML document in memory, hands out its records one by one and saves results
 * to disk. Locking, loading and saving share one opened file handle, kept for as long as the path
 * stays the same. An update takes the lock, loads, steps through the list with the first and next
 * calls, stores each result while its element is still current, and saves at the end. Changes stay
 * in the tree until that save.
 */
#include "bestpractices/BestPracticesXML.h"

#include <cerrno>
#include <ctime>
#include <exception>

#include "bestpractices/TextMatch.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

using kto::platform::fromUtf8;
using kto::platform::toUtf8;

namespace {

// The document counts elements only: text or other nodes between them are
// not best practices (or list entries).
pugi::xml_node elementFrom(pugi::xml_node n) {
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    // This is a null node when no element is left, which ends the callers' loops.
    return n;
}

pugi::xml_node firstElement(pugi::xml_node parent) { return elementFrom(parent.first_child()); }
pugi::xml_node nextElement(pugi::xml_node n) { return elementFrom(n.next_sibling()); }

// A missing child or attribute reads as an empty string, because pugixml's null handles return
// one, so callers cannot tell absent from empty.
std::wstring text(pugi::xml_node element, const char* child) { return fromUtf8(element.child(child).child_value()); }
std::wstring attr(pugi::xml_node element, const char* name) { return fromUtf8(element.attribute(name).value()); }

class StringWriter final : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    std::string out;
};

// The parser's status for a file it could not read: a file that does not
// open is "not found" whatever the reason, as the parser reports it.
pugi::xml_parse_status readStatus(int err) {
    if (err == EISDIR || err == EIO) return pugi::status_io_error;
    if (err == ENOMEM) return pugi::status_out_of_memory;
    return pugi::status_file_not_found;
}

// A lock file that could not be had, in words.
std::wstring lockErrorText(int err) {
    if (err == ELOOP) return L"it is a symbolic link";
    if (err == EINVAL) return L"it is not a regular file";
    if (err == EPERM) return L"it belongs to another account";
    return kto::platform::errnoText(err);
}

}  // namespace

std::wstring loadStatusText(pugi::xml_parse_status status) {
    // Statuses that pugixml numbers after this one, such as status_no_document_element for a file
    // without any element, get the general text.
    if (static_cast<int>(status) > static_cast<int>(pugi::status_end_element_mismatch)) return L"Unknown error";
    pugi::xml_parse_result r;
    r.status = status;
    return fromUtf8(r.description());
}

// Returns 0 or an errno value. The old handle and path are dropped before the new open, so a
// failure leaves nothing behind that a later call could take for an open file.
int BestPracticesXML::OpenFile(const std::wstring& path) {
    if (file_ && filePath_ == path) return 0;
    file_.reset();
    filePath_.clear();
    const int err = kto::platform::files().openDocument(toUtf8(path), file_);
    if (err == 0) filePath_ = path;
    else file_.reset();
    return err;
}

bool BestPracticesXML::LoadDocument(const std::wstring& path, std::wstring& error) {
    path_ = path;
    // Node handles point into the tree, so the current one is cleared before doc_ is reset. All
    // state goes before anything can fail, and a failed load leaves no records of the previous
    // document.
    current_ = pugi::xml_node();
    loaded_ = false;
    doc_.reset();
    text_.clear();
    untrusted_.clear();
    // The folder is opened once (the lock's, when one was taken) and the
    // file read through it: what is parsed is the file whose trust is
    // judged, and a save goes where it was read from.
    std::string bytes;
    int err = OpenFile(path);
    if (err == 0) err = file_->read(bytes);
    if (err != 0) {
        error = loadStatusText(readStatus(err));
        return false;
    }
    // Recorded before parsing, so the reason is available even when the XML is malformed.
    untrusted_ = file_->untrusted();
    const pugi::xml_parse_result r = doc_.load_buffer(bytes.data(), bytes.size());
    if (r) {
        loaded_ = true;
        // load_buffer parsed its own copy, so the bytes can be moved away without harming the
        // tree.
        text_ = std::move(bytes);
        return true;
    }
    error = loadStatusText(r.status);
    return false;
}

bool BestPracticesXML::SaveDocument(const std::wstring& path, std::wstring* error) {
    StringWriter w;
    doc_.save(w);
    // Never written back into what others could have changed: the document
    // read from there or a folder on the way.
    std::wstring why;
    int err = OpenFile(path);
    // A refusal leaves err at 0 and fills why, so success needs both checks below, and the message
    // takes its reason from whichever is set.
    if (err == 0 && (why = file_->untrusted()).empty()) err = file_->replace(w.out);
    if (err == 0 && why.empty()) return true;
    if (error) *error = L"Cannot save " + path + L": " + (why.empty() ? kto::platform::errnoText(err) : why);
    return false;
}

// True means the caller may go on, not that a lock is held: it is also returned when no lock file
// is wanted. False comes with a text in error.
bool BestPracticesXML::LockForUpdate(const std::wstring& path, std::wstring& error,
                                     std::chrono::milliseconds wait) {
    // The lock refers to the mutex, so it has to be released first.
    lock_.reset();
    mutex_.reset();
    // No lock file beside a document that is not there (or is a folder):
    // there is nothing to protect, and the load says what is wrong. None in
    // a folder others may write either: nothing is saved there.
    std::string probe;
    if (OpenFile(path) != 0 || file_->read(probe) != 0 || !file_->untrusted().empty()) return true;
    const std::wstring lockFile = path + L".lock";
    if (const int err = file_->openLock(mutex_); err != 0) {
        error = L"Cannot create the lock file " + lockFile + L": " + lockErrorText(err);
        return false;
    }
    lock_.emplace(*mutex_, wait);
    if (lock_->owns()) return true;
    // The text is built from the lock's result and error code, so the reset has to come after it.
    error = lock_->result() == kto::platform::WaitResult::TimedOut
                ? L"Another run still holds the lock file " + lockFile
                : L"Cannot lock " + lockFile + L": " + kto::platform::errnoText(lock_->error());
    lock_.reset();
    return false;
}

// The old child is removed and the new one appended, so the value moves to the end of its element.
// A null element is ignored, which lets UpdateHostInfo pass host() on unchecked.
void BestPracticesXML::SetChildValue(pugi::xml_node element, const char* name, const std::string& value) {
    if (!element) return;
    if (pugi::xml_node old = element.child(name)) element.remove_child(old);
    pugi::xml_node child = element.append_child(name);
    child.append_child(pugi::node_pcdata).set_value(value.c_str());
}

void BestPracticesXML::UpdateLastRunTime() {
    pugi::xml_node h = host();
    if (!h) return;
    auto& clock = kto::platform::clock();
    const std::tm tm = clock.localTime(clock.nowSeconds());
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%d-%m-%Y %I:%M:%S", &tm);
    SetChildValue(h, "lastruntime", std::string(buf, n));
}

void BestPracticesXML::UpdateHostInfo(const std::wstring& os, const std::wstring& machineName,
                                      const std::wstring& domain, const std::wstring& architecture) {
    pugi::xml_node h = host();
    SetChildValue(h, "os", toUtf8(os));
    SetChildValue(h, "machinename", toUtf8(machineName));
    SetChildValue(h, "domain", toUtf8(domain));
    SetChildValue(h, "archtype", toUtf8(architecture));
}

std::shared_ptr<BestPractice> BestPracticesXML::GetFirstBestPractice() {
    // Cleared first, so that with an empty list the next call returns null and a result update
    // does nothing.
    current_ = pugi::xml_node();
    pugi::xml_node first = firstElement(host().child("bestpracticelist"));
    if (!first) return nullptr;
    current_ = first;
    return FillBestPracticeFromXMLNode(current_);
}

std::shared_ptr<BestPractice> BestPracticesXML::GetNextBestPractice() {
    if (!loaded_ || !current_) return nullptr;
    pugi::xml_node next = nextElement(current_);
    // At the end of the list current_ stays on the last element, so its result can still be
    // stored, and further calls return null again.
    if (!next) return nullptr;
    current_ = next;
    return FillBestPracticeFromXMLNode(current_);
}

// The result is not null even after an exception: fields read before it keep their values and the
// rest stay at their defaults. Absent sub-elements are no error and just leave their fields empty.
std::shared_ptr<BestPractice> BestPracticesXML::FillBestPracticeFromXMLNode(pugi::xml_node e) {
    auto bp = std::make_shared<BestPractice>();
    try {
        BestPracticeFields& f = bp->fields();
        f.platform = attr(e, "platform");
        f.os = attr(e, "os");
        f.caption = text(e, "caption");
        f.description = text(e, "description");
        const pugi::xml_node source = e.child("sourceinfo");
        f.sourceType = attr(source, "type");
        f.sourceDataType = attr(source, "datatype");
        const pugi::xml_node reg = source.child("registryentry");
        f.registryRoot = attr(reg, "root");
        f.registrySource = attr(reg, "source");
        f.registryKey = attr(reg, "key");
        const pugi::xml_node cmd = source.child("commandentry");
        f.sourceCommand = attr(cmd, "command");
        f.sourceCommandParam = attr(cmd, "param");
        f.sourceCommandKey = attr(cmd, "key");
        const pugi::xml_node acceptable = e.child("acceptablevalue");
        f.acceptableValueDataType = attr(acceptable, "datatype");
        f.acceptableValue = fromUtf8(acceptable.child_value());
        f.requiredValue = text(e, "requiredvalue");
        const pugi::xml_node set = e.child("setinfo").child("commandentry");
        f.setCommand = attr(set, "command");
        f.setCommandParam = attr(set, "param");
        f.severity = text(e, "severity");
        f.localeId = text(e, "localeid");
        f.originalValue = text(e, "originalvalue");
        // Only the word true, in upper or lower case, sets the flag; a missing element or other
        // text means no change is needed.
        bp->setNeedsChange(sameIgnoringCase(text(e, "needschange"), L"true"));
    } catch (const std::exception&) {
        KTO_TRACE(2, "BestPracticesXML::FillBestPracticeFromXMLNode",
                  L"Exception caught while filling best practice structure from node.");
    }
    return bp;
}

// The values go into the element current_ stands on, with no check that the record came from it.
// Call this before moving on, or the result lands in the next record.
void BestPracticesXML::UpdateBestPracticeResult(const BestPractice* record) {
    if (!record || !current_) return;
    SetChildValue(current_, "originalvalue", toUtf8(record->getOriginalValue()));
    SetChildValue(current_, "needschange", record->needsChange() ? "true" : "false");
}

// Entries are appended and out is not cleared. XML names are case-sensitive, so the child must be
// spelled Id.
void BestPracticesXML::GetRequiredHotFixes(IktoHostHotFixesList& out) const {
    for (pugi::xml_node e = firstElement(host().child("requiredhotfixlist")); e; e = nextElement(e))
        out.push_back(std::make_shared<CKTOHostHotFixes>(text(e, "Id"), text(e, "description"), std::wstring(),
                                                         std::wstring(), attr(e, "os")));
}

// Appends in the same way, one driver for each element in the list; a missing list adds nothing.
void BestPracticesXML::GetDriverBlacklist(IktoHostDriversList& out) const {
    for (pugi::xml_node e = firstElement(host().child("driverblacklist")); e; e = nextElement(e))
        out.push_back(std::make_shared<CKTOHostDrivers>(text(e, "name"), std::wstring(), text(e, "version"),
                                                        attr(e, "os"), attr(e, "platform")));
}
