// The floor of the asset build, as a process of its own: decode every PNG named with neocast's
// own reader, and nothing else.
//
//     decode_pngs FILE.png...
#include <cstdio>
#include <string>

#include "../host/png_io.h"

int main(int argc, char** argv) {
    std::size_t pixels = 0;
    for (int i = 1; i < argc; ++i) {
        neocast::host::IndexedImage image;
        std::string error;
        if (!neocast::host::loadPng(argv[i], image, error)) {
            std::fprintf(stderr, "decode_pngs: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        pixels += image.pixels.size();
    }
    return pixels > 0 ? 0 : 1;
}
