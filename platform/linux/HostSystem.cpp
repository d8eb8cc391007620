/*
 * Describes the machine from the text files and folders under /etc, /usr, /lib, /proc, /sys and
 * /run, with a few direct kernel calls. File lookups go through below(), which puts root_ in
 * front, so the same code can read a system tree mounted elsewhere. The host name, kernel release,
 * machine type and administrator check come from the running kernel and ignore root_. Where a
 * source cannot be read, many methods give an empty text, an empty list or false instead of an
 * error.
 */
#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/HostSystem.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

namespace {

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text made of white space alone gives an empty result, which callers treat as no value.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// A value of an os-release line: quoted ("…" or '…', with \ escapes in "…") or bare.
std::string osReleaseValue(std::string_view v) {
    const std::string t = trim(v);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        const char q = t.front();
        std::string out;
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            // "a\"b" in double quotes becomes a"b. The bound leaves a backslash right before the
            // closing quote as it is, so the quote itself is never copied.
            if (q == '"' && t[i] == '\\' && i + 2 < t.size()) ++i;
            out += t[i];
        }
        return out;
    }
    return t;
}

// A folder that cannot be opened gives an empty list. readdir returns names in no useful order, so
// the callers sort.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// "host12" sorts after "host2".
bool hostNumberLess(const std::string& a, const std::string& b) {
    // Reads the first run of digits: "host12" gives 12. A name without digits gives -1 and so
    // sorts before the numbered ones.
    const auto num = [](const std::string& s) {
        const size_t d = s.find_first_of("0123456789");
        return d == std::string::npos ? -1L : std::strtol(s.c_str() + d, nullptr, 10);
    };
    const long na = num(a), nb = num(b);
    // Equal numbers fall back to comparing the text, so that different names never count as equal
    // in the sort.
    return na != nb ? na < nb : a < b;
}

struct utsname unameOf() {
    // Zeroed first, so a failing uname leaves empty strings.
    struct utsname u {};
    ::uname(&u);
    return u;
}

// Module names treat '-' and '_' alike; the kernel lists them with '_'.
std::string moduleKey(std::string_view fileOrName) {
    // "kernel/net/nf-nat.ko.xz" becomes "nf_nat". Cutting at ".ko" drops a compression suffix as
    // well, so that paths in modules.dep and names in /proc/modules meet on the same key.
    std::string n(fileOrName.substr(fileOrName.rfind('/') == std::string_view::npos ? 0 : fileOrName.rfind('/') + 1));
    if (const size_t ko = n.find(".ko"); ko != std::string::npos) n.resize(ko);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

}  // namespace

// Trailing slashes go because below() only joins texts: "/mnt/" and "/etc" give "/mnt/etc". A root
// of "/" becomes empty, which means the real root.
LinuxHost::LinuxHost(std::string root) : root_(std::move(root)) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

// The path must start with a slash, since none is added.
std::string LinuxHost::below(std::string_view absolute) const { return root_ + std::string(absolute); }

int LinuxHost::readFile(std::string_view absolute, std::string& out) const {
    return posix::readFile(below(absolute), out);
}

int LinuxHost::writeFileAtomic(std::string_view absolute, std::string_view data) const {
    return posix::writeFileAtomic(below(absolute), data);
}

std::string LinuxHost::hostName() const {
    char buf[256] = {};
    // gethostname need not terminate a name it cuts off; the last byte of the zeroed buffer is
    // kept out of its reach to do so.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string LinuxHost::domainName() const {
    std::string conf;
    if (readFile("/etc/resolv.conf", conf) == 0) {
        std::istringstream in(conf);
        std::string line, search, domain;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key, first;
            // Takes just the first domain of a line: "search one two" gives "one".
            words >> key >> first;
            // The last of each keyword wins, as in the resolver.
            if (key == "search") search = first;
            else if (key == "domain") domain = first;
        }
        // search goes before domain, and a lone "." counts as no domain. Without either, the host
        // name supplies the part after its first dot: "web.lab.local" gives "lab.local".
        if (!search.empty() && search != ".") return search;
        if (!domain.empty()) return domain;
    }
    const std::string host = hostName();
    const size_t dot = host.find('.');
    return dot == std::string::npos ? std::string() : host.substr(dot + 1);
}

int LinuxHost::osRelease(OsRelease& out) const {
    std::string text;
    int e = readFile("/etc/os-release", text);
    // /etc/os-release takes precedence over the copy under /usr/lib. If neither can be read, the
    // second error is returned and out stays untouched.
    if (e != 0) e = readFile("/usr/lib/os-release", text);
    if (e != 0) return e;
    OsRelease r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#')) continue;
        const std::string key = trim(std::string_view(line).substr(0, eq));
        if (key == "NAME") r.name = osReleaseValue(std::string_view(line).substr(eq + 1));
        else if (key == "VERSION_ID") r.versionId = osReleaseValue(std::string_view(line).substr(eq + 1));
    }
    out = std::move(r);
    return 0;
}

std::string LinuxHost::kernelRelease() const { return unameOf().release; }
std::string LinuxHost::machine() const { return unameOf().machine; }

// Effective user 0 is enough by itself; other accounts need CAP_SYS_ADMIN in their effective set.
bool LinuxHost::administrator() const {
    if (::geteuid() == 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call fills two 32-bit words, so the array must have both. CAP_SYS_ADMIN is
    // 21, which is bit 21 of word 0.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

// Needs three things: a readable pid file, a number in it, and a live process of that number with
// the expected name. why is written only when the answer is false.
bool LinuxHost::daemonRunning(std::string_view pidFile, std::string_view command, std::string& why) const {
    std::string text;
    if (readFile(pidFile, text) != 0) {
        why = std::string(command) + " is not running (no " + std::string(pidFile) + ")";
        return false;
    }
    const std::string pid = trim(text);
    // The text becomes part of a /proc path, so anything but digits, such as "12/../1", is
    // refused.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
        why = std::string(command) + " is not running (" + std::string(pidFile) + " holds no process id)";
        return false;
    }
    std::string comm;
    // A pid file can outlive its daemon, and the number can pass to another process, hence the
    // name comparison. The kernel cuts comm to 15 characters, so command must be given in that
    // form.
    if (readFile("/proc/" + pid + "/comm", comm) != 0 || trim(comm) != command) {
        why = std::string(command) + " is not running (process " + pid + " of " + std::string(pidFile) +
              " is gone)";
        return false;
    }
    return true;
}

// The first match wins, so the order of candidates is their precedence. The result comes without
// root_ in front. Any execute bit will do, whether or not it applies to this account.
std::string LinuxHost::findExecutable(std::initializer_list<std::string_view> candidates) const {
    for (std::string_view c : candidates) {
        struct stat st {};
        const std::string p = below(c);
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return std::string(c);
    }
    return {};
}

bool LinuxHost::systemdRunning() const {
    struct stat st {};
    // lstat, so a link at this place does not count as the folder.
    return ::lstat(below("/run/systemd/system").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<HostBusAdapter> LinuxHost::hostBusAdapters() const {
    std::vector<HostBusAdapter> out;
    // Returns the first file's value that is readable and not blank. Each pattern must contain a
    // '%', which is replaced by the host: with host3, "/sys/class/fc_host/%/port_name" becomes
    // "/sys/class/fc_host/host3/port_name". Without one, replace would throw.
    const auto firstOf = [this](const std::string& host, std::initializer_list<const char*> files) {
        for (const char* f : files) {
            std::string path = f, v;
            path.replace(path.find('%'), 1, host);
            if (readFile(path, v) == 0 && !trim(v).empty()) return trim(v);
        }
        return std::string();
    };
    // Must stay an aggregate: initializing the lists in place ties the life of their arrays to
    // classes, while a constructor taking such lists would leave them dangling.
    struct Class {
        const char* type;
        const char* dir;
        std::initializer_list<const char*> nameFiles;
        std::initializer_list<const char*> descFiles;
        const char* fallback;
    };
    const Class classes[] = {
        {"FC", "/sys/class/fc_host",
         {"/sys/class/fc_host/%/port_name"},
         {"/sys/class/scsi_host/%/model_name", "/sys/class/scsi_host/%/modelname",
          "/sys/class/scsi_host/%/model_desc", "/sys/class/scsi_host/%/modeldesc", "/sys/class/fc_host/%/symbolic_name"},
         "Fibre Channel host "},
        {"ISCSI", "/sys/class/iscsi_host",
         {"/sys/class/iscsi_host/%/initiatorname", "/sys/class/iscsi_host/%/ipaddress"},
         {"/sys/class/scsi_host/%/proc_name"},
         "iSCSI host "},
        {"SAS", "/sys/class/sas_host",
         {"/sys/class/scsi_host/%/host_sas_address"},
         {"/sys/class/scsi_host/%/board_name", "/sys/class/scsi_host/%/proc_name"},
         "SAS host "},
    };
    // Adapters come grouped by class in table order, and within a class by host number.
    for (const Class& c : classes) {
        std::vector<std::string> hosts = listDir(below(c.dir));
        std::sort(hosts.begin(), hosts.end(), hostNumberLess);
        for (const std::string& h : hosts) {
            HostBusAdapter a;
            a.type = c.type;
            a.name = firstOf(h, c.nameFiles);
            // Name and description are never left empty: the host's own name stands in for what
            // the files do not give.
            if (a.name.empty()) a.name = h;
            a.description = firstOf(h, c.descFiles);
            if (a.description.empty()) a.description = c.fallback + h;
            out.push_back(std::move(a));
        }
    }
    return out;
}

// Joins the loaded modules with their files from modules.dep and their versions from /sys. Without
// a readable modules.dep the modules are still listed, with empty file paths.
std::vector<KernelModule> LinuxHost::kernelModules() const {
    const std::string release = kernelRelease();
    std::map<std::string, std::string> files;  // module key -> file
    if (std::string dep; readFile("/lib/modules/" + release + "/modules.dep", dep) == 0) {
        std::istringstream in(dep);
        std::string line;
        while (std::getline(in, line)) {
            // The module's own path stands before the colon and its dependencies after it. emplace
            // keeps the first path if two lines share a key.
            const std::string rel = line.substr(0, line.find(':'));
            if (!rel.empty()) files.emplace(moduleKey(rel), "/lib/modules/" + release + "/" + rel);
        }
    }
    const auto versionOf = [this](const std::string& name) {
        std::string v;
        return readFile("/sys/module/" + name + "/version", v) == 0 ? trim(v) : std::string();
    };
    std::vector<KernelModule> out;
    std::string procModules;
    if (readFile("/proc/modules", procModules) == 0) {
        std::istringstream in(procModules);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            // The name is the first word; blank lines are skipped.
            if (!(words >> name)) continue;
            const auto f = files.find(moduleKey(name));
            out.push_back({name, f == files.end() ? std::string() : f->second, versionOf(name)});
        }
        return out;
    }
    // Used when /proc/modules cannot be read. /sys/module can also hold parts built into the
    // kernel, so this list may be longer, and it carries no file paths.
    std::vector<std::string> names = listDir(below("/sys/module"));
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) out.push_back({n, {}, versionOf(n)});
    return out;
}

int64_t LinuxHost::modificationTime(std::string_view absolute) const {
    struct stat st {};
    // Links are followed, so the time is that of the target; -1 stands for a failure.
    if (::stat(below(absolute).c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

}  // namespace kto::platform
