/*
 * Checks one best-practice setting against the host and can change it. evaluateBestPractice reads
 * the current value from the registry or from a command's output, then has the rules compare it
 * with the acceptable value. applyBestPractice runs the set command if there is one and otherwise
 * writes the registry value. Neither calls the other: applying does not look at the current value,
 * nor read it back afterwards. Failures are reported as text for the user.
 */
#include "host/component/BestPracticeEngine.h"

#include <cerrno>
#include <optional>

#include "bestpractices/TextMatch.h"
#include "host/component/BestPracticeRules.h"
#include "platform/Command.h"
#include "platform/ErrorText.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace kto::com {

namespace {

using platform::fromUtf8;
using platform::toUtf8;
using rules::DataType;

std::wstring quoted(const std::wstring& s) { return L"'" + s + L"'"; }

bool isRegistry(const BestPracticeFields& bp) { return sameIgnoringCase(bp.sourceType, L"registry"); }
bool isCommand(const BestPracticeFields& bp) { return sameIgnoringCase(bp.sourceType, L"command"); }

// Only the local-machine hive exists in our settings tree.
bool checkRoot(const std::wstring& root, std::wstring& error) {
    if (sameIgnoringCase(root, L"HKLM") || sameIgnoringCase(root, L"HKEY_LOCAL_MACHINE")) return true;
    error = L"registry root " + quoted(root) + L" is not supported: only HKLM is";
    return false;
}

// Runs the program with the arguments; `why` is set when it did not run to
// its end. The exit status is the caller's to judge.
std::optional<platform::CommandResult> run(const std::wstring& program, std::vector<std::string> args,
                                           const EngineLimits& limits, std::wstring& why) {
    // Needing a full path means no search path decides which program runs. The empty test comes
    // first because front() must not be called on an empty string.
    if (program.empty() || program.front() != L'/') {
        why = L"command " + quoted(program) + L" is not an absolute path";
        return std::nullopt;
    }
    platform::CommandRequest req;
    req.program = toUtf8(program);
    req.args = std::move(args);
    req.timeout = limits.timeout;
    req.outputCap = limits.outputCap;
    platform::CommandResult r = platform::commands().run(req);
    if (!r.started || r.timedOut) {
        why = fromUtf8(platform::describeFailure(req.program, req, r));
        return std::nullopt;
    }
    return r;
}

// Named by the program alone: its parameters come from the document and may be long.
std::wstring exitText(const std::wstring& program, const platform::CommandResult& r) {
    return fromUtf8(platform::describeFailure(toUtf8(program), platform::CommandRequest{}, r));
}

// A value is one line of text.
bool plainText(const std::wstring& v) {
    // Line breaks fall below 0x20 and are refused, while a tab may stay. U+FFFD is the usual
    // replacement for bytes that could not be decoded, so such output is refused too.
    for (wchar_t c : v)
        if ((c < 0x20 && c != L'\t') || c == 0x7F || c == 0xFFFD) return false;
    return true;
}

std::optional<std::wstring> readRegistry(const BestPracticeFields& bp, std::wstring& error) {
    // The root is not part of the path passed on below, so a name from another hive would
    // otherwise be looked up as if it were under HKLM.
    if (!checkRoot(bp.registryRoot, error)) return std::nullopt;
    std::wstring value;
    const int e = platform::readString(platform::registry(), toUtf8(bp.registrySource), toUtf8(bp.registryKey), value);
    if (e == ENOENT) return std::wstring();  // not set: judged as empty
    if (e != 0) {
        error = L"registry value " + quoted(bp.registrySource + L"\\" + bp.registryKey) + L" cannot be read: " +
                platform::errnoText(e);
        return std::nullopt;
    }
    return value;
}

std::optional<std::wstring> readCommand(const BestPracticeFields& bp, const EngineLimits& limits,
                                        std::wstring& error) {
    auto r = run(bp.sourceCommand, rules::splitArguments(toUtf8(bp.sourceCommandParam)), limits, error);
    if (!r) return std::nullopt;
    // Output that reaches the cap may have been cut there, so an equal size is refused as well:
    // with a cap of 100, 99 bytes pass and 100 do not.
    if (r->out.size() >= limits.outputCap) {
        error = bp.sourceCommand + L" printed more than " + std::to_wstring(limits.outputCap) + L" bytes";
        return std::nullopt;
    }
    const std::optional<std::wstring> v = rules::valueByKey(fromUtf8(r->out), bp.sourceCommandKey);
    // A program may say the value and still exit non-zero ("disabled");
    // without a value the status is the answer.
    if (!v || (v->empty() && r->exitStatus != 0)) {
        // A non-empty value gets past the test above with any exit status, and an empty one only
        // with status 0. What remains is explained by the exit status if it is not zero, else by
        // the missing line.
        error = r->exitStatus != 0 ? exitText(bp.sourceCommand, *r)
                                   : bp.sourceCommand + L" printed no line for " + quoted(bp.sourceCommandKey);
        return std::nullopt;
    }
    if (!plainText(*v)) {
        error = bp.sourceCommand + L" printed something that is not one line of text";
        return std::nullopt;
    }
    return v;
}

// The acceptable value stands in when no required one is given. The result is empty when both are;
// the registry path refuses that, while the set command is run without such a check.
std::wstring valueToSet(const BestPracticeFields& bp) {
    return bp.requiredValue.empty() ? bp.acceptableValue : bp.requiredValue;
}

}  // namespace

// ok is set only after the comparison has given an answer, so each earlier return carries just its
// error. Both type names are checked before the source is read, so a bad definition runs no
// command.
Evaluation evaluateBestPractice(const BestPracticeFields& bp, const EngineLimits& limits) {
    Evaluation ev;
    const auto sourceType = rules::parseDataType(bp.sourceDataType, DataType::string);
    if (!sourceType) {
        ev.error = L"unknown source data type " + quoted(bp.sourceDataType) +
                   L" (string, istring, integer or boolean)";
        return ev;
    }
    // The source's type is passed as the default here, which is why it has to be resolved first.
    const auto acceptType = rules::parseDataType(bp.acceptableValueDataType, *sourceType);
    if (!acceptType) {
        ev.error = L"unknown acceptable-value data type " + quoted(bp.acceptableValueDataType) +
                   L" (string, istring, integer or boolean)";
        return ev;
    }
    std::optional<std::wstring> current;
    if (isRegistry(bp)) current = readRegistry(bp, ev.error);
    else if (isCommand(bp)) current = readCommand(bp, limits, ev.error);
    else ev.error = L"unknown source type " + quoted(bp.sourceType) + L" (registry or command)";
    if (!current) return ev;

    std::wstring badValue;
    // There are three outcomes: true means the value is fine, false that it needs changing, and no
    // result that it could not be judged, with the reason in badValue.
    const std::optional<bool> fine = rules::accepts(*acceptType, bp.acceptableValue, *current, badValue);
    if (!fine) {
        ev.error = badValue;
        return ev;
    }
    ev.ok = true;
    // Moved only now, because the comparison above still had to read it.
    ev.current = std::move(*current);
    ev.needsChange = !*fine;
    return ev;
}

bool applyBestPractice(const BestPracticeFields& bp, std::wstring& error, const EngineLimits& limits) {
    const std::wstring value = valueToSet(bp);
    // A set command takes precedence even when the value itself lives in the registry.
    if (!bp.setCommand.empty()) {
        // The value is put in after the split, so a space inside it does not break it into two
        // arguments.
        auto args = rules::substituteValue(rules::splitArguments(toUtf8(bp.setCommandParam)), toUtf8(value));
        auto r = run(bp.setCommand, std::move(args), limits, error);
        if (!r) return false;
        // Stricter than readCommand: no output is examined here, so the exit status alone tells
        // whether the change was made.
        if (r->exitStatus != 0) {
            error = exitText(bp.setCommand, *r);
            return false;
        }
        return true;
    }
    // A setting read from a command has no place to write to, so without a set command it cannot
    // be changed here.
    if (!isRegistry(bp)) {
        error = L"no set command is given: change this setting by hand";
        return false;
    }
    if (!checkRoot(bp.registryRoot, error)) return false;
    if (value.empty()) {
        error = L"no required value is given to write";
        return false;
    }
    // Uses the same path and key as readRegistry, so the next evaluation reads what was written
    // here.
    const int e = platform::writeString(platform::registry(), toUtf8(bp.registrySource), toUtf8(bp.registryKey), value);
    if (e != 0) {
        error = L"registry value " + quoted(bp.registrySource + L"\\" + bp.registryKey) + L" cannot be written: " +
                platform::errnoText(e);
        return false;
    }
    return true;
}

}  // namespace kto::com
