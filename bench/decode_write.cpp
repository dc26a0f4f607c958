// What `neocast sprite` must do at the least with the same decoder and the real plug-in, as a
// process of its own: start, decode the PNG with libpng as neocast's reader does into fresh
// memory, load planecast the way neocast loads it and have its writeNextImage write the sprite
// and palette files. The host end-to-end benchmark alternates it with neocast on the same input
// and the same output names, so the ratio between the two is neocast's own cost: its options,
// checks, staging and commit.
//
//     decode_write PLANECAST IN.png OUT.spr
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../host/plugin_loader.h"
#include "bench_support.h"

namespace {

void PLUGIN_CALL noProgress(std::int32_t /*percent*/) {}

} // namespace

int main(int argc, char** argv) {
    neocast::bench::FreshImage image;
    if (const int status = neocast::bench::readFloorInput(argc, argv, "decode_write",
                                                          "PLANECAST IN.png OUT.spr", 3, 2, image);
        status != 0) {
        return status;
    }
    std::string error;
    const auto plugin = neocast::host::Plugin::load(argv[1], error);
    if (!plugin) {
        std::fprintf(stderr, "decode_write: %s\n", error.c_str());
        return 1;
    }
    // planecast then creates both files anew, as it does with the fresh temporaries that
    // neocast hands it, rather than truncating the last run's.
    const std::filesystem::path out = argv[3];
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(std::filesystem::path(out).replace_extension(".pal"), ec);
    std::u16string name;
    neocast::host::toUtf16(out.string(), name);
    plugin->setProgressCallback(noProgress);
    plugin->setFilename(name.c_str());
    const bool ok = plugin->beginWrite(static_cast<std::int32_t>(image.width),
                                       static_cast<std::int32_t>(image.height), 0, 0, 0) != 0 &&
                    plugin->writeNextImage(image.pixels.get(), image.palette, 0, 0, 0, 0) != 0;
    plugin->finishProcessing();
    if (!ok) {
        std::fprintf(stderr, "decode_write: planecast could not write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
