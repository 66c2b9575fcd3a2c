#pragma once
// Death-test pattern for the ring containers' assertion line.
#include <string>

namespace nimbulo::test {

inline std::string assertPattern(const std::string& expression, const std::string& file)
{
    std::string escaped;
    for (char c : expression) {
        if (std::string("\\()[]{}.*+?^$|").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    std::string path;
    for (char c : file) {
        if (c == '.')
            path += '\\';
        path += c;
    }
    // A compiler cache may hand the compiler include paths relative to the
    // build folder, which the source-folder prefix map then leaves alone.
    return "ASSERT: \"" + escaped + "\" in file (\\.\\./)*" + path + ", line [0-9]+";
}

} // namespace nimbulo::test
