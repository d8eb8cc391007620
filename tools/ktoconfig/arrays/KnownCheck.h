#pragma once
// Every array command meets the array's controllers against the
// known-controllers store before it sends anything: a controller met for
// the first time is recorded and said so, with its key's fingerprint; one
// whose serial is known with another key or MAC address makes the command
// refuse.
#include <string>
#include <vector>

#include "model/IktoArray.h"
#include "model/IktoController.h"

namespace kto::cli {

struct KnownCheckOptions {
    std::string path;                       // empty: KnownControllers::defaultPath()
    // Fingerprints the administrator read off the controller's console: a
    // primary controller met for the first time must have one of them.
    std::vector<std::string> keyPins;
};

// The key fingerprint of the controller ("" when it sent no readable key).
std::string fingerprintOf(const IktoControllerPtr& controller);

// 0, or the exit status with the reason printed (nothing may be sent).
int checkKnownControllers(const IktoArray& array, const KnownCheckOptions& options);

// "SHA256:" and 43 characters of unpadded base64.
bool isFingerprintText(const std::string& text);

}  // namespace kto::cli
