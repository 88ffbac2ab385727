// The OpenGL side of the chunks: finished meshes into their mesh buffers and the minimap.
#include <GL/glew.h>
#include <cstdlib>

#include "world/chunk.h"
#include "render/texture.h"

void chunk_upload_results() {
    // Only what is waiting now: the main thread never blocks on the channel.
    static ChunkResult taken[4096];
    size_t waiting = channel_size(&chunk_result_channel);
    size_t count = 0;
    while (count < waiting) {
        size_t n = 0;
        for (; n < sizeof(taken) / sizeof(taken[0]) && count < waiting; n++, count++) {
            channel_take(&chunk_result_channel, &taken[n]);
            taken[n].chunk->updated = 0;
        }
        // Newest first: a chunk with several results in the batch gets only the newest.
        for (size_t i = n; i-- > 0;) {
            ChunkResult& r = taken[i];
            Chunk* chunk = r.chunk;
            if (!chunk->updated) {
                chunk->updated = 1;
                if (!chunk->created) {
                    mesh_buffer_create(&chunk->mesh, false, true);
                    chunk->created = 1;
                }
                chunk->top_height = r.top_height;
                chunk->groups = r.groups;
                mesh_buffer_upload_tesselator(&chunk->mesh, &r.tesselator);
                glBindTexture(GL_TEXTURE_2D, minimap_texture.id);
                glTexSubImage2D(GL_TEXTURE_2D, 0, chunk->chunk_x * CHUNK_SIZE, chunk->chunk_y * CHUNK_SIZE, CHUNK_SIZE,
                                CHUNK_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, r.minimap_tile);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            tesselator_free(&r.tesselator);
            free(r.minimap_tile);
        }
    }
}
