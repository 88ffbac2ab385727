// Combat: hit reports, grenades and blasts, and the damage they deal.
#pragma once

#include "server_local.h"

void combat_hit(Server* s, Client* c, const PacketHit& hit);
// A grenade as a bot throws it (its supply counted by the bot).
void combat_grenade(Server* s, Client* c, const PacketGrenade& g);
// A grenade a client reports: only from a player in play holding grenades, one of the life's
// three, starting near the thrower at no more than a throw's speed; others are refused.
void combat_client_grenade(Server* s, Client* c, const PacketGrenade& g);
void combat_run_blasts(Server* s, double now);
// A reload a client reports: its counts are taken where lower than the server's (never
// higher), the magazine fills after the weapon's reload time (a shotgun's shell by shell),
// and the client, corrected, and the others are told the counts it reloads from.
void combat_reload(Server* s, Client* c, const PacketWeaponReload& r);
// Reloads go on with the clock.
void combat_tick(Server* s);
// The pace and means of block edits a client reports (reach and supplies are checked by the
// caller): a break by the gun (at its rate, in sight) or the spade's swing, a dig by the
// spade, a build (a block or a line) with the block tool in hand.
bool combat_block_break_allowed(Server* s, Client* c, int32_t x, int32_t y, int32_t z);
bool combat_dig_allowed(Server* s, Client* c);
bool combat_build_allowed(Server* s, Client* c, int cells);
// Damage by weapon, blast or fall; a kill tells everyone and makes a respawn due. The damage
// type is that of PacketSetHp (1 a weapon).
void combat_damage(Server* s, Client* victim, const Client* attacker, int damage, uint8_t kill_type,
                   uint8_t damage_type, const float source[3]);
// Damage of one hit by the weapon on the body part (0..4).
int combat_hit_damage(uint8_t weapon, uint8_t part);
// Whether the shooter could have hit the victim: within the weapon's (or the spade's)
// reach and with no block between eye and body.
bool combat_hit_plausible(Server* s, const Client* shooter, const Client* victim, uint8_t part);
