// Feeds the input, as the text of a manifest, to the manifest reader (readManifestText), in
// memory. Whatever the text, the reader must refuse it with one line that names the manifest
// (and holds no control character, whatever the text held), or give a manifest whose names are
// C identifiers, distinct in upper case, each item at a line of the text, and whose refused
// entries are each such a line, at a line of the text. A result that breaks this aborts like a
// crash; a stack overflow in the TOML parser is a crash of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "../assets/game_map.h"
#include "../assets/manifest.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

bool isIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

void checkItem(const neocast::assets::Origin& origin, const std::string& name, int lines,
               std::set<std::string>& spellings) {
    check(isIdentifier(name), "an item name that is no C identifier");
    check(spellings.insert(neocast::assets::symbolSpelling(name)).second,
          "two items of one spelling in upper case");
    check(origin.line >= 1 && origin.line <= lines, "an item at a line the text does not have");
}

// A refusal: one line that starts with the manifest's name and holds no control character.
void checkRefusal(const std::string& error, const std::string& name) {
    check(error.rfind(name + ":", 0) == 0 || error.rfind("\"" + name + "\":", 0) == 0,
          "a refusal that does not name the manifest");
    for (const char c : error) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            std::fprintf(stderr, "message: %s\n", error.c_str());
            check(false, "a control character in a message");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    neocast::assets::Manifest manifest;
    std::string error;
    const std::string name = "game/neocast.toml";
    if (!neocast::assets::readManifestText(text, name, manifest, error)) {
        checkRefusal(error, name);
        return 0;
    }
    int lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    check(isIdentifier(manifest.target.name), "a target name that is no C identifier");
    check(manifest.target.cromPairs >= 1 && manifest.target.cromPairs <= 64, "crom_pairs");
    check(manifest.target.firstPalette >= 0 &&
              manifest.target.firstPalette <= neocast::assets::kLastPalette,
          "first_palette");
    const int last = neocast::assets::lastPalette(manifest.target);
    check(last >= manifest.target.firstPalette && last <= neocast::assets::kLastPalette,
          "max_palettes past palette 254 or below first_palette");
    std::set<std::string> spellings;
    for (const auto& sprite : manifest.sprites) {
        checkItem(sprite.origin, sprite.name, lines, spellings);
    }
    for (const auto& fix : manifest.fixes) {
        checkItem(fix.origin, fix.name, lines, spellings);
    }
    for (const auto& [line, refusal] : manifest.refused) {
        checkRefusal(refusal, name);
        check(refusal.rfind(name + ":" + std::to_string(line) + ": ", 0) == 0,
              "a refused entry at another line than its message names");
        check(line >= 1 && line <= lines, "a refused entry at a line the text does not have");
    }
    return 0;
}
