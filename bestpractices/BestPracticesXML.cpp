#include "bestpractices/BestPracticesXML.h"

#include <sys/stat.h>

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
    return n;
}

pugi::xml_node firstElement(pugi::xml_node parent) { return elementFrom(parent.first_child()); }
pugi::xml_node nextElement(pugi::xml_node n) { return elementFrom(n.next_sibling()); }

std::wstring text(pugi::xml_node element, const char* child) { return fromUtf8(element.child(child).child_value()); }
std::wstring attr(pugi::xml_node element, const char* name) { return fromUtf8(element.attribute(name).value()); }

class StringWriter final : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    std::string out;
};

// A device or a pipe is no document: opening one may block for good and
// reading one may never end. What is not on this disk is the files
// backend's to answer.
bool isSpecialFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The parser's status for a file it could not read: a file that does not
// open is "not found" whatever the reason, as the parser reports it.
pugi::xml_parse_status readStatus(int err) {
    if (err == EISDIR || err == EIO) return pugi::status_io_error;
    if (err == ENOMEM) return pugi::status_out_of_memory;
    return pugi::status_file_not_found;
}

}  // namespace

std::wstring loadStatusText(pugi::xml_parse_status status) {
    if (static_cast<int>(status) > static_cast<int>(pugi::status_end_element_mismatch)) return L"Unknown error";
    pugi::xml_parse_result r;
    r.status = status;
    return fromUtf8(r.description());
}

bool BestPracticesXML::LoadDocument(const std::wstring& path, std::wstring& error) {
    path_ = path;
    current_ = pugi::xml_node();
    loaded_ = false;
    doc_.reset();
    text_.clear();
    // Read through the same files backend the save writes through, so a
    // document is loaded from where its results go.
    const std::string file = toUtf8(path);
    if (isSpecialFile(file)) {
        error = loadStatusText(pugi::status_io_error);
        return false;
    }
    std::string bytes;
    if (const int err = kto::platform::files().readFile(file, bytes); err != 0) {
        error = loadStatusText(readStatus(err));
        return false;
    }
    const pugi::xml_parse_result r = doc_.load_buffer(bytes.data(), bytes.size());
    if (r) {
        loaded_ = true;
        text_ = std::move(bytes);
        return true;
    }
    error = loadStatusText(r.status);
    return false;
}

bool BestPracticesXML::SaveDocument(const std::wstring& path, std::wstring* error) {
    StringWriter w;
    doc_.save(w);
    const int err = kto::platform::files().writeFileAtomic(toUtf8(path), w.out);
    if (err == 0) return true;
    if (error) *error = L"Cannot save " + path + L": " + kto::platform::errnoText(err);
    return false;
}

bool BestPracticesXML::LockForUpdate(const std::wstring& path, std::wstring& error,
                                     std::chrono::milliseconds wait) {
    const std::string p = toUtf8(path);
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    lock_.reset();
    mutex_.reset();
    // No lock file beside a document that is not there (or is a folder):
    // there is nothing to protect, and the load says what is wrong.
    std::string probe;
    if (isSpecialFile(p) || kto::platform::files().isDirectory(p) || kto::platform::files().readFile(p, probe) != 0)
        return true;
    const std::wstring lockFile = path + L".lock";
    if (const int err = kto::platform::sync().openMutex(name, slash == 0 ? "/" : folder, mutex_); err != 0) {
        error = L"Cannot create the lock file " + lockFile + L": " + kto::platform::errnoText(err);
        return false;
    }
    lock_.emplace(*mutex_, wait);
    if (lock_->owns()) return true;
    error = lock_->result() == kto::platform::WaitResult::TimedOut
                ? L"Another run still holds the lock file " + lockFile
                : L"Cannot lock " + lockFile + L": " + kto::platform::errnoText(lock_->error());
    lock_.reset();
    return false;
}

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
    current_ = pugi::xml_node();
    pugi::xml_node first = firstElement(host().child("bestpracticelist"));
    if (!first) return nullptr;
    current_ = first;
    return FillBestPracticeFromXMLNode(current_);
}

std::shared_ptr<BestPractice> BestPracticesXML::GetNextBestPractice() {
    if (!loaded_ || !current_) return nullptr;
    pugi::xml_node next = nextElement(current_);
    if (!next) return nullptr;
    current_ = next;
    return FillBestPracticeFromXMLNode(current_);
}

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
        bp->setNeedsChange(sameIgnoringCase(text(e, "needschange"), L"true"));
    } catch (const std::exception&) {
        KTO_TRACE(2, "BestPracticesXML::FillBestPracticeFromXMLNode",
                  L"Exception caught while filling best practice structure from node.");
    }
    return bp;
}

void BestPracticesXML::UpdateBestPracticeResult(const BestPractice* record) {
    if (!record || !current_) return;
    SetChildValue(current_, "originalvalue", toUtf8(record->getOriginalValue()));
    SetChildValue(current_, "needschange", record->needsChange() ? "true" : "false");
}

void BestPracticesXML::GetRequiredHotFixes(IktoHostHotFixesList& out) const {
    for (pugi::xml_node e = firstElement(host().child("requiredhotfixlist")); e; e = nextElement(e))
        out.push_back(std::make_shared<CKTOHostHotFixes>(text(e, "Id"), text(e, "description"), std::wstring(),
                                                         std::wstring(), attr(e, "os")));
}

void BestPracticesXML::GetDriverBlacklist(IktoHostDriversList& out) const {
    for (pugi::xml_node e = firstElement(host().child("driverblacklist")); e; e = nextElement(e))
        out.push_back(std::make_shared<CKTOHostDrivers>(text(e, "name"), std::wstring(), text(e, "version"),
                                                        attr(e, "os"), attr(e, "platform")));
}
