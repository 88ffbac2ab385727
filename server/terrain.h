// The served map: built or loaded at creation, edited by the clients' block actions; the
// column lookups the match and the bots place things by.
#pragma once

#include "server_local.h"

bool terrain_build(Server* s);
// Stops the encoding thread.
void terrain_free(Server* s);
// The encoding of the map as it is now, or null while the edited map is being encoded off
// the service thread (then started if it was not): a joining client gets the map the
// others play on, and nobody's world updates wait for the compression.
const MapEncoding* terrain_encoding(Server* s);
// True once when an encoding has finished; it is then Server::encoded.
bool terrain_encoded(Server* s);
// The edits made since the client's map was encoded, sent after the map; the client gets
// edits directly from then.
void terrain_replay(Server* s, Client* c);
// Forgets the journal's edits no waiting client is owed.
void terrain_journal_trim(Server* s);
bool terrain_in_map(int32_t x, int32_t y, int32_t z);
// Top solid block of a column (map z), 63 when the column is empty.
int terrain_column_top(const VoxelMap* map, int x, int y);
// The centre of a column at its top block (map space).
void terrain_place(const VoxelMap* map, int x, int y, float out[3]);
// A column whose top is dry land (above the water) with no higher neighbour, searched
// outwards from (x, y) within radius and the x range [x_min, x_max]. False if none.
bool terrain_find_dry(const VoxelMap* map, int x, int y, int radius, int x_min, int x_max, int out[2]);
// The same among the columns whose top lies within rise blocks of top (map z): ground a
// walker at that height reaches, not the roof of a tower beside it.
bool terrain_find_dry_near(const VoxelMap* map, int x, int y, int radius, int x_min, int x_max, int top, int rise,
                           int out[2]);
bool terrain_block_action(Server* s, const Client* c, const PacketBlockAction& ba);
// Blocks placed.
int terrain_block_line(Server* s, const Client* c, const PacketBlockLine& bl);
// A player's edit applied, counted against its blocks and sent to everyone.
void terrain_edit(Server* s, Client* c, const PacketBlockAction& ba);
void terrain_edit_line(Server* s, Client* c, const PacketBlockLine& bl);
// Blocks of the column changed (the bots' walking grid follows).
void terrain_changed(Server* s, int32_t x, int32_t y);
// Where something dropped at pos comes to rest: the top of the first solid block below it.
void terrain_ground_below(const VoxelMap* map, const float pos[3], float out[3]);
