#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ServiceManager.h"

namespace kto::platform {

int packetCaptureRight() {
    // A raw IPv4 socket asks the kernel for the very right a packet socket
    // needs (CAP_NET_RAW in the network namespace's owner), but closing it
    // is immediate, where a packet socket's release waits out a grace
    // period of tens of milliseconds on every operation.
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

namespace {

// The tree cannot be used by this process (no right, read-only, or its root
// folder cannot be made).
bool isUnusable(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ENOENT || e == ENOTDIR; }

// Copies every service record of `from` into `to`, one level of values.
void copyRecords(Registry& from, Registry& to) {
    std::vector<std::string> services;
    if (from.subKeys(kServicesKey, services) != 0) return;
    for (const std::string& name : services) {
        const std::string key = serviceKey(name);
        std::vector<std::string> values;
        to.createKey(key);
        if (from.valueNames(key, values) != 0) continue;
        for (const std::string& v : values) {
            std::string data;
            if (from.readValue(key, v, data) == 0) to.writeValue(key, v, data);
        }
    }
}

class LinuxServiceManager final : public RecordServiceManager {
protected:
    // The machine's tree when this process may write it; otherwise a private
    // copy, so a user who holds only the capture right can still run.
    int recordTree(Registry*& tree) override {
        std::lock_guard<std::mutex> g(m_);
        if (privateTree_) {
            tree = privateTree_.get();
            return 0;
        }
        Registry& machine = registry();
        int e = machine.createKey(kServicesKey);
        if (e == 0) {
            constexpr const char* kProbe = "ktoconfig4-write-probe";
            e = machine.writeValue(kServicesKey, kProbe, "1");
            if (e == 0) machine.deleteValue(kServicesKey, kProbe);
        }
        if (e == 0) {
            tree = &machine;
            return 0;
        }
        if (!isUnusable(e)) return e;
        privateTree_ = std::make_unique<SimRegistry>();
        copyRecords(machine, *privateTree_);
        note_ = std::string("kept in this process only: the settings tree cannot be written (") + std::strerror(e) + ")";
        tree = privateTree_.get();
        return 0;
    }

    std::string recordsNote() const override {
        std::lock_guard<std::mutex> g(m_);
        return note_;
    }

    int startCheck(const std::wstring& driverFile, std::string& detail) override {
        if (const int e = checkDriverFile(driverFile, detail)) return e;
        if (const int e = packetCaptureRight()) {
            detail = captureRightMissing(e);
            return e;
        }
        return 0;
    }

private:
    mutable std::mutex m_;
    std::unique_ptr<SimRegistry> privateTree_;
    std::string note_;
};

}  // namespace

std::unique_ptr<ServiceManager> makeLinuxServiceManager() { return std::make_unique<LinuxServiceManager>(); }

}  // namespace kto::platform
