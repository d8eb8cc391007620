/*
 * Chooses the object that answers for restarting the machine and implements the recorder that
 * stands in for it. power() takes an installed object first, then a recorder built from the
 * selected host profile, then the default backend. The recorder restarts nothing: it counts the
 * request, may append a line to a file, and can be set to fail either step. Its settings are
 * guarded by its mutex.
 */
#include "platform/Power.h"

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/HostProfile.h"
#include "platform/Platform.h"
#include "platform/Process.h"

namespace kto::platform {

namespace {

Backend<Power>& powerBackend() {
    // The unary plus turns the lambda into the plain function pointer that Backend takes as a
    // factory.
    static Backend<Power> b(+[]() { return makeLinuxPower(); }, &makeSimPower);
    return b;
}

// A missing or non-integer field gives 0, which the recorder takes as "does not fail".
int errorField(const nlohmann::json& section, const char* key) {
    const auto it = section.find(key);
    return it != section.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string textField(const nlohmann::json& section, const char* key) {
    const auto it = section.find(key);
    return it != section.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The recorder a host profile configures: "power": {"rightError": errno,
// "restartError": errno, "record": file}. A profile that could not be read
// gives a recorder that refuses both steps with the profile's error.
std::unique_ptr<RecordingPower> profileRecorder(const nlohmann::json* profile) {
    auto r = std::make_unique<RecordingPower>();
    if (!profile) {
        r->failRight(EINVAL, hostProfileError());
        r->failRestart(EINVAL, hostProfileError());
        return r;
    }
    const auto it = profile->find("power");
    // Without a "power" object the recorder lets both steps succeed and writes no file.
    if (it == profile->end() || !it->is_object()) return r;
    if (const int e = errorField(*it, "rightError")) r->failRight(e, textField(*it, "rightDetail"));
    if (const int e = errorField(*it, "restartError")) r->failRestart(e, textField(*it, "restartDetail"));
    r->setRecordFile(textField(*it, "record"));
    return r;
}

// One recorder per profile read (profiles stay alive once read, so the
// pointer identifies one), and one per unusable profile's error.
Power& profilePower() {
    struct Entry {
        const nlohmann::json* profile;
        std::string error;
        std::unique_ptr<RecordingPower> recorder;
    };
    static std::mutex m;
    static std::vector<Entry> recorders;
    const nlohmann::json* profile = hostProfile();
    const std::string& error = hostProfileError();
    // Held over both the search and the insertion, so two threads asking at once get the same
    // recorder.
    std::lock_guard<std::mutex> g(m);
    for (Entry& e : recorders)
        if (e.profile == profile && e.error == error) return *e.recorder;
    recorders.push_back({profile, error, profileRecorder(profile)});
    // The entry owns its recorder through a pointer and is never removed, so this reference stays
    // valid when the vector grows.
    return *recorders.back().recorder;
}

}  // namespace

Power& power() {
    Backend<Power>& b = powerBackend();
    // Asks installed() rather than get(), which would fall through to the default backend before
    // the profile had its turn.
    if (Power* p = b.installed()) return *p;
    if (hostProfileSelected()) return profilePower();
    return b.get();
}

Power* setPower(Power* p) { return powerBackend().install(p); }

std::unique_ptr<Power> makeSimPower() { return std::make_unique<RecordingPower>(); }

// Fills `detail` in every case, also when it returns 0, so go by the return value. The tests run
// in order: a command that never started is EACCES whatever its other fields say, and one that ran
// and exited with 1 is ECANCELED.
int restartCommandError(const CommandRequest& request, const CommandResult& result, std::string& detail) {
    detail = describeFailure(request, result);
    if (!result.started) return EACCES;
    if (result.timedOut) return ETIMEDOUT;
    return result.exitStatus != 0 ? ECANCELED : 0;
}

// ---- recorder ----------------------------------------------------------

int RecordingPower::restartRight(std::string& detail) {
    ++rightChecks_;
    std::lock_guard<std::mutex> g(m_);
    // `detail` is left alone when the right is granted.
    if (rightError_) detail = rightDetail_;
    return rightError_;
}

int RecordingPower::restart(std::string& detail) {
    // Held until the record is written, so restarts through one recorder are written and counted
    // one at a time.
    std::lock_guard<std::mutex> g(m_);
    // A configured failure returns before anything is recorded or counted.
    if (restartError_) {
        detail = restartDetail_;
        return restartError_;
    }
    if (!recordFile_.empty()) {
        const std::string line = "{\"op\":\"restart\",\"pid\":" + std::to_string(currentProcessId()) + "}\n";
        std::unique_ptr<AppendFile> file;
        int e = files().openAppend(recordFile_, file);
        if (e == 0) e = file->append(line.data(), line.size());
        // An unwritable record fails the restart with the file's error, and the count below stays
        // as it was.
        if (e != 0) {
            detail = "the restart record " + recordFile_ + " cannot be written";
            return e;
        }
    }
    ++restarts_;
    return 0;
}

// Applies to later calls until set again; error 0 makes the check succeed once more.
void RecordingPower::failRight(int error, std::string detail) {
    std::lock_guard<std::mutex> g(m_);
    rightError_ = error;
    rightDetail_ = std::move(detail);
}

void RecordingPower::failRestart(int error, std::string detail) {
    std::lock_guard<std::mutex> g(m_);
    restartError_ = error;
    restartDetail_ = std::move(detail);
}

// An empty path turns the record off; restarts are then only counted.
void RecordingPower::setRecordFile(std::string path) {
    std::lock_guard<std::mutex> g(m_);
    recordFile_ = std::move(path);
}

}  // namespace kto::platform
