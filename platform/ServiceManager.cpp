/*
 * Runs a service manager whose records are keys in a settings tree and whose running state is a
 * set of names in memory. open() chooses the tree and hands out a RecordServiceControl, which
 * creates or finds records and hands out a RecordService to start, stop or remove one. Both hold
 * plain references to the manager and the tree, so these must outlive them. Open, create, start,
 * stop and remove note their event before asking injected() for a failure, so refused attempts
 * appear in events() too; openService does neither.
 */
#include "platform/ServiceManager.h"

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {
// The static is built on the first call, so code that runs during start-up can use it whatever
// order the source files are initialised in.
Backend<ServiceManager>& serviceManagerBackend() {
    static Backend<ServiceManager> b(&makeLinuxServiceManager, &makeSimServiceManager);
    return b;
}

// Folds ASCII letters only, the same rule the settings tree uses for names, so "NPF" and "npf"
// share one running entry as they share one record.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

constexpr const char* kImagePath = "ImagePath";
}  // namespace

ServiceManager& serviceManager() { return serviceManagerBackend().get(); }
ServiceManager* setServiceManager(ServiceManager* m) { return serviceManagerBackend().install(m); }

std::string serviceKey(std::string_view name) {
    std::string key(kServicesKey);
    key += '\\';
    key += name;
    return key;
}

std::wstring imagePathFile(std::wstring_view imagePath) {
    constexpr std::wstring_view kNtPrefix = L"\\??\\";
    if (imagePath.starts_with(kNtPrefix)) imagePath.remove_prefix(kNtPrefix.size());
    return std::wstring(imagePath);
}

// Reads the whole file and drops the data, since only its readability counts. An empty path is
// ENOENT without asking files(), and `detail` is left alone on success.
int checkDriverFile(const std::wstring& driverFile, std::string& detail) {
    std::string data;
    const std::string path = toUtf8(driverFile);
    const int e = path.empty() ? ENOENT : files().readFile(path, data);
    if (e != 0) detail = "the driver file " + path + " cannot be read (" + std::strerror(e) + ")";
    return e;
}

std::string captureRightMissing(int error) {
    return std::string("the CAP_NET_RAW right is missing: this process may not open a packet socket (") +
           std::strerror(error) + ")";
}

// --- one open service ---------------------------------------------------

class RecordService final : public Service {
public:
    RecordService(RecordServiceManager& owner, Registry& tree, std::string name)
        : owner_(owner), tree_(tree), name_(std::move(name)) {}
    ~RecordService() override { owner_.note("close " + name_); }

    int start(std::string& detail) override {
        owner_.note("start " + name_);
        if (const int e = owner_.injected(RecordServiceManager::Op::Start)) {
            detail = std::string("the service manager refused to start ") + name_ + " (" + std::strerror(e) + ")";
            return e;
        }
        if (owner_.running(name_)) {
            detail = name_ + " is already running";
            return EALREADY;
        }
        std::wstring imagePath;
        // Read afresh at each start, so an ImagePath changed through records() after the service
        // was opened is the one that gets checked.
        if (const int e = readString(tree_, serviceKey(name_), kImagePath, imagePath)) {
            detail = "the service " + name_ + " has no readable ImagePath (" + std::strerror(e) + ")";
            return e;
        }
        // The name is marked running only after this check passes; a refused start leaves the
        // state as it was, with `detail` filled in by the check.
        if (const int e = owner_.startCheck(imagePathFile(imagePath), detail)) return e;
        owner_.setRunning(name_, true);
        return 0;
    }

    // Fills in `status` on failure too, from the state after the attempt: an injected error on a
    // running service reports kServiceRunning with stop accepted, while stopping an idle one
    // returns ESRCH and reports kServiceStopped with no controls.
    int stop(ServiceStatus& status) override {
        owner_.note("stop " + name_);
        const bool wasRunning = owner_.running(name_);
        int e = owner_.injected(RecordServiceManager::Op::Stop);
        if (e == 0 && !wasRunning) e = ESRCH;
        if (e == 0) owner_.setRunning(name_, false);
        const bool runs = owner_.running(name_);
        status.currentState = runs ? kServiceRunning : kServiceStopped;
        status.controlsAccepted = runs ? kServiceAcceptStop : 0;
        return e;
    }

    int remove() override {
        owner_.note("remove " + name_);
        if (const int e = owner_.injected(RecordServiceManager::Op::Remove)) return e;
        const int e = tree_.deleteKey(serviceKey(name_));
        // The running mark goes only once the record is gone, so a failed deletion leaves a
        // running service shown as running. No stop is required first.
        if (e == 0) owner_.setRunning(name_, false);
        return e;
    }

private:
    RecordServiceManager& owner_;
    Registry& tree_;
    std::string name_;
};

// --- the open manager -----------------------------------------------------

class RecordServiceControl final : public ServiceControl {
public:
    RecordServiceControl(RecordServiceManager& owner, Registry& tree) : owner_(owner), tree_(tree) {}
    ~RecordServiceControl() override { owner_.note("close manager"); }

    int createService(const ServiceConfig& c, std::unique_ptr<Service>& out) override {
        owner_.note("create " + c.name);
        if (const int e = owner_.injected(RecordServiceManager::Op::Create)) return e;
        const std::string key = serviceKey(c.name);
        const int exists = tree_.keyExists(key);
        if (exists == 0) return EEXIST;
        // ENOENT is the one answer that lets creation go on; after any other error it is unknown
        // whether a record exists, and writing could overwrite it.
        if (exists != ENOENT) return exists;
        int e = tree_.createKey(key);
        // From here each step runs only while `e` is 0, so the first failure skips the remaining
        // writes and is the error returned, whatever the clean-up below gives.
        if (e == 0) e = writeString(tree_, key, kImagePath, c.imagePath);
        if (e == 0) e = writeString(tree_, key, "DisplayName", c.displayName);
        if (e == 0) e = writeDword(tree_, key, "Type", c.type);
        if (e == 0) e = writeDword(tree_, key, "Start", c.startType);
        if (e == 0) e = writeDword(tree_, key, "ErrorControl", c.errorControl);
        if (e != 0) {
            tree_.deleteKey(key);  // never leave half a record
            return e;
        }
        out = std::make_unique<RecordService>(owner_, tree_, c.name);
        return 0;
    }

    int openService(const std::string& name, std::unique_ptr<Service>& out) override {
        if (const int e = tree_.keyExists(serviceKey(name))) return e;
        out = std::make_unique<RecordService>(owner_, tree_, name);
        return 0;
    }

    Registry& records() override { return tree_; }
    std::string recordsNote() const override { return owner_.recordsNote(); }
    std::unique_ptr<ServiceSharing> sharing(const std::string& name) override {
        const std::string folder = tree_.folder();
        // A tree without a folder lives in this process's memory, so there is nobody to share with
        // and no place for lock files.
        return folder.empty() ? nullptr : makeFolderServiceSharing(folder, name);
    }

private:
    RecordServiceManager& owner_;
    Registry& tree_;
};

int RecordServiceManager::open(std::unique_ptr<ServiceControl>& out) {
    note("open");
    if (const int e = injected(Op::Open)) return e;
    Registry* tree = nullptr;
    if (const int e = recordTree(tree)) return e;
    out = std::make_unique<RecordServiceControl>(*this, *tree);
    return 0;
}

int RecordServiceManager::recordTree(Registry*& tree) {
    // Without a fixed tree, registry() is asked at each open: a backend installed later serves the
    // next open, while controls already open keep the tree they got.
    tree = records_ ? records_ : &registry();
    return 0;
}

bool RecordServiceManager::running(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_);
    return running_.count(lowered(name)) != 0;
}

void RecordServiceManager::setRunning(const std::string& name, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) running_.insert(lowered(name));
    else running_.erase(lowered(name));
}

std::vector<std::string> RecordServiceManager::events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

void RecordServiceManager::clearEvents() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
}

// Takes m_ itself, as running() and setRunning() do, and the mutex is not recursive, so none of
// them may be called with m_ held. Events are dropped while recording is off.
void RecordServiceManager::note(std::string event) {
    std::lock_guard<std::mutex> g(m_);
    if (!recordEvents_) return;
    events_.push_back(std::move(event));
}

}  // namespace kto::platform
