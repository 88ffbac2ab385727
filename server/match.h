// The match: objectives placed at creation (when also a kill starts to drop the intel), its
// state message, spawns, joins and leaves, and one fixed step (movement, objectives,
// restock, timers).
#pragma once

#include "server_local.h"

#include <string>

void match_init(Server* s);
// A map rotation's entry: "seed:N" gives the seed (path empty), anything else is a VXL file's
// path. False for a seed that is no number.
bool match_rotation_entry(const std::string& entry, uint32_t* seed, std::string* path);
void match_send_state(Server* s, Client* c);
void match_spawn(Server* s, Client* c);
void match_join(Server* s, Client* c, const PacketExistingPlayer* ep);
// A carried intel falls where its carrier is (death, leaving, a team change).
void match_drop_intel(Server* s, Client* c);
// A team or weapon change the rules allow: a living player dies for it and spawns with it
// after the respawn time, a dead one only spawns with it, a spectator joins the side at once.
void match_change(Server* s, Client* c, bool team, uint8_t code);
// A position report: taken when the physics allows it, else answered with the server's.
void match_report_position(Server* s, Client* c, const float pos[3]);
void match_tick(Server* s);
// The counters a spawn or a restock gives.
void match_refill(Client* c);
