/*
 * An in-memory disk. Paths map to shared nodes holding an id and the bytes, beside a set of
 * directories and tables of forced open errors and distrusted paths, with one mutex, m_, guarding
 * them. Opening for append, writing whole files and opening documents give ENOENT when the parent
 * folder is not in the set. Append handles hold a node directly, whereas documents hold a path and
 * go back through the disk's own methods for each read or replace.
 */
#include <cerrno>

#include "platform/Files.h"

namespace kto::platform {

namespace {
// A bare name has an empty parent, which callers take as needing no folder check: "a.log" gives
// "", "/a.log" gives "/" and "/var/a.log" gives "/var".
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// One disk: the node's id is its inode.
FileStatus statusOf(const SimFiles::Node& node) { return {0, node.id, node.data.size()}; }
}  // namespace

// Holds the node, not the path, much like an open descriptor: after a rename the bytes follow the
// file to its new name, and after writeFileAtomic they go to the old node, which the path no
// longer shows. The SimFiles must outlive it, since its mutex is borrowed.
class SimAppendFile final : public AppendFile {
public:
    SimAppendFile(SimFiles& owner, std::shared_ptr<SimFiles::Node> node) : owner_(owner), node_(std::move(node)) {}
    int append(const char* data, size_t size) override {
        std::lock_guard<std::mutex> g(owner_.m_);
        node_->data.append(data, size);
        return 0;
    }
    int status(FileStatus& out) override {
        std::lock_guard<std::mutex> g(owner_.m_);
        out = statusOf(*node_);
        return 0;
    }

private:
    SimFiles& owner_;
    std::shared_ptr<SimFiles::Node> node_;
};

// Takes no lock itself, so the caller must hold m_. A new path gets the next id and empty data.
std::shared_ptr<SimFiles::Node>& SimFiles::nodeAt(const std::string& path) {
    std::shared_ptr<Node>& node = files_[path];
    if (!node) node = std::make_shared<Node>(Node{nextId_++, {}});
    return node;
}

int SimFiles::openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) {
    std::lock_guard<std::mutex> g(m_);
    // A forced error is checked first, so it is returned even when the folder is missing.
    if (auto it = openErrors_.find(path); it != openErrors_.end()) return it->second;
    const std::string parent = parentOf(path);
    if (!parent.empty() && !dirs_.count(parent)) return ENOENT;
    if (dirs_.count(path)) return EISDIR;
    out = std::make_unique<SimAppendFile>(*this, nodeAt(path));
    return 0;
}

int SimFiles::status(const std::string& path, FileStatus& out) {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(path);
    if (it == files_.end()) return ENOENT;
    out = statusOf(*it->second);
    return 0;
}

int SimFiles::rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(from);
    if (it == files_.end()) return ENOENT;
    std::shared_ptr<Node> node = std::move(it->second);
    files_.erase(it);
    // The node keeps its id under the new name. A file already at the target leaves the map, but
    // open append handles keep its node alive.
    files_[to] = std::move(node);
    return 0;
}

bool SimFiles::isDirectory(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    return dirs_.count(path) != 0;
}

int SimFiles::readFile(const std::string& path, std::string& out) {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(path);
    if (it == files_.end()) return ENOENT;
    out = it->second->data;
    return 0;
}

int SimFiles::writeFileAtomic(const std::string& path, std::string_view data) {
    std::lock_guard<std::mutex> g(m_);
    if (auto it = openErrors_.find(path); it != openErrors_.end()) return it->second;
    const std::string parent = parentOf(path);
    if (!parent.empty() && !dirs_.count(parent)) return ENOENT;
    // A new file in its place, as the rename of a temporary one gives.
    files_[path] = std::make_shared<Node>(Node{nextId_++, std::string(data)});
    return 0;
}

void SimFiles::addDirectory(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    dirs_.insert(path);
}

std::string SimFiles::contents(const std::string& path) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second->data;
}

void SimFiles::failOpen(const std::string& path, int error) {
    std::lock_guard<std::mutex> g(m_);
    if (error == 0) openErrors_.erase(path);
    else openErrors_[path] = error;
}

namespace {
// The sim disk has no owners: a document is trusted unless a test says not.
class SimDocument final : public DocumentFile {
public:
    SimDocument(SimFiles& files, std::string path, std::wstring why)
        : files_(files), path_(std::move(path)), why_(std::move(why)) {}
    int read(std::string& out) override { return files_.readFile(path_, out); }
    std::wstring untrusted() const override { return why_; }
    int replace(std::string_view data) override {
        // A non-empty reason blocks replacing only; read still works. The reason is taken at open,
        // so a later distrust does not reach this document.
        return why_.empty() ? files_.writeFileAtomic(path_, data) : EPERM;
    }
    int openLock(std::unique_ptr<NamedMutex>& out) override {
        const size_t slash = path_.rfind('/');
        // "/etc/a.json" locks the name "a.json" in folder "/etc", through sync() rather than this
        // disk.
        return sync().openMutex(slash == std::string::npos ? path_ : path_.substr(slash + 1), parentOf(path_), out);
    }

private:
    SimFiles& files_;
    std::string path_;
    std::wstring why_;
};
}  // namespace

// The file itself need not exist: opening succeeds, a read then gives ENOENT, and replace can
// create it.
int SimFiles::openDocument(const std::string& path, std::unique_ptr<DocumentFile>& out) {
    std::wstring why;
    {
        std::lock_guard<std::mutex> g(m_);
        const std::string parent = parentOf(path);
        if (!parent.empty() && !dirs_.count(parent)) return ENOENT;
        if (auto it = distrusted_.find(path); it != distrusted_.end()) why = it->second;
    }
    out = std::make_unique<SimDocument>(*this, path, std::move(why));
    return 0;
}

std::wstring SimFiles::unsafeLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(m_);
    auto it = distrusted_.find(folder);
    return it == distrusted_.end() ? std::wstring() : it->second;
}

void SimFiles::distrust(const std::string& path, std::wstring why) {
    std::lock_guard<std::mutex> g(m_);
    distrusted_[path] = std::move(why);
}

std::unique_ptr<Files> makeSimFiles() { return std::make_unique<SimFiles>(); }

}  // namespace kto::platform
