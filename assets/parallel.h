// Independent pieces of the asset build's work (decoding the images, digesting the tiles,
// writing out the maps) shared across the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace neocast::assets {

// Runs work(i, caller) once for each i in [0, count), on up to eight threads: the calling
// thread (`caller` true, the only one that may report progress) and helpers. Where no helper
// thread can be started, the calling thread does it all. When `work` throws, no further pieces
// are started, and once every thread has stopped the exception of the lowest index that threw is
// rethrown here: the same one however many threads there were.
void parallelFor(std::size_t count, const std::function<void(std::size_t, bool)>& work);

// The same for work too small to hand out one piece at a time (a tile's): the pieces go to the
// threads in runs of `run`.
template <typename Work>
void parallelForRuns(std::size_t count, std::size_t run, const Work& work) {
    parallelFor((count + run - 1) / run, [&](std::size_t r, bool) {
        const std::size_t end = count < (r + 1) * run ? count : (r + 1) * run;
        for (std::size_t i = r * run; i < end; ++i) {
            work(i);
        }
    });
}

} // namespace neocast::assets
