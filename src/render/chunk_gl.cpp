// The OpenGL side of the chunks: finished meshes into their mesh buffers and the minimap.
#include <GL/glew.h>
#include <chrono>
#include <cstdlib>

#include "core/log.h"
#include "net/map_download.h"

#include "world/chunk.h"
#include "render/texture.h"

// The time from the map's last byte to every chunk on the GPU, in its three parts.
static void log_rebuild_done() {
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    double meshed = (now - chunk_rebuild_started) * 1000;
    double decompressed = map_download.decompress_seconds * 1000, decoded = map_download.decode_seconds * 1000;
    log_info("all chunks on the GPU %.1f ms after the map's last byte (decompressed in %.1f ms, decoded in %.1f "
             "ms, meshed and uploaded in %.1f ms)",
             decompressed + decoded + meshed, decompressed, decoded, meshed);
}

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
                if (r.rebuild == chunk_rebuild_count && chunk->rebuild != r.rebuild) {
                    chunk->rebuild = r.rebuild;
                    if (--chunk_rebuild_waiting == 0)
                        log_rebuild_done();
                }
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
