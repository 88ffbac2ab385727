/*
 * Builds the served voxel map, applies block edits to it, encodes it for joining clients and finds
 * ground to stand on. Each edit that is broadcast raises Server::edit_serial, which makes the
 * newest encoding out of date. terrain_encoding then gives a copy of the map to a worker thread,
 * and terrain_encoded takes the result in a later call. Edits newer than the encoding a client got
 * are sent by terrain_replay, and terrain_journal_trim drops those nobody is owed any more. Apart
 * from the worker's encoding, the code counts on being called from the service thread.
 */
#include "terrain.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "world/block.h"
#include "world/mapgen.h"

// z grows downwards, so the first solid block from 0 is the highest and a smaller top means higher
// ground. An empty column counts as 63, the bottom layer.
int terrain_column_top(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < 64; z++)
        if (map_is_solid(map, x, y, z))
            return z;
    return 63;
}

void terrain_place(const VoxelMap* map, int x, int y, float out[3]) {
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)terrain_column_top(map, x, y);
}

static void encode_vxl(const VoxelMap* map, std::vector<uint8_t>* out) {
    out->clear();
    MapStream stream;
    map_stream_create(&stream, map, 65536);
    std::vector<uint8_t> piece(65536);
    // A read of 0 bytes ends the stream. The buffer is as large as the size given to
    // map_stream_create, so change both together.
    uint32_t n;
    while ((n = map_stream_read(&stream, piece.data())) > 0)
        out->insert(out->end(), piece.begin(), piece.begin() + n);
    map_stream_free(&stream);
}

static bool compress(MapEncoding* e) {
    // The CRC is of the plain VXL bytes, not of the compressed stream.
    e->crc = libdeflate_crc32(0, e->vxl.data(), e->vxl.size());
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    if (!c)
        log_alloc_failed();
    // The bound is the worst case; the stream is cut to its real length n afterwards. libdeflate
    // returns 0 when the output does not fit.
    e->stream.resize(libdeflate_zlib_compress_bound(c, e->vxl.size()));
    size_t n = libdeflate_zlib_compress(c, e->vxl.data(), e->vxl.size(), e->stream.data(), e->stream.size());
    libdeflate_free_compressor(c);
    e->stream.resize(n);
    e->stream.shrink_to_fit();
    return n > 0;
}

bool terrain_build(Server* s) {
    const ServerOptions& o = s->options;
    auto e = std::make_shared<MapEncoding>();
    if (o.vxl_path) {
        size_t size = 0;
        char* data = file_try_load(o.vxl_path, &size);
        if (!data) {
            log_error("Could not read the map file %s", o.vxl_path);
            return false;
        }
        map_create(&s->map, 512, 512, 64, (const uint8_t*)data, (uint32_t)size);
        // A loaded map is sent to clients byte for byte as in its file; only a generated one goes
        // through encode_vxl.
        e->vxl.assign((uint8_t*)data, (uint8_t*)data + size);
        free(data);
    } else {
        mapgen_generate(&s->map, 512, 512, 64, o.seed);
        encode_vxl(&s->map, &e->vxl);
    }
    if (!compress(e.get()))
        return false;
    // Edits counted so far are not replayed on top of this map, as they belong to what was served
    // before it.
    e->serial = s->edit_serial;
    s->built = e;
    s->encoded = e;
    return true;
}

// One thread per server encodes and compresses a copy of the edited map (a tenth of a
// second of work) while the service thread goes on.
struct TerrainEncoder {
    std::thread thread;
    // Guards the fields below except in_flight, which the worker does not touch.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool job = false;       // the snapshot waits to be encoded
    bool in_flight = false; // service thread: a job was given and its result not yet taken
    VoxelMap snapshot{};
    uint64_t serial = 0;
    std::shared_ptr<const MapEncoding> result;
};

static void encoder_run(TerrainEncoder* t) {
    std::unique_lock<std::mutex> lock(t->mutex);
    for (;;) {
        // The condition is tested before sleeping, so a wake sent while the worker was busy is not
        // lost. Stop is looked at first: a job not yet begun is dropped.
        t->wake.wait(lock, [t] { return t->stop || t->job; });
        if (t->stop)
            return;
        // Takes over the snapshot's storage; it is freed through this variable, and the snapshot
        // is blanked below so that terrain_free does not free it a second time.
        VoxelMap map = t->snapshot;
        auto e = std::make_shared<MapEncoding>();
        e->serial = t->serial;
        // Encoding runs unlocked, or the service thread would stall in terrain_encoded for as long
        // as it takes.
        lock.unlock();
        encode_vxl(&map, &e->vxl);
        compress(e.get());
        map_free(&map);
        lock.lock();
        t->snapshot = VoxelMap{};
        t->job = false;
        t->result = e;
    }
}

void terrain_free(Server* s) {
    TerrainEncoder* t = s->encoder;
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> guard(t->mutex);
        t->stop = true;
    }
    t->wake.notify_one();
    // Waits for an encoding under way to finish, since the worker uses t until it returns.
    t->thread.join();
    // Still holds a map if the worker was stopped before it began the job.
    map_free(&t->snapshot);
    delete t;
    s->encoder = nullptr;
}

// Returns the newest encoding if it includes all edits, else null after making sure a job is under
// way: with an encoding of serial 5 and edit_serial 7 the caller has to wait for terrain_encoded.
// The result belongs to s->encoded, which a later encoding replaces, so a client that goes on
// reading it needs an entry in encodings_in_use.
const MapEncoding* terrain_encoding(Server* s) {
    if (s->encoded->serial == s->edit_serial)
        return s->encoded.get();
    TerrainEncoder* t = s->encoder;
    if (!t) {
        t = s->encoder = new TerrainEncoder;
        t->thread = std::thread(encoder_run, t);
    }
    if (!t->in_flight) {
        VoxelMap copy;
        map_copy(&s->map, &copy); // a few milliseconds: the encoding takes a hundred
        {
            std::lock_guard<std::mutex> guard(t->mutex);
            t->snapshot = copy;
            // Copy and serial are taken with no edit between them, so the edits the copy lacks are
            // exactly those numbered above the serial.
            t->serial = s->edit_serial;
            t->job = true;
        }
        t->wake.notify_one();
        t->in_flight = true;
        // From here journal_edit keeps edits even if no client waits, because the result will lack
        // them.
        s->encoding = true;
    }
    return nullptr;
}

bool terrain_encoded(Server* s) {
    TerrainEncoder* t = s->encoder;
    if (!t || !t->in_flight)
        return false;
    std::lock_guard<std::mutex> guard(t->mutex);
    if (!t->result)
        return false;
    // A map loaded meanwhile (a rotation) has made the result stale.
    const bool fresh = t->result->serial >= s->encoded->serial;
    // A snapshot of serial 40 is dropped if a map was built at serial 52 in the meantime.
    if (fresh)
        s->encoded = std::move(t->result);
    t->result = nullptr;
    t->in_flight = false;
    s->encoding = false;
    return fresh;
}

// More edits than this owed to clients that wait for their map: those clients are let go.
static constexpr size_t TERRAIN_JOURNAL_MAX = 1 << 16;

// Sends the edits the client's map lacks, oldest first. With journal_base 10 and a map of serial
// 12, entries 0 and 1 (edits 11 and 12) are skipped and entry 2 (edit 13) is the first sent.
// Without a map the whole journal goes out.
void terrain_replay(Server* s, Client* c) {
    const uint64_t from = c->map ? c->map->serial : s->journal_base;
    for (size_t i = 0; i < s->journal.size(); i++)
        if (s->journal_base + 1 + i > from)
            client_send_raw(s, c, s->journal[i].data(), s->journal[i].size());
    // Cleared in the same call as the replay, so the next edit reaches the client by broadcast,
    // with no gap and no repeat.
    c->map_pending = false;
}

void terrain_journal_trim(Server* s) {
    if (s->journal.size() > TERRAIN_JOURNAL_MAX) {
        for (Client& c : s->clients)
            if (client_owed_edits(c) && !c.kicked) {
                enet_peer_disconnect(c.peer, 10);
                c.kicked = true;
                // No longer owed anything, so the steps below can drop what was kept for this
                // client.
                c.map_waiting = c.map_pending = false;
            }
    }
    // Finds the oldest serial still needed, starting from "nothing is". With base 10, edit_serial
    // 20, an encoding job at 15 and a pending client's map at 13, edits 11 to 13 go and edit 14
    // becomes entry 0.
    uint64_t from = s->edit_serial;
    if (s->encoding)
        from = std::min(from, s->encoder->serial);
    for (const Client& c : s->clients)
        if (client_owed_edits(c) && c.map_pending && c.map)
            from = std::min(from, c.map->serial);
    while (!s->journal.empty() && s->journal_base < from) {
        s->journal.pop_front();
        s->journal_base++;
    }
    if (s->journal.empty())
        s->journal_base = s->edit_serial;
    // Encodings only pending clients still read.
    auto& in_use = s->encodings_in_use;
    // Client::map is a plain pointer and this list keeps its target alive, so it may dangle once
    // map_pending is false. Removal moves the last entry into the gap, hence i stays to check that
    // one too.
    for (size_t i = 0; i < in_use.size();) {
        bool used = false;
        for (const Client& c : s->clients)
            used = used || (c.peer && c.map_pending && c.map == in_use[i].get());
        if (used) {
            i++;
        } else {
            in_use[i] = in_use.back();
            in_use.pop_back();
        }
    }
}

bool terrain_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 64;
}

// A client's block edit on the server's map by the rules the clients apply to the echo;
// false when it changes nothing there (not echoed then). The bottom layer stays, and a dig
// takes the block with the ones above and below it.
// Whether a live player's box takes up part of the block (map space).
static bool occupied(const Server* s, int32_t x, int32_t y, int32_t z) {
    for (const Client& c : s->clients) {
        if (!client_active(c) || !c.alive || c.team == TEAM_SPECTATOR)
            continue;
        const float dx = (float)x + 0.5f - c.pos[0], dy = (float)y + 0.5f - c.pos[1];
        // The box reaches from a little above the eye down to the feet, 2.25 below it.
        if (std::fabs(dx) < 0.95f && std::fabs(dy) < 0.95f && (float)z + 1 > c.pos[2] - 0.5f &&
            (float)z < c.pos[2] + 2.25f)
            return true;
    }
    return false;
}

bool terrain_block_action(Server* s, const Client* c, const PacketBlockAction& ba) {
    const int32_t x = ba.x, y = ba.y, z = ba.z;
    if (!terrain_in_map(x, y, z))
        return false;
    if (ba.action == 0 && occupied(s, x, y, z))
        return false;
    // Other threads may ask for the map through the record functions, so it changes under the
    // lock.
    std::lock_guard<std::mutex> guard(s->mutex);
    VoxelMap* map = &s->map;
    switch (ba.action) {
    case 0:
        if (map_is_solid(map, x, y, z))
            return false;
        // Colours are packed with red highest: 255, 128, 0 becomes 0xFF8000.
        map_set(map, x, y, z, (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2]);
        return true;
    case 1:
        if (z >= 63 || !map_is_solid(map, x, y, z))
            return false;
        map_remove(map, x, y, z);
        return true;
    case 2:
        // Only the middle block has to be solid. A dig at 60 takes 61, 60 and 59; one at 61 takes
        // 61 and 60 and leaves 62; one at 0 has nothing above it.
        if (z >= 62 || !map_is_solid(map, x, y, z))
            return false;
        if (z < 61)
            map_remove(map, x, y, z + 1);
        map_remove(map, x, y, z);
        if (z >= 1)
            map_remove(map, x, y, z - 1);
        return true;
    default:
        return false; // blasts are the server's own
    }
}

// Returns how many blocks were really placed, which is what the player pays for. Cells outside the
// map or already solid are skipped, the latter keeping their colour: a line of 5 with 2 solid
// cells places 3.
int terrain_block_line(Server* s, const Client* c, const PacketBlockLine& bl) {
    BlockPos cells[BLOCK_LINE_MAX];
    int n = block_line(BlockPos{bl.start[0], bl.start[1], bl.start[2]}, BlockPos{bl.end[0], bl.end[1], bl.end[2]},
                       cells);
    const uint32_t color = (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2];
    std::lock_guard<std::mutex> guard(s->mutex);
    int placed = 0;
    for (int i = 0; i < n; i++)
        if (terrain_in_map(cells[i].x, cells[i].y, cells[i].z) &&
            !map_is_solid(&s->map, cells[i].x, cells[i].y, cells[i].z)) {
            map_set(&s->map, cells[i].x, cells[i].y, cells[i].z, color);
            placed++;
        }
    return placed;
}

// Land the players stand on dry: the water is the bottom layer.
static constexpr int TERRAIN_DRY_TOP = 62;

static bool dry_flat(const VoxelMap* map, int x, int y) {
    // The neighbours are read too, so the outermost columns are left out.
    if (x < 1 || x > 510 || y < 1 || y > 510)
        return false;
    int top = terrain_column_top(map, x, y);
    if (top > TERRAIN_DRY_TOP)
        return false;
    // A neighbour higher than this top would hold the player's box.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (terrain_column_top(map, x + dx, y + dy) < top)
                return false;
    return true;
}

bool terrain_find_dry(const VoxelMap* map, int x, int y, int radius, int x_min, int x_max, int out[2]) {
    // Tops lie within 0 to 63, so a rise of 64 from 0 turns no column down for its height.
    return terrain_find_dry_near(map, x, y, radius, x_min, x_max, 0, 64, out);
}

// Takes only columns whose top is within rise of the given top, with x_min and x_max included.
// Distance is by square rings, and within a ring the lowest y, then the lowest x wins, so the
// corner (-1, -1) comes before the direct neighbour (0, -1). When nothing fits, out is left as it
// was.
bool terrain_find_dry_near(const VoxelMap* map, int x, int y, int radius, int x_min, int x_max, int top, int rise,
                           int out[2]) {
    // Rings outwards, so the nearest dry column wins.
    for (int r = 0; r <= radius; r++) {
        for (int dy = -r; dy <= r; dy++) {
            for (int dx = -r; dx <= r; dx++) {
                // Inner cells were tried in smaller rings.
                if (std::abs(dx) != r && std::abs(dy) != r)
                    continue;
                int cx = x + dx, cy = y + dy;
                if (cx < x_min || cx > x_max || !dry_flat(map, cx, cy) ||
                    std::abs(terrain_column_top(map, cx, cy) - top) > rise)
                    continue;
                out[0] = cx;
                out[1] = cy;
                return true;
            }
        }
    }
    return false;
}

// Searches down from the position to the first solid block, which may be the one it is in, and
// ends at 63 at the latest. Positions outside are moved to the edge: x 600.2 gives column 511 and
// the result 511.5.
void terrain_ground_below(const VoxelMap* map, const float pos[3], float out[3]) {
    int x = (int)std::floor(pos[0]), y = (int)std::floor(pos[1]);
    x = x < 0 ? 0 : x > 511 ? 511 : x;
    y = y < 0 ? 0 : y > 511 ? 511 : y;
    // Converting an infinite or NaN float to int is undefined, so such a height starts from the
    // top.
    int z = std::isfinite(pos[2]) ? (int)std::floor(pos[2]) : 0;
    z = z < 0 ? 0 : z > 63 ? 63 : z;
    while (z < 63 && !map_is_solid(map, x, y, z))
        z++;
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)z;
}

void terrain_edit(Server* s, Client* c, const PacketBlockAction& action) {
    PacketBlockAction ba = action;
    if (!terrain_block_action(s, c, ba))
        return;
    {
        // Locked only now because terrain_block_action takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> guard(s->mutex);
        if (ba.action == 0 && c->blocks > 0)
            c->blocks--;
        // A spade that breaks a block gains it.
        else if (ba.action == 1 && c->tool == TOOL_SPADE && c->blocks < 50)
            c->blocks++;
    }
    // The sender's slot decides the id, whatever the message claimed.
    ba.player_id = c->info.player_id;
    uint8_t buffer[32];
    // The broadcast also counts the edit, so no map copy may be taken between the change above and
    // this call; its serial would not match its blocks.
    clients_broadcast(s, PACKET_BLOCK_ACTION, buffer, write_PacketBlockAction(&ba, buffer, sizeof(buffer)));
    // One call is enough even for a dig, whose blocks share a column.
    terrain_changed(s, ba.x, ba.y);
}

void terrain_edit_line(Server* s, Client* c, const PacketBlockLine& line) {
    PacketBlockLine bl = line;
    BlockPos cells[BLOCK_LINE_MAX];
    int n = block_line(BlockPos{bl.start[0], bl.start[1], bl.start[2]}, BlockPos{bl.end[0], bl.end[1], bl.end[2]},
                       cells);
    // Nobody is walled in: a line through a player is not built at all.
    for (int i = 0; i < n; i++)
        if (occupied(s, cells[i].x, cells[i].y, cells[i].z))
            return;
    int placed = terrain_block_line(s, c, bl);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        // Stops at zero instead of wrapping: 10 blocks less 4 placed leaves 6, 3 less 5 leaves 0.
        c->blocks = (uint8_t)(c->blocks > placed ? c->blocks - placed : 0);
    }
    bl.player_id = c->info.player_id;
    uint8_t buffer[32];
    // Clients get the two ends, not the cells, and this goes out even if nothing was placed.
    clients_broadcast(s, PACKET_BLOCK_LINE, buffer, write_PacketBlockLine(&bl, buffer, sizeof(buffer)));
    // Reports the columns of skipped cells as well, and a column once for each of its cells.
    for (int i = 0; i < n; i++)
        terrain_changed(s, cells[i].x, cells[i].y);
}

void terrain_changed(Server* s, int32_t x, int32_t y) {
    // Null until the bots install their hook.
    if (s->changed_columns)
        s->changed_columns(s, x, y);
}
