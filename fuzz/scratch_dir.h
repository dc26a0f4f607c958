// The fuzz targets' scratch directory: made under $TMPDIR once, removed when the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace neocast::fuzzing {

// Makes a fresh directory named after `stem` and returns its path; aborts when it cannot.
inline std::string makeScratchDir(const char* stem) {
    static std::string made;
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    made = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}

} // namespace neocast::fuzzing
