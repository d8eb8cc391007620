#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

// The machine's service manager, as far as the capture driver needs one.
// Service records live in the settings tree under
// "SYSTEM\CurrentControlSet\Services\<name>" (values "ImagePath",
// "DisplayName", "Type", "Start", "ErrorControl"). Starting a kernel-driver
// service checks what the capture needs on this system: the driver file
// named by its ImagePath exists, and this process may open a packet socket
// (CAP_NET_RAW). Errors are errno values (0 = success).
namespace kto::platform {

inline constexpr uint32_t kServiceKernelDriver = 1;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceErrorNormal = 1;

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceAcceptStop = 1;

// Parent key of every service record.
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// "SYSTEM\CurrentControlSet\Services\<name>".
std::string serviceKey(std::string_view name);

struct ServiceConfig {
    std::string name;
    std::wstring displayName;
    uint32_t type = kServiceKernelDriver;
    uint32_t startType = kServiceDemandStart;
    uint32_t errorControl = kServiceErrorNormal;
    std::wstring imagePath;
};

struct ServiceStatus {
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
};

// What the first of the processes using a service changed for the use, so
// that the last of them undoes exactly that.
struct ServiceUse {
    enum class Change { None, Created, PathChanged };
    Change change = Change::None;
    std::wstring savedImagePath;  // PathChanged: the service's own ImagePath
};

// Processes that keep their service records in one settings tree on disk
// share each service: one's install or release must never interleave with
// another's, and what the first user changed stays until the last is done.
// Liveness is the kernel's (a lock each user holds), so a process that ends
// without releasing never keeps the change in place.
class ServiceSharing {
public:
    virtual ~ServiceSharing() = default;
    // Takes the lock of every process sharing the tree, waiting at most
    // `limit`: 0, ETIMEDOUT, or the errno value.
    virtual int lock(std::chrono::milliseconds limit) = 0;
    virtual void unlock() = 0;
    // Under the lock. The use in progress (ENOENT when there is none).
    virtual int current(ServiceUse& out) = 0;
    // Under the lock: this process uses the service from now on; `first`
    // starts the use in progress (and is what the last user undoes).
    virtual int join(const ServiceUse* first) = 0;
    // Under the lock: this process's use ends. True when no other process
    // uses the service any more; the use in progress is then forgotten.
    virtual bool leave() = 0;
    // Under the lock: forgets a use in progress whose service is gone.
    virtual void forget() = 0;
    virtual bool joined() const = 0;
};

// Sharing of service `name` between the processes whose records live in the
// tree kept in `folder` (its lock files lie there too).
std::unique_ptr<ServiceSharing> makeFolderServiceSharing(const std::string& folder, const std::string& name);

// One open service; closing is destroying.
class Service {
public:
    virtual ~Service() = default;
    // 0 once running. Otherwise an errno value, and `detail` says exactly
    // what is missing (the driver file with its path, or the capture right).
    virtual int start(std::string& detail) = 0;
    // Sends the stop control; `status` is the service's status afterwards.
    virtual int stop(ServiceStatus& status) = 0;
    // Deletes the record (the service stops being known).
    virtual int remove() = 0;
};

// An open connection to the service manager with full access.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // EEXIST when a service of that name is already registered.
    virtual int createService(const ServiceConfig& config, std::unique_ptr<Service>& out) = 0;
    // ENOENT when there is none.
    virtual int openService(const std::string& name, std::unique_ptr<Service>& out) = 0;
    // The settings tree that holds the service records (for their values).
    virtual Registry& records() = 0;
    // Where the records are kept when that is not the machine's settings
    // tree (and why); empty otherwise.
    virtual std::string recordsNote() const { return {}; }
    // The other processes that may use service `name` through the same
    // records; null when the records are this process's alone.
    virtual std::unique_ptr<ServiceSharing> sharing(const std::string& name) {
        (void)name;
        return nullptr;
    }
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    virtual int open(std::unique_ptr<ServiceControl>& out) = 0;
};

ServiceManager& serviceManager();
ServiceManager* setServiceManager(ServiceManager* m);  // nullptr restores the default

// Records in platform::registry(); when that tree cannot be written by this
// process, in a private copy of it for the process's life (traced once).
std::unique_ptr<ServiceManager> makeLinuxServiceManager();
std::unique_ptr<ServiceManager> makeSimServiceManager();

// 0 when this process may open a packet socket, else the errno value
// (EPERM without CAP_NET_RAW).
int packetCaptureRight();

// The file an ImagePath names: the text without a leading "\??\".
std::wstring imagePathFile(std::wstring_view imagePath);

// The service manager both backends share: records in a settings tree, the
// running state in this process's memory. Subclasses decide what starting
// checks and may inject failures.
class RecordServiceManager : public ServiceManager {
public:
    enum class Op { Open, Create, Start, Stop, Remove };

    // records: the tree to keep them in; null means platform::registry() at
    // each open.
    explicit RecordServiceManager(Registry* records = nullptr) : records_(records) {}
    int open(std::unique_ptr<ServiceControl>& out) override;

    bool running(const std::string& name) const;
    // What happened, in order, when recording was asked for: "open",
    // "create NPF", "start NPF", "stop NPF", "remove NPF", "close NPF",
    // "close manager".
    std::vector<std::string> events() const;
    void clearEvents();
    void recordEvents(bool on) { recordEvents_ = on; }

protected:
    // The tree the records live in for this open: 0, or the errno value that
    // stops the open.
    virtual int recordTree(Registry*& tree);
    virtual std::string recordsNote() const { return {}; }
    // An error to fail `op` with before anything is done, or 0.
    virtual int injected(Op) { return 0; }
    // What starting needs besides the record: 0, or errno with `detail`.
    virtual int startCheck(const std::wstring& driverFile, std::string& detail) = 0;

private:
    friend class RecordService;
    friend class RecordServiceControl;
    void note(std::string event);
    void setRunning(const std::string& name, bool on);

    Registry* records_;
    mutable std::mutex m_;
    std::set<std::string> running_;  // lower-case names
    std::vector<std::string> events_;
    bool recordEvents_ = false;
};

// Deterministic backend: records in the given tree (platform::registry() by
// default), a switch for every failure, the driver file checked through
// platform::files() and a capture right set by the test.
class SimServiceManager final : public RecordServiceManager {
public:
    explicit SimServiceManager(Registry* records = nullptr) : RecordServiceManager(records) {
        recordEvents(true);
    }

    // Fail every later `op` with `error` (0 clears it).
    void fail(Op op, int error);
    // The capture right the start check sees (granted at first).
    void setCaptureRight(bool granted);

protected:
    int injected(Op op) override;
    int startCheck(const std::wstring& driverFile, std::string& detail) override;

private:
    mutable std::mutex sm_;
    std::map<Op, int> errors_;
    bool captureRight_ = true;
};

// The detail of a start refused for want of the capture right.
std::string captureRightMissing(int error);

// The start check both backends make of the driver file: 0 when it can be
// read through platform::files(), else the errno value and `detail`.
int checkDriverFile(const std::wstring& driverFile, std::string& detail);

}  // namespace kto::platform
