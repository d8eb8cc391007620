// The shared library's dynamic symbol table holds exactly the promised
// exports: every name listed in exports/*.txt, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Compares two sets of symbol names: those listed in text files and those that nm reads from the
// built library. The names must be spelled as nm prints them after demangling, since they are
// compared as plain text. A difference in either direction fails the test.
std::set<std::string> promised() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(KTO_EXPORT_LISTS)) {
        // Other files in the directory are passed over.
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            // The set spans all the lists, so a name repeated in a different file is reported too.
            EXPECT_TRUE(names.insert(line).second) << "listed twice: " << line;
        }
    }
    return names;
}

// Defined dynamic symbols, C++ names demangled (constructor variants fold).
std::set<std::string> exported() {
    std::set<std::string> names;
    // Here -D reads the dynamic table, --defined-only leaves out imported symbols and -C
    // demangles. The quotes keep a path with spaces in one piece.
    const std::string cmd = std::string("nm -D --defined-only -C '") + KTO_LIBRARY_FILE + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return names;
    }
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::istringstream fields(line);
        std::string addr, type;
        fields >> addr >> type;
        std::string name;
        // A demangled name can contain spaces, as in "f(int, char)", so the rest of the line is
        // taken instead of one more field.
        std::getline(fields >> std::ws, name);
        if (!name.empty()) names.insert(name);
    }
    // A non-zero status means that nm failed and the set may be incomplete.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return names;
}

TEST(BoundaryExportList, LibraryExportsExactlyThePromisedSymbols) {
    const std::set<std::string> want = promised();
    const std::set<std::string> have = exported();
    // Stops here when nothing was read; otherwise every promised name would be listed as missing.
    ASSERT_FALSE(have.empty());
    std::ostringstream missing, extra;
    for (const auto& n : want)
        if (!have.count(n)) missing << "  " << n << "\n";
    for (const auto& n : have)
        if (!want.count(n)) extra << "  " << n << "\n";
    EXPECT_TRUE(missing.str().empty()) << "promised but not exported:\n" << missing.str();
    EXPECT_TRUE(extra.str().empty()) << "exported but not promised:\n" << extra.str();
}

}  // namespace
