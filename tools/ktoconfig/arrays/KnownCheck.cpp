#include "tools/ktoconfig/arrays/KnownCheck.h"

#include <algorithm>
#include <cctype>

#include "model/KeyFingerprint.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/arrays/KnownControllers.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

bool sameMac(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lx = std::tolower(static_cast<unsigned char>(x == '-' ? ':' : x));
               const auto ly = std::tolower(static_cast<unsigned char>(y == '-' ? ':' : y));
               return lx == ly;
           });
}

std::string shown(const std::string& fingerprint) { return fingerprint.empty() ? "no key" : fingerprint; }

bool isPrimary(const IktoControllerPtr& c) {
    const auto t = std::dynamic_pointer_cast<IktoTarnelController>(c);
    return t && t->isPrimaryController();
}

}  // namespace

std::string fingerprintOf(const IktoControllerPtr& controller) {
    return controller ? kto::keyFingerprint(controller->getPublicKey()) : std::string();
}

bool isFingerprintText(const std::string& text) {
    constexpr std::string_view prefix = "SHA256:";
    if (text.size() != prefix.size() + 43 || text.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

int checkKnownControllers(const IktoArray& array, const KnownCheckOptions& options) {
    KnownControllers store(options.path.empty() ? KnownControllers::defaultPath() : options.path);
    if (auto why = store.load(true)) {
        printError("the known-controllers store " + store.path() + " cannot be used: " + safeText(*why) +
                   "; nothing was sent");
        return kExitFailed;
    }
    const std::string tag = safeText(array.getArrayId());
    const int64_t now = KnownControllers::now();
    std::vector<std::string> added;
    bool changed = false;
    for (const IktoControllerPtr& c : array.getControllers()) {
        if (!c) continue;
        const std::string serial = safeText(c->getSerialNumber());
        const std::string mac = safeText(c->getMacAddress());
        const std::string fingerprint = fingerprintOf(c);
        const bool pinned = !options.keyPins.empty() && isPrimary(c);
        if (pinned && std::find(options.keyPins.begin(), options.keyPins.end(), fingerprint) == options.keyPins.end()) {
            printError("the key of " + serial + " is " + shown(fingerprint) + ", not the " +
                       (options.keyPins.size() == 1 ? options.keyPins.front() : std::string("fingerprints")) +
                       " given with --key-fingerprint; nothing was sent");
            return kExitFailed;
        }
        if (KnownController* known = store.find(serial)) {
            if (known->keyFingerprint != fingerprint) {
                printError("the key of " + serial + " changed (known " + shown(known->keyFingerprint) + ", now " +
                           shown(fingerprint) + "); if the controller was replaced: ktoconfig known forget " + serial);
                return kExitFailed;
            }
            if (!sameMac(known->mac, mac)) {
                printError("the MAC address of " + serial + " changed (known " + known->mac + ", now " + mac +
                           "); if the controller was replaced: ktoconfig known forget " + serial);
                return kExitFailed;
            }
            // Written only when the record changes: a second command in the
            // same second leaves the file (its lock, sync and rename) alone.
            if (known->serviceTag != tag || known->lastSeen != now) changed = true;
            known->serviceTag = tag;  // moved into another array
            known->lastSeen = now;
            continue;
        }
        store.controllers().push_back({serial, tag, mac, fingerprint, now, now, std::nullopt});
        added.push_back(serial + " (" + mac + "), key " + shown(fingerprint));
        changed = true;
    }
    if (!changed) return kExitOk;
    if (auto why = store.save()) {
        printError("the known-controllers store " + store.path() + " was not written: " + safeText(*why) +
                   "; nothing was sent");
        return kExitFailed;
    }
    for (const std::string& line : added)
        printNote("First contact with " + line + ": recorded in " + store.path());
    return kExitOk;
}

}  // namespace kto::cli
