#pragma once
// One tgtd per test: its own loopback port and control port, a target with a
// sparse file-backed LUN, optional CHAP accounts, all torn down by the
// destructor (also when a check failed).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kto::test {

class Tgtd {
public:
    // Empty when tgtd can run here, else why not (for GTEST_SKIP).
    static std::string skipReason();
    // A loopback TCP port nobody listens on right now.
    static uint16_t freePort();

    Tgtd();  // throws std::runtime_error with tgtd's log when it does not come up
    ~Tgtd();
    Tgtd(const Tgtd&) = delete;
    Tgtd& operator=(const Tgtd&) = delete;

    uint16_t port() const { return port_; }
    // Adds target `tid` (with a 16 MiB sparse LUN), open to every initiator.
    void addTarget(int tid, const std::string& name, bool withLun = true);
    void removeTarget(int tid);
    // The target accepts only this CHAP account from then on.
    void requireChap(int tid, const std::string& user, const std::string& secret);

private:
    void stop();
    void adm(const std::vector<std::string>& args, bool mustWork = true);
    std::filesystem::path dir_;
    int control_ = 0;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kto::test
