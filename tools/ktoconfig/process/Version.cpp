#include "tools/ktoconfig/process/Version.h"
#include "tools/ktoconfig/output/Json.h"

#include <openssl/crypto.h>
#include <pcap/pcap.h>

#include <iostream>
#include <memory>

namespace kto::cli {

nlohmann::json versionJson() {
    // The layers are linked into the program: the library is this build's.
    return {{"program", "ktoconfig"},
            {"version", KTO_VERSION},
            {"library", KTO_VERSION},
            {"libpcap", pcap_lib_version()},
            {"openssl", OpenSSL_version(OPENSSL_VERSION)}};
}

std::string versionText() {
    const nlohmann::json v = versionJson();
    return "ktoconfig " + v["version"].get<std::string>() + "\nlibrary KTOConfig4 " +
           v["library"].get<std::string>() + "\n" + v["libpcap"].get<std::string>() + "\n" +
           v["openssl"].get<std::string>() + "\n";
}

void addVersionOption(CLI::App& app) {
    auto json = std::make_shared<bool>(false);
    // Defined first: flag callbacks run in the order the flags were added.
    CLI::Option* jsonFlag = app.add_flag("--json", *json, "With --version: print it as JSON (before a command, the command's own --json)");
    CLI::Option* versionFlag = app.add_flag_callback(
        "--version",
        [json] {
            if (*json) printDocument(versionJson());
            else std::cout << versionText();
            throw CLI::Success();
        },
        "Print the program's, library's, libpcap's and OpenSSL's versions and exit");
    // A command's own --json comes after the command; before it, it would
    // be silently lost.
    jsonFlag->needs(versionFlag);
}

}  // namespace kto::cli
