// Independent pieces of the asset build's work (decoding the images, digesting the tiles,
// writing out the maps) shared across the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace neocast::assets {

// Runs work(i, caller) once for each i in [0, count), on up to eight threads: the calling
// thread (`caller` true, the only one that may report progress) and helpers. `work` must not
// throw. Where no helper thread can be started, the calling thread does it all.
void parallelFor(std::size_t count, const std::function<void(std::size_t, bool)>& work);

} // namespace neocast::assets
