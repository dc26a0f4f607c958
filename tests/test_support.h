// Helpers shared by the suites that drive the plug-ins through their exports.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../host/plugin_loader.h"

namespace neocast::testing {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A scratch directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "neocast-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The names in a directory, sorted.
inline std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const fs::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string u16(const fs::path& path) {
    std::u16string out;
    if (!host::toUtf16(path.string(), out)) {
        throw std::runtime_error("path is not UTF-8");
    }
    return out;
}

inline std::string text(const PluginChar* s) {
    return s == nullptr ? "(null)" : host::toUtf8(s);
}

inline Bytes randomPixels(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& p : pixels) {
        p = static_cast<std::uint8_t>(rng());
    }
    return pixels;
}

// Loads a private copy of the library, so the test sees the state of a freshly loaded plug-in
// whatever other tests did with the same file.
class FreshPlugin {
public:
    explicit FreshPlugin(const std::string& libraryPath) {
        static int counter = 0;
        copy_ = dir_ /
                ("plugin" + std::to_string(counter++) + fs::path(libraryPath).extension().string());
        fs::copy_file(libraryPath, copy_);
        std::string error;
        plugin_ = host::Plugin::load(copy_.string(), error);
        if (!plugin_) {
            throw std::runtime_error("cannot load " + libraryPath + ": " + error);
        }
    }
    host::Plugin* operator->() const { return plugin_.get(); }
    // The private copy that is loaded.
    const fs::path& path() const { return copy_; }
    host::Plugin& operator*() const { return *plugin_; }

private:
    TempDir dir_;
    fs::path copy_;
    std::unique_ptr<host::Plugin> plugin_;
};

// Records what the plug-in reports through its progress callback.
inline std::vector<int>& progressLog() {
    static std::vector<int> log;
    return log;
}

inline void PLUGIN_CALL recordProgress(int32_t percent) {
    progressLog().push_back(percent);
}

} // namespace neocast::testing
