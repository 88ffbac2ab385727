// Chunks: the 32 x 32 grid of 16 x 16 column meshes, the set of chunks marked for
// rebuilding and the worker threads that mesh them.
#pragma once

// Meshing workers for n logical processors: 1 up to 3, n / 2 from 4 to 31, 16 from 32.
int chunk_worker_count(int processors);
