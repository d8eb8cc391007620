#pragma once
// Runs the built ktoconfig as a user would: its own process, stdin from a
// text, stdout and stderr kept apart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ForkedChild.h"

namespace kto::test {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs ktoconfig with `args`, the environment changed by `env` ("NAME=value",
// or "NAME" to remove it) and `input` on stdin.
inline Outcome ktoconfig(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& work,
              const std::string& input = "") {
    const fs::path in = work / "stdin", out = work / "stdout", err = work / "stderr";
    std::ofstream(in) << input;
    ForkedChild child([&] {
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                ::unsetenv(e.c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const int fi = ::open(in.c_str(), O_RDONLY), fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fi, 0);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        std::vector<char*> argv{const_cast<char*>(KTO_KTOCONFIG_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
    });
    const int status = child.wait();
    return {status, slurp(out), slurp(err)};
}

}  // namespace kto::test
