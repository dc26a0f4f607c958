// The least a command-line converter must do, as a process of its own: start, decode the PNG
// with libpng as neocast's reader does into fresh memory, then create the two output files with
// one write each. The host end-to-end benchmark runs it beside neocast, so that both pay process
// start-up and the first touch of a new image buffer.
//
//     decode_floor IN.png OUT.spr
#include <cstdint>
#include <cstdio>

#include "bench_support.h"

int main(int argc, char** argv) {
    neocast::bench::FreshImage image;
    if (const int status = neocast::bench::readFloorInput(argc, argv, "decode_floor",
                                                          "IN.png OUT.spr", 2, 1, image);
        status != 0) {
        return status;
    }
    // The sprite file holds half a byte a pixel; the decoded pixels serve as the ready buffer.
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height / 2;
    if (!neocast::bench::writeFloorFiles(argv[2], image.pixels.get(), bytes, image.pixels.get())) {
        std::fprintf(stderr, "decode_floor: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
