// ktoconfig configure: bring a factory-fresh array into service with the
// settings of a file and the administrator password.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <memory>
#include <string>

#include "discovery/KTOConfigMgr.h"
#include "errors/ConfigErrors.h"
#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/arrays/ConfigureGuard.h"
#include "tools/ktoconfig/process/CryptoWarmUp.h"
#include "tools/ktoconfig/arrays/KnownCheck.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/arrays/PortalRecord.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/Events.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/input/PasswordInput.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/input/SettingsCheck.h"
#include "tools/ktoconfig/arrays/StatusReport.h"
#include "tools/ktoconfig/process/Interrupt.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {
namespace {

struct ConfigureOptions {
    std::string array;
    std::string settings;
    std::string passwordFile;
    LookupOptions lookup;
    bool watch = false;
    WatchTiming timing;
    StatusRule rule;
    SecretArgument passwordArgument{"the password", "--password-file"};
    bool json = false;
    bool jsonLines = false;
    bool force = false;  // send even while the array is being configured
    bool check = false;  // every rule, nothing sent
};

// The result document of --json: the verdict, then the watched status.
nlohmann::json resultJson(const std::string& id, const ApiResult& result) {
    nlohmann::json j = {{"serviceTag", id}, {"accepted", result.resultCode == 0}};
    if (result.resultCode == 0) j["message"] = safeText(result.resultMsg);
    return j;
}

// The library's own rules for what the file asked, before anything is
// sent: the pair's, then each controller's whole set (its DNS rule too).
int32_t libraryValidation(IktoArray& array, std::wstring& message) {
    // The first non-zero code ends the search, and `message` then holds the text belonging to it.
    // An array or controller of another dynamic type is passed over, so an array with no object of
    // these types gives 0.
    if (auto* tarnel = dynamic_cast<CKTOTarnelArray*>(&array))
        if (int32_t code = tarnel->Validate(message); code != 0) return code;
    for (const IktoControllerPtr& c : array.getControllers())
        if (auto* t = dynamic_cast<CKTOTarnelController*>(c.get()))
            if (int32_t code = t->Validate(message); code != 0) return code;
    return 0;
}

// The library's rules as faults by field: each controller's own (at its
// place in the file), then the pair's.
std::vector<SettingsFault> libraryFaults(IktoArray& array, const ArraySettings& settings) {
    std::vector<SettingsFault> out;
    const IktoControllerList controllers = array.getControllers();
    for (size_t i = 0; i < controllers.size(); ++i) {
        auto* t = dynamic_cast<CKTOTarnelController*>(controllers[i].get());
        if (!t) continue;
        // A fault must name the entry of the settings file, whose order may differ from the
        // array's. If the array lists serial B first and the file lists A, then B, the fault of
        // controller 0 gets index 1. Without a matching serial the controller's own position
        // stands.
        size_t index = i;
        for (size_t k = 0; k < settings.controllers.size(); ++k)
            if (settings.controllers[k].serial && *settings.controllers[k].serial == safeText(t->getSerialNumber()))
                index = k;
        std::wstring message;
        // `message` is fresh for each controller, so the text of one failed rule can't carry over
        // into the next fault. Unlike libraryValidation, the loop goes on after a fault and
        // collects one for each failing controller.
        if (int32_t code = t->Validate(message); code != 0)
            out.push_back({fieldOfCode(code, index), code, safeText(message)});
    }
    if (auto* tarnel = dynamic_cast<CKTOTarnelArray*>(&array)) {
        std::wstring message;
        const int32_t code = tarnel->Validate(message);
        // Both ends of the code range count as pair rules. Such a fault concerns two controllers
        // but needs one place to point at, and index 1, the second entry, is used for it.
        if (code >= KTO_ERR_MGMT_MISMATCH && code <= KTO_ERR_GATEWAY_MISMATCH)
            out.push_back({fieldOfCode(code, 1), code, safeText(message)});
    }
    return out;
}

// configure --check: the exit status the real run would end with on the
// first of the faults it meets (file first, then the array's state, then
// the rules on the array): 0 clean.
int runCheck(const ConfigureOptions& o) {
    std::string text;
    {
        std::ifstream in(o.settings, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        if (!in || nlohmann::json::parse(all.str(), nullptr, false).is_discarded()) {
            printError(o.settings + ": cannot be read as JSON");
            return kExitUsage;
        }
        text = all.str();
    }
    std::vector<SettingsFault> faults;
    std::vector<std::string> fileFaults;
    std::optional<ArraySettings> settings = parseSettingsAll(text, fileFaults);
    for (const std::string& f : fileFaults) faults.push_back(faultOf(SettingsError(f)));
    std::string id = o.array;
    bool stateFault = false;  // the array's, not the file's
    if (settings) {
        for (SettingsFault& f : pairFaults(*settings)) faults.push_back(std::move(f));
        // The rest needs the array: its controllers, its state.
        const ArrayLookup found = findArray(o.array, o.lookup);
        if (!found.array) return found.exitStatus;
        IktoArray& array = *found.array;
        id = safeText(array.getArrayId());
        if (!found.whole) faults.push_back({"array", 0, found.notWhole});
        if (array.getArrayState() == CKTOTarnelArray::kStateAllInitialized)
            faults.push_back({"array", 0, id + " is already initialized"});
        else if (std::string partly = partlyInitializedText(array); !partly.empty())
            faults.push_back({"array", 0, partly});
        else if (std::string busy = beingConfigured(array, o.rule); !busy.empty())
            faults.push_back({"array", 0, busy});
        stateFault = !faults.empty() && faults.back().field == "array";
        try {
            applySettings(*settings, array);
            for (SettingsFault& f : libraryFaults(array, *settings)) {
                // A pair rule the file's own check named already.
                const bool known = std::any_of(faults.begin(), faults.end(),
                                               [&](const SettingsFault& k) { return k.code != 0 && k.code == f.code; });
                if (!known) faults.push_back(std::move(f));
            }
        } catch (const SettingsError& e) {
            faults.push_back(faultOf(e));
        }
    }
    if (o.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const SettingsFault& f : faults)
            list.push_back({{"field", f.field}, {"code", f.code}, {"hex", hexCode(f.code)}, {"message", f.message}});
        printDocument({{"serviceTag", id},
                       {"valid", faults.empty()},
                       {"faults", list},
                       {"wouldSend", settings ? wouldSendJson(*settings) : nlohmann::json(nullptr)}});
    }
    for (const SettingsFault& f : faults) printError(o.settings + ": " + f.line());
    if (!faults.empty()) return stateFault && fileFaults.empty() ? kExitFailed : kExitUsage;
    if (!o.json) std::cout << "Array " << id << ": " << o.settings << " passes every check; nothing was sent\n";
    return kExitOk;
}

int runConfigure(const ConfigureOptions& o) {
    if (o.passwordArgument.refused()) return kExitUsage;
    if (o.check) return runCheck(o);
    ArraySettings settings;
    try {
        settings = loadSettingsFile(o.settings);
    } catch (const SettingsError& e) {
        printError(e.what());
        return kExitUsage;
    }

    // Asked before the network wait, so nobody waits for a prompt.
    Password password;
    try {
        PasswordRequest request;
        if (!o.passwordFile.empty()) request.file = o.passwordFile;
        password = readPassword(request);
    } catch (const PasswordError& e) {
        printError(e.what());
        return kExitUsage;
    }

    const CryptoWarmUp crypto;  // while the lookups run
    LookupOptions lookup = o.lookup;
    lookup.wholeOnly = true;
    const ArrayLookup found = findArray(o.array, lookup);
    if (!found.array) return found.exitStatus;
    IktoArray& array = *found.array;
    const std::string id = safeText(array.getArrayId());
    const IktoControllerPtr primary = primaryOf(array);
    if (array.getArrayState() == CKTOTarnelArray::kStateAllInitialized) {
        printError("array " + id + " is already initialized");
        return kExitFailed;
    }
    if (const std::string partly = partlyInitializedText(array); !partly.empty()) {
        printError(partly);
        return kExitFailed;
    }
    // A second setup sent into a running one (after a Ctrl-C, say) is never
    // what was meant.
    if (!o.force) {
        if (const std::string busy = beingConfigured(array, o.rule); !busy.empty()) {
            printError(busy);
            return kExitFailed;
        }
    }

    try {
        applySettings(settings, array);
    } catch (const SettingsError& e) {
        printError(o.settings + ": " + e.what());
        return kExitUsage;
    }
    {
        std::wstring wide = platform::fromUtf8(password.secret.utf8());
        for (const IktoControllerPtr& c : array.getControllers())
            if (auto t = std::dynamic_pointer_cast<IktoTarnelController>(c)) t->setPassword(wide);
        wipeText(wide);
        password.secret.wipe();
    }

    std::wstring message;
    if (int32_t code = libraryValidation(array, message); code != 0) {
        printLibraryError(code, message);
        return kExitUsage;
    }

    // What is sent, as the controller objects hold it before the array's
    // own initialize rearranges them for the request.
    const std::vector<connect::ControllerPortals> sent = connect::portalsHeld(array, "configure");
    ApiResult result;
    {
        InterruptNote note("interrupted; the configuration may have reached " + id +
                           "; see: ktoconfig status --array " + id);
        // The library waits the whole limit for a status 0: a controller
        // that answers another status may still accept a moment later.
        Countdown countdown("Configuring array " + id, o.lookup.timeout, "for the controller to accept");
        // Just found: the array's own rediscovery need not wait for more.
        // A refusal is said when it comes, not when the wait ends.
        bool answered = false;
        const auto onStatus = [&](int32_t status) {
            if (status == 0 || answered) return;
            answered = true;
            if (o.jsonLines) {
                countdown.said();
                printEventLine(answeredEvent(id, status, o.lookup.timeout));
                return;
            }
            countdown.tell("Configuring array " + id + ": controller answered status " + std::to_string(status) +
                           "; waiting up to " + std::to_string(o.lookup.timeout) + " s for it to accept\u2026");
        };
        auto* tarnel = dynamic_cast<CKTOTarnelArray*>(&array);
        result = tarnel ? tarnel->initializeKnown(onStatus) : array.initialize();
    }
    // The key the password went to, as the controller handed it over.
    const std::string fingerprint = fingerprintOf(primary);
    if (result.resultCode == 0) {
        if (auto why = connect::rememberPortals(sent, o.lookup.known.path))
            printWarning("the addresses sent were not recorded: " + safeText(*why));
    }
    if (result.resultCode != 0) {
        // Codes below the library's table are the controller's own verdict
        // (a status byte, the last it answered) or -1 for no answer; the
        // library's text then only says how the wait ended.
        const std::string text = libraryReason(safeText(result.resultMsg), result.resultCode);
        std::string why;
        if (result.resultCode > 0 && result.resultCode <= 255)
            why = "the controller did not accept the configuration (last status " +
                  std::to_string(result.resultCode) + ")";
        else if (result.resultCode == -1)
            why = whatAndWhy("the controller did not answer the configuration request", text);
        else
            why = text.empty() ? safeText(configErrorText(result.resultCode)) : text;
        if (o.json) {
            nlohmann::json j = resultJson(id, result);
            j["keyFingerprint"] = fingerprint;
            j["error"] = errorObject(result.resultCode, why);
            printDocument(j);
        }
        if (result.resultCode >= -1 && result.resultCode <= 255)
            printError("array " + id + ": " + why);
        else
            printLibraryError(result.resultCode, result.resultMsg, "array " + id);
        return exitCodeFor(result.resultCode);
    }
    InterruptNote following(followAgainText(id));
    if (o.json) {
        nlohmann::json j = resultJson(id, result);
        j["keyFingerprint"] = fingerprint;
        int status = kExitOk;
        if (o.watch) {
            nlohmann::json watched;
            status = watchArray(array, o.timing.options(o.rule), WatchOutput::Json, &watched);
            if (!watched.is_null()) j["status"] = std::move(watched);
        }
        printDocument(j);
        return status;
    }
    if (o.jsonLines) {
        printEventLine(sentEvent(id));
        return watchArray(array, o.timing.options(o.rule), WatchOutput::Lines);
    }
    std::cout << "Array " << id << ": the controller accepted the configuration";
    if (!result.resultMsg.empty()) std::cout << " (" << safeText(result.resultMsg) << ")";
    std::cout << "\nThe password was encrypted to the key " << (fingerprint.empty() ? "-" : fingerprint) << " of "
              << (primary ? safeText(primary->getSerialNumber()) : id) << ".\n";
    if (!o.watch) {
        std::cout << "Follow it with: ktoconfig status --array " << id << " --watch\n";
        return kExitOk;
    }
    return watchArray(array, o.timing.options(o.rule), WatchOutput::Text);
}

}  // namespace

void addConfigureCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<ConfigureOptions>();
    CLI::App* sub = app.add_subcommand("configure", "Configure a factory-fresh array from a settings file");
    addArrayOption(*sub, o->array);
    sub->add_option("--settings", o->settings, "Settings file (JSON); examples in /usr/share/ktoconfig4/examples")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_option("--password-file", o->passwordFile,
                    "File whose first line is the administrator password (else the terminal asks, or stdin)");
    addRefusedSecretOption(*sub, "--password", o->passwordArgument);
    addLookupOptions(*sub, o->lookup);
    sub->add_option("--key-fingerprint", o->lookup.known.keyPins,
                    "The primary controller's key fingerprint (SHA256:...) as its console shows it: "
                    "a controller met for the first time must have it")
        ->check([](const std::string& v) {
            return isFingerprintText(v) ? std::string()
                                        : "\"" + safeText(v) + "\" is no key fingerprint (SHA256: and 43 base64 characters)";
        });
    sub->add_flag("--check", o->check,
                  "Check the settings against every rule configure applies and send nothing (no password needed)");
    sub->add_flag("--force", o->force, "Send even while the array reports a configuration under way");
    sub->add_flag("--watch", o->watch, "Then follow the configuration until it is done or has failed");
    addWatchTimingOptions(*sub, o->timing, "Seconds between status polls with --watch");
    addStatusRuleOptions(*sub, o->rule);
    addJsonOptions(*sub, o->json, o->jsonLines, "Print the result (and with --watch the last status) as JSON",
                   "With --watch: one JSON event a line (sent, step, done, failed)", "--watch");
    sub->callback([o, &exitStatus] { exitStatus = runConfigure(*o); });
}

}  // namespace kto::cli
