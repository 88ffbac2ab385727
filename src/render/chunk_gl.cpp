// The OpenGL side of the chunks: finished meshes into their mesh buffers and the minimap.
#include <GL/glew.h>
#include <chrono>
#include <cstdlib>

#include "core/log.h"
#include "net/map_download.h"

#include "world/chunk.h"
#include "render/texture.h"

static double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How the results of the latest rebuild reached the GPU, for its log line.
static struct {
    uint32_t rebuild;   // the rebuild described
    int frames;         // frames that uploaded some of its results
    double slowest;     // seconds: the longest upload of one frame
    double first_upload; // steady seconds
} upload_progress;

// The time from the map's last byte to every chunk on the GPU, in its three parts, and how
// the uploads were spread (at start-up the first frame, with the first upload, comes only
// after connecting).
static void log_rebuild_done(double now) {
    double meshed = (now - chunk_rebuild_started) * 1000;
    double decompressed = map_download.decompress_seconds * 1000, decoded = map_download.decode_seconds * 1000;
    log_info("all chunks on the GPU %.1f ms after the map's last byte (decompressed in %.1f ms, decoded in %.1f "
             "ms, meshed and uploaded in %.1f ms, over %i frames, at most %.1f ms of uploading in one; the first "
             "upload %.1f ms after the decode)",
             decompressed + decoded + meshed, decompressed, decoded, meshed, upload_progress.frames,
             upload_progress.slowest * 1000, (upload_progress.first_upload - chunk_rebuild_started) * 1000);
}

void chunk_upload_results() {
    // Only what is waiting now: the main thread never blocks on the channel.
    static ChunkResult taken[4096];
    const double start = steady_seconds();
    size_t waiting = channel_size(&chunk_result_channel);
    size_t count = 0;
    bool rebuilt = false, progressed = false;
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
                    progressed = true;
                    if (--chunk_rebuild_waiting == 0)
                        rebuilt = true;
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
    if (!progressed)
        return;
    const double now = steady_seconds();
    if (upload_progress.rebuild != chunk_rebuild_count)
        upload_progress = {chunk_rebuild_count, 0, 0, start};
    upload_progress.frames++;
    if (now - start > upload_progress.slowest)
        upload_progress.slowest = now - start;
    if (rebuilt)
        log_rebuild_done(now);
}
