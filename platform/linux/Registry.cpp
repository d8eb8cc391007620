#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/HostSystem.h"
#include "platform/Registry.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

namespace {
// The file that holds a key's default ("") value.
constexpr const char* kDefaultValueFile = "(default)";

bool isTemp(const char* name) { return std::string_view(name).starts_with(posix::kTempPrefix); }

// Finds `name` in `dir`: the exact name first, else one that differs only in
// ASCII case. Returns the entry's name and type; ENOENT when there is none.
int lookup(const std::string& dir, const std::string& name, std::string& found, mode_t& type) {
    struct stat st {};
    // The exact name costs one call and also wins when two entries differ only in case.
    if (::lstat((dir + '/' + name).c_str(), &st) == 0) {
        found = name;
        type = st.st_mode & S_IFMT;
        return 0;
    }
    if (errno != ENOENT) return errno;
    DIR* d = ::opendir(dir.c_str());
    // If `dir` is itself a file it can hold no entry, so this counts as not found.
    if (!d) return errno == ENOTDIR ? ENOENT : errno;
    int result = ENOENT;
    while (dirent* e = ::readdir(d)) {
        // If several entries match apart from case, the first that readdir returns is taken.
        if (::strcasecmp(e->d_name, name.c_str()) != 0 || isTemp(e->d_name)) continue;
        // The entry may have gone since readdir returned it; the search just goes on.
        if (::lstat((dir + '/' + e->d_name).c_str(), &st) != 0) continue;
        found = e->d_name;
        type = st.st_mode & S_IFMT;
        result = 0;
        break;
    }
    ::closedir(d);
    return result;
}

// Deletes depth first and keeps going after a failure, returning the first error met. A failed
// call can therefore leave the tree partly removed.
int removeTree(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno;
    int result = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string child = path + '/' + e->d_name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        // lstat describes a link itself, so a link to a folder is unlinked and what it points to
        // stays untouched.
        const int r = S_ISDIR(st.st_mode) ? removeTree(child) : (::unlink(child.c_str()) == 0 ? 0 : errno);
        if (r != 0 && result == 0) result = r;
    }
    ::closedir(d);
    // With a child left over this fails as well, but the child's own error came first and is the
    // one returned.
    if (::rmdir(path.c_str()) != 0 && result == 0) result = errno;
    return result;
}

class DirectoryRegistry final : public Registry {
public:
    explicit DirectoryRegistry(std::string root) : root_(std::move(root)) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }

    int keyExists(std::string_view key) override {
        std::string dir;
        return resolveKey(key, false, dir);
    }

    int lastWriteTime(std::string_view key, uint64_t& fileTime) override {
        std::string dir;
        if (const int e = resolveKey(key, false, dir)) return e;
        struct stat st {};
        // A folder's time changes when an entry directly in it is added, removed or renamed.
        // Replacing a value counts, as that ends in a rename; a change further down in a subkey
        // does not.
        if (::stat(dir.c_str(), &st) != 0) return errno;
        fileTime = fileTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
        return 0;
    }

    int readValue(std::string_view key, std::string_view name, std::string& data) override {
        std::string path;
        if (const int e = resolveValue(key, name, false, path)) return e;
        return posix::readFile(path, data);
    }

    int writeValue(std::string_view key, std::string_view name, std::string_view data) override {
        std::string path;
        // Missing key folders are made on the way, and they stay even if the write after it fails.
        if (const int e = resolveValue(key, name, true, path)) return e;
        // Like the system registry this tree stands in for, values reach the
        // disk lazily: a value is replaced whole, but not synced on its own.
        // The capture driver's service record alone is written and removed
        // around every operation, and a sync per value cost milliseconds.
        return posix::writeFileAtomic(path, data, false);
    }

    int createKey(std::string_view key) override {
        std::string dir;
        return resolveKey(key, true, dir);
    }

    int deleteValue(std::string_view key, std::string_view name) override {
        std::string path;
        if (const int e = resolveValue(key, name, false, path)) return e;
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }

    int deleteKey(std::string_view key) override {
        std::string dir;
        if (const int e = resolveKey(key, false, dir)) return e;
        // Everything below the key goes with it, subkeys included.
        return removeTree(dir);
    }

    int subKeys(std::string_view key, std::vector<std::string>& out) override { return list(key, true, out); }
    int valueNames(std::string_view key, std::vector<std::string>& out) override { return list(key, false, out); }
    std::string folder() const override { return root_; }

private:
    // The root and any folder above it that a fresh machine lacks.
    int makeRootFolders() const {
        // The search starts at 1 to pass the leading slash: "/a/b/c" makes "/a", "/a/b" and then,
        // when no slash is left, the whole path. Folders that exist already are no error.
        for (size_t slash = root_.find('/', 1); ; slash = root_.find('/', slash + 1)) {
            const std::string prefix = root_.substr(0, slash);
            if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
            if (slash == std::string::npos) return 0;
        }
    }

    // Walks the key's folders below the root; with `create`, makes the
    // missing ones. A component that exists but is no plain folder (a value
    // file, a symbolic link) ends the walk.
    int resolveKey(std::string_view key, bool create, std::string& dir, bool again = false) {
        std::vector<std::string> parts;
        if (!splitKeyPath(key, parts)) return EINVAL;
        dir = root_;
        // The folders above the root are made once per registry object; a
        // root removed since is made again when a key below it cannot be.
        if (create && !rootMade_) {
            if (int e = makeRootFolders(); e != 0) return e;
            rootMade_ = true;
        }
        for (const std::string& p : parts) {
            std::string found;
            mode_t type = 0;
            int e = lookup(dir, p, found, type);
            if (e == ENOENT && create) {
                if (::mkdir((dir + '/' + p).c_str(), 0755) != 0 && errno != EEXIST) {
                    if (errno != ENOENT || dir != root_ || again) return errno;
                    rootMade_ = false;
                    return resolveKey(key, create, dir, true);
                }
                found = p;
                type = S_IFDIR;
                e = 0;
            }
            if (e != 0) return e;
            if (type != S_IFDIR) return type == S_IFLNK ? EINVAL : ENOENT;
            dir += '/' + found;
        }
        return 0;
    }

    int resolveValue(std::string_view key, std::string_view name, bool create, std::string& path) {
        if (!validValueName(name)) return EINVAL;
        std::string dir;
        if (const int e = resolveKey(key, create, dir)) return e;
        // An empty name cannot be a file name, so the default value has a file name of its own;
        // list() turns it back into "".
        const std::string file = name.empty() ? std::string(kDefaultValueFile) : std::string(name);
        std::string found;
        mode_t type = 0;
        const int e = lookup(dir, file, found, type);
        // Only the path is settled here; the file appears when the caller writes it. A new value
        // keeps the caller's spelling, while an existing one keeps the name it has on disk.
        if (e == ENOENT && create) {
            path = dir + '/' + file;
            return 0;
        }
        if (e != 0) return e;
        // A folder with this name is a subkey and not a value, so the value counts as missing.
        if (type != S_IFREG) return type == S_IFLNK ? EINVAL : ENOENT;
        path = dir + '/' + found;
        return 0;
    }

    int list(std::string_view key, bool keys, std::vector<std::string>& out) {
        std::string dir;
        if (const int e = resolveKey(key, false, dir)) return e;
        DIR* d = ::opendir(dir.c_str());
        if (!d) return errno;
        // Cleared only once the folder is open, so a failed call leaves the caller's list alone.
        out.clear();
        while (dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n == "." || n == ".." || isTemp(e->d_name)) continue;
            struct stat st {};
            if (::lstat((dir + '/' + e->d_name).c_str(), &st) != 0) continue;
            // Folders are keys and regular files are values; links and other kinds of entry appear
            // in neither list.
            if (keys ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
                out.emplace_back(!keys && n == kDefaultValueFile ? std::string() : std::string(n));
        }
        ::closedir(d);
        return 0;
    }

    std::string root_;
    bool rootMade_ = false;
};
}  // namespace

std::unique_ptr<Registry> makeDirectoryRegistry(std::string root) {
    return std::make_unique<DirectoryRegistry>(std::move(root));
}

namespace {
constexpr std::string_view kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kArchitectureValue = "PROCESSOR_ARCHITECTURE";

bool equalNoCase(std::string_view a, std::string_view b) {
    // The lengths are compared first because the views need not end in a zero; the count then
    // keeps strncasecmp inside both.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Adds `name` unless the list already holds it, in any case.
void addMissing(std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (equalNoCase(n, name)) return;
    names.emplace_back(name);
}

// The machine's processor architecture is not a setting anyone stores on
// Linux: this one value reads from uname, and cannot be written or removed.
// Everything else is the directory tree's.
class ArchitectureOverlay final : public Registry {
public:
    explicit ArchitectureOverlay(std::unique_ptr<Registry> tree) : tree_(std::move(tree)) {}

    int keyExists(std::string_view key) override {
        const int e = tree_->keyExists(key);
        // The tree is asked first and only "not found" is overruled, so other errors still reach
        // the caller.
        return e == ENOENT && coversOverlay(key) ? 0 : e;
    }
    int lastWriteTime(std::string_view key, uint64_t& fileTime) override {
        const int e = tree_->lastWriteTime(key, fileTime);
        if (e == ENOENT && coversOverlay(key)) {
            // Such a key has no folder and so no time of its own; it gets the start of Unix time.
            fileTime = fileTimeFromUnix(0);
            return 0;
        }
        return e;
    }
    int readValue(std::string_view key, std::string_view name, std::string& data) override {
        // The tree is not consulted for the overlay's value, so a file stored there under that
        // name has no effect.
        if (!isOverlay(key, name)) return tree_->readValue(key, name, data);
        struct utsname u {};
        if (::uname(&u) != 0) return errno;
        data = processorArchitectureName(u.machine);
        return 0;
    }
    int writeValue(std::string_view key, std::string_view name, std::string_view data) override {
        return isOverlay(key, name) ? EACCES : tree_->writeValue(key, name, data);
    }
    int createKey(std::string_view key) override { return tree_->createKey(key); }
    int deleteValue(std::string_view key, std::string_view name) override {
        return isOverlay(key, name) ? EACCES : tree_->deleteValue(key, name);
    }
    // Refused for the keys above as well: deleting "SYSTEM" would take the overlay's key with it.
    int deleteKey(std::string_view key) override { return coversOverlay(key) ? EACCES : tree_->deleteKey(key); }
    int subKeys(std::string_view key, std::vector<std::string>& out) override {
        int e = tree_->subKeys(key, out);
        if (e == ENOENT && coversOverlay(key)) {
            // The tree has no such folder, so the list starts out empty and gets only what the
            // overlay adds.
            out.clear();
            e = 0;
        }
        // A key above the overlay's lists the next key on the way to it, as
        // keyExists finds that one.
        if (e == 0 && coversOverlay(key) && !equalNoCase(key, kEnvironmentKey)) {
            // For "SYSTEM" the rest after its 6 characters and the backslash starts with
            // "CurrentControlSet", and that is the name added. One level above the end no
            // backslash is left, find gives npos and "Environment" is added whole. The + 1 stays
            // in range because coversOverlay has found a backslash at that place.
            const std::string_view rest = kEnvironmentKey.substr(key.size() + 1);
            addMissing(out, rest.substr(0, rest.find('\\')));
        }
        return e;
    }
    int valueNames(std::string_view key, std::vector<std::string>& out) override {
        int e = tree_->valueNames(key, out);
        if (e == ENOENT && coversOverlay(key)) {
            out.clear();
            e = 0;
        }
        // Added only at the overlay's own key, and not twice if the tree holds a value of that
        // name in any case.
        if (e == 0 && equalNoCase(key, kEnvironmentKey)) addMissing(out, kArchitectureValue);
        return e;
    }
    std::string folder() const override { return tree_->folder(); }

private:
    static bool isOverlay(std::string_view key, std::string_view name) {
        return equalNoCase(key, kEnvironmentKey) && equalNoCase(name, kArchitectureValue);
    }
    // The overlay's key or one of the keys above it.
    static bool coversOverlay(std::string_view key) {
        // The backslash test lets only whole components match: "SYSTEM" is followed by one at
        // index 6, while "SYS" has a "T" at index 3 and is not covered. The length test before it
        // keeps the index inside the constant.
        return equalNoCase(key, kEnvironmentKey) ||
               (key.size() < kEnvironmentKey.size() && kEnvironmentKey[key.size()] == '\\' &&
                equalNoCase(key, kEnvironmentKey.substr(0, key.size())));
    }
    std::unique_ptr<Registry> tree_;
};
}  // namespace

std::unique_ptr<Registry> makeArchitectureOverlay(std::unique_ptr<Registry> tree) {
    return std::make_unique<ArchitectureOverlay>(std::move(tree));
}

std::unique_ptr<Registry> makeLinuxRegistry() {
    const char* root = std::getenv("KTO_REGISTRY_ROOT");
    // An unset or empty variable selects the default folder. The folders are not made here but by
    // the first call that creates a key or writes a value.
    return makeArchitectureOverlay(makeDirectoryRegistry(root && *root ? root : "/var/lib/ktoconfig4/registry"));
}

}  // namespace kto::platform
