// The floor of the asset build, as a process of its own: decode every PNG named with neocast's
// own reader, the way the build reads art (indexed PNGs as indices, every other kind as RGBA),
// and nothing else.
//
//     decode_pngs FILE.png...
#include <cstdio>
#include <string>

#include "../host/png_io.h"

int main(int argc, char** argv) {
    std::size_t pixels = 0;
    for (int i = 1; i < argc; ++i) {
        neocast::host::ArtImage art;
        std::string error;
        if (!neocast::host::loadArt(argv[i], art, error)) {
            std::fprintf(stderr, "decode_pngs: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        pixels += static_cast<std::size_t>(art.width) * static_cast<std::size_t>(art.height);
    }
    return pixels > 0 ? 0 : 1;
}
