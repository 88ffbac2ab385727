/*
 * Sizes the worker pool by integer halving: 7 processors give 3.
 */
#include "chunk.h"

int chunk_worker_count(int processors) {
    if (processors <= 3)
        return 1;
    if (processors <= 31)
        return processors / 2;
    return 16;
}
