#pragma once
// The host adapters discovery can search, and the check of the ones a user
// names, made before any wait.
#include <string>
#include <vector>

namespace kto::cli {

// The names of the adapters discovery would probe (Ethernet adapters the
// capture library knows), in its order.
std::vector<std::string> discoveryAdapters();

// "" when every asked adapter is among `known`, else the message for the
// first one that is not: "adapter eth9 does not exist (adapters: kto0, kto1)".
std::string unknownAdapter(const std::vector<std::string>& asked, const std::vector<std::string>& known);

// "kto0, kto1", or "none" for an empty list.
std::string adapterList(const std::vector<std::string>& names);

}  // namespace kto::cli
