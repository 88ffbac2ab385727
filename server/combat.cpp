#include "combat.h"

#include <algorithm>
#include <cmath>

#include "game/hit.h"
#include "game/physics.h"
#include "game/weapon.h"
#include "chat.h"
#include "terrain.h"

// Damage of one hit by the attacker's weapon and the part hit (torso, head, arms, legs) out
// of a life of 100, from the weapons' table the client shoots with; the spade's melee hit is
// the same for every weapon.
int combat_hit_damage(uint8_t weapon, uint8_t part) {
    if (part == HIT_PART_MELEE)
        return WEAPON_SPADE_DAMAGE;
    const Weapon* w = weapon_get(weapon);
    if (!w || part > HIT_PART_LEGS)
        return 0;
    return w->player_damage[part];
}

// The victim hears its new health, or everyone hears of the kill and a respawn is due.
void combat_damage(Server* s, Client* victim, const Client* attacker, int damage, uint8_t kill_type,
                   uint8_t damage_type, const float source[3]) {
    if (!victim->alive || victim->team == TEAM_SPECTATOR || damage <= 0)
        return;
    bool killed;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        victim->health = victim->health > damage ? victim->health - damage : 0;
        killed = victim->health == 0;
        if (killed) {
            victim->alive = false;
            victim->respawn_at = server_seconds(s) + s->options.respawn_seconds;
            if (attacker && attacker != victim)
                s->clients[(size_t)client_index(s, attacker)].score++;
        }
    }
    if (killed) {
        client_body(s, victim)->alive = 0;
        if (s->player_killed)
            s->player_killed(s, victim);
    }
    if (s->player_hurt)
        s->player_hurt(s, victim, attacker);
    uint8_t buffer[32];
    if (!killed) {
        PacketSetHp hp = {(uint8_t)victim->health, damage_type, {source[0], source[1], source[2]}};
        client_send(s, victim, PACKET_SET_HP, buffer, write_PacketSetHp(&hp, buffer, sizeof(buffer)));
        return;
    }
    PacketKillAction kill = {victim->info.player_id, attacker ? attacker->info.player_id : victim->info.player_id,
                             kill_type, s->options.respawn_seconds};
    clients_broadcast(s, PACKET_KILL_ACTION, buffer, write_PacketKillAction(&kill, buffer, sizeof(buffer)));
}

// The 3 x 3 x 3 blocks around the blast go, sparing the two ground layers; players within 4
// blocks take damage falling off with the distance.
static void blast(Server* s, const PendingBlast& b) {
    const int32_t cx = (int32_t)floorf(b.pos[0]), cy = (int32_t)floorf(b.pos[1]), cz = (int32_t)floorf(b.pos[2]);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (terrain_in_map(cx + dx, cy + dy, cz + dz) && cz + dz < 62)
                        map_remove(&s->map, cx + dx, cy + dy, cz + dz);
    }
    uint8_t buffer[32];
    if (terrain_in_map(cx, cy, cz)) {
        PacketBlockAction ba = {b.thrower, 3, cx, cy, cz};
        clients_broadcast(s, PACKET_BLOCK_ACTION, buffer, write_PacketBlockAction(&ba, buffer, sizeof(buffer)));
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                terrain_changed(s, cx + dx, cy + dy);
    }
    Client* thrower = server_find_player(s, b.thrower);
    for (Client& c : s->clients) {
        if (!client_active(c) || !c.alive)
            continue;
        float dx = c.pos[0] - b.pos[0], dy = c.pos[1] - b.pos[1], dz = c.pos[2] - b.pos[2];
        float d = sqrtf(dx * dx + dy * dy + dz * dz);
        if (d < 4)
            combat_damage(s, &c, thrower, (int)(100 * (1 - d / 4)), 3, 1, b.pos);
    }
}

// Where a grenade thrown from pos (map space, z down) with velocity (blocks per 1/32 s) lies
// after its fuse, flown at once over the map as it is: gravity, and a bounce that turns back
// and slows the components that would enter a solid cell.
static void grenade_flight(Server* s, float pos[3], const float velocity[3], float fuse) {
    constexpr float STEP = 1.0f / 60;
    float v[3] = {velocity[0], velocity[1], velocity[2]};
    std::lock_guard<std::mutex> guard(s->mutex);
    for (int i = 0; i < (int)(fuse * 60); i++) {
        v[2] += STEP;
        float n[3];
        for (int a = 0; a < 3; a++)
            n[a] = pos[a] + v[a] * 32 * STEP;
        const int32_t c[3] = {(int32_t)floorf(n[0]), (int32_t)floorf(n[1]), (int32_t)floorf(n[2])};
        const bool solid = c[2] >= 64 || (terrain_in_map(c[0], c[1], c[2]) && map_is_solid(&s->map, c[0], c[1], c[2]));
        if (!solid) {
            for (int a = 0; a < 3; a++)
                pos[a] = n[a];
            continue;
        }
        for (int a = 0; a < 3; a++) {
            if (c[a] != (int32_t)floorf(pos[a]))
                v[a] = -v[a];
            v[a] *= 0.36f;
        }
    }
}

void combat_run_blasts(Server* s, double now) {
    std::vector<PendingBlast> due;
    for (size_t i = 0; i < s->blasts.size();) {
        if (now >= s->blasts[i].at) {
            due.push_back(s->blasts[i]);
            s->blasts.erase(s->blasts.begin() + (long)i);
        } else {
            i++;
        }
    }
    for (const PendingBlast& b : due)
        blast(s, b);
}

// Coordinates a grenade may have before any cell of its flight is computed: the map with a
// margin, and speeds far beyond any throw (blocks per 1/32 s), so no cast overflows.
static constexpr float GRENADE_POS_LIMIT = 1024, GRENADE_SPEED_LIMIT = 16;

static bool grenade_numbers_sane(const PacketGrenade& g) {
    if (!std::isfinite(g.fuse))
        return false;
    for (int a = 0; a < 3; a++)
        if (!(std::fabs(g.pos[a]) <= GRENADE_POS_LIMIT) || !(std::fabs(g.velocity[a]) <= GRENADE_SPEED_LIMIT))
            return false;
    return true;
}

// The grenade is shown to the others and goes off where its flight ends.
void combat_grenade(Server* s, Client* c, const PacketGrenade& thrown) {
    PacketGrenade g = thrown;
    if (!grenade_numbers_sane(g))
        return;
    uint8_t buffer[64];
    g.player_id = c->info.player_id;
    clients_relay(s, c, PACKET_GRENADE, buffer, write_PacketGrenade(&g, buffer, sizeof(buffer)));
    float fuse = g.fuse < 0 ? 0 : (g.fuse > 3 ? 3 : g.fuse);
    PendingBlast b = {server_seconds(s) + fuse, {g.pos[0], g.pos[1], g.pos[2]}, c->info.player_id};
    grenade_flight(s, b.pos, g.velocity, fuse);
    s->blasts.push_back(b);
}

// A throw starts at the thrower's eye and flies at most at the throw's unit speed plus the
// thrower's own, with room for the latency of positions and a fall.
static constexpr float GRENADE_START_REACH = 4, GRENADE_THROW_SPEED = 3;

void combat_client_grenade(Server* s, Client* c, const PacketGrenade& g) {
    if (!s->options.check_actions) {
        combat_grenade(s, c, g);
        return;
    }
    if (!client_in_play(*c) || c->tool != TOOL_GRENADE || c->grenades == 0 || !grenade_numbers_sane(g)) {
        refusal_note(s, c, "grenade");
        return;
    }
    float d2 = 0, v2 = 0;
    for (int a = 0; a < 3; a++) {
        const float d = g.pos[a] - c->pos[a];
        d2 += d * d;
        v2 += g.velocity[a] * g.velocity[a];
    }
    if (d2 > GRENADE_START_REACH * GRENADE_START_REACH || v2 > GRENADE_THROW_SPEED * GRENADE_THROW_SPEED) {
        refusal_note(s, c, "grenade throw");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->grenades--;
    }
    combat_grenade(s, c, g);
}

// Shots a gun may fire back to back before its rate holds it (reports bunch up on the way):
// two, or what a fast gun fires in GUN_BURST_SECONDS.
static constexpr double GUN_SHOT_BURST = 2, GUN_BURST_SECONDS = 0.3;
// A reload is done this much before its time, and a shotgun's shell as early: the reload's
// report and the next shot's arrive with the lag of the way, which varies.
static constexpr double RELOAD_SLACK = 0.3;
// A reload this soon after a spawn or a restock may have left before the player heard of it.
static constexpr double RELOAD_REFILL_GRACE = 1;

// The reload under way moves on to now: a magazine is filled once its time is up, a shotgun
// takes a shell per reload time until full or out of shells, and a shot fired between
// shells (firing) ends the reload with what is loaded. False while the gun cannot fire yet.
static bool reload_progress(Server* s, Client* c, bool firing) {
    const Weapon* w = weapon_get(c->weapon);
    if (!c->reloading || !w)
        return true;
    const double now = server_seconds(s);
    std::lock_guard<std::mutex> guard(s->mutex);
    if (w->reload_by_shell) {
        while (c->reloading && now - c->reload_start + RELOAD_SLACK >= w->reload_time) {
            c->reload_start += w->reload_time;
            c->ammo_clip++;
            c->ammo_reserve--;
            c->reloading = c->ammo_clip < w->magazine && c->ammo_reserve > 0;
        }
        c->reloading = c->reloading && !firing;
        return !c->reloading;
    }
    if (now - c->reload_start + RELOAD_SLACK < w->reload_time)
        return false;
    const int n = std::min<int>(w->magazine - c->ammo_clip, c->ammo_reserve);
    c->ammo_clip = (uint8_t)(c->ammo_clip + n);
    c->ammo_reserve = (uint8_t)(c->ammo_reserve - n);
    c->reloading = false;
    return true;
}

void combat_tick(Server* s) {
    for (Client& c : s->clients) {
        if (c.reloading)
            reload_progress(s, &c, false);
        // Only a refill adds rounds; a reload moves them.
        const int rounds = c.ammo_clip + c.ammo_reserve;
        if (rounds > c.rounds)
            c.refilled_at = server_seconds(s);
        c.rounds = rounds;
    }
}

// Whether a gun's report (a hit or a block it broke) is of a shot the player could fire:
// the gun in hand and firing, at the weapon's rate (a token per interval) and with a round
// in the clip, which the shot takes; the pellets of one shot arrive together and share it.
// Misses are not reported: the clip counted here holds at least what the player has, and a
// reload brings it down to the player's own count.
static bool gun_shot_taken(Server* s, Client* c) {
    const Weapon* w = weapon_get(c->weapon);
    if (!w || c->tool != TOOL_GUN || !(c->weapon_input & 1))
        return false;
    const double now = server_seconds(s);
    if (c->shot_hits_left > 0 && now - c->shot_time < w->interval * 0.5) {
        c->shot_hits_left--;
        return true;
    }
    if (!reload_progress(s, c, true) || c->ammo_clip == 0)
        return false;
    if (!c->shots.take(now, w->interval, std::max(GUN_SHOT_BURST, GUN_BURST_SECONDS / w->interval)))
        return false;
    c->shot_time = now;
    c->shot_hits_left = w->pellets - 1;
    std::lock_guard<std::mutex> guard(s->mutex);
    c->ammo_clip--;
    return true;
}

// The counts the player has, to the player (a client that said otherwise takes them) and
// to the others with the reload.
static void send_counts(Server* s, Client* c, bool relay) {
    PacketWeaponReload r = {c->info.player_id, c->ammo_clip, c->ammo_reserve};
    uint8_t buffer[8];
    const size_t n = write_PacketWeaponReload(&r, buffer, sizeof(buffer));
    client_send(s, c, PACKET_WEAPON_RELOAD, buffer, n);
    if (relay)
        clients_relay(s, c, PACKET_WEAPON_RELOAD, buffer, n);
}

void combat_reload(Server* s, Client* c, const PacketWeaponReload& r) {
    // From the dead, as a kill may cross it on the way, it is ignored.
    const Weapon* w = weapon_get(c->weapon);
    if (!client_in_play(*c) || !w)
        return;
    if (!s->options.check_actions) {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->ammo_clip = std::min(r.ammo_clip, w->magazine);
        c->ammo_reserve = r.ammo_reserve;
    }
    // A shotgun's reload the player broke off by firing a miss ends here.
    const bool ready = reload_progress(s, c, true);
    // Sent before the player heard of a restock, the counts are those before it.
    const bool before_refill = server_seconds(s) - c->refilled_at < RELOAD_REFILL_GRACE;
    if (!before_refill) {
        // The player's counts are taken only where they are lower: its misses, which
        // nobody reports, emptied its clip further than the hits counted here.
        std::lock_guard<std::mutex> guard(s->mutex);
        const int total = c->ammo_clip + c->ammo_reserve;
        c->ammo_clip = std::min(c->ammo_clip, r.ammo_clip);
        c->ammo_reserve = (uint8_t)std::min<int>(total - c->ammo_clip, r.ammo_reserve);
    }
    const int n = std::min<int>(w->magazine - c->ammo_clip, c->ammo_reserve);
    if (!ready || n <= 0) {
        if (!before_refill)
            refusal_note(s, c, "reload");
        send_counts(s, c, false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->reloading = true;
        c->reload_start = server_seconds(s);
    }
    send_counts(s, c, true);
}

// The spade's pace: a swing every 0.2 s (two break a block), a dig every second.
static constexpr double SPADE_SWING_INTERVAL = 0.2, SPADE_DIG_INTERVAL = 1, BUILD_INTERVAL = 0.5;

// Whether the eye sees the block (map space): the first solid cell on the line to its middle
// is the block itself, or one touching it (the line may graze a neighbour's corner).
static bool block_in_sight(Server* s, const Client* c, int32_t x, int32_t y, int32_t z) {
    const Player* body = client_body(s, c);
    float eye[3] = {body->eye_pos[0], body->eye_pos[1] + 1.1f, body->eye_pos[2]};
    const float target[3] = {(float)x + 0.5f, 63.0f - (float)z + 0.5f, (float)y + 0.5f};
    float step[3];
    for (int a = 0; a < 3; a++)
        step[a] = (target[a] - eye[a]) / 128;
    MapRayCell cell;
    std::lock_guard<std::mutex> guard(s->mutex);
    if (!map_ray(MAP_RAY_SOLID, eye, step, &cell))
        return false;
    const int32_t want[3] = {x, 63 - z, y};
    for (int a = 0; a < 3; a++)
        if (std::abs(cell.cell[a] - want[a]) > 1)
            return false;
    return true;
}

// A swing of the spade in hand, at its pace: it hits a block or a player.
static bool spade_swing_taken(Server* s, Client* c) {
    return c->tool == TOOL_SPADE && c->breaks.take(server_seconds(s), SPADE_SWING_INTERVAL, GUN_SHOT_BURST);
}

bool combat_block_break_allowed(Server* s, Client* c, int32_t x, int32_t y, int32_t z) {
    const double now = server_seconds(s);
    if (c->tool == TOOL_SPADE)
        return spade_swing_taken(s, c);
    const Weapon* w = weapon_get(c->weapon);
    // A broken block takes at least one shot of its own, and the shot its round.
    return c->tool == TOOL_GUN && w && c->breaks.take(now, w->interval, GUN_SHOT_BURST) &&
           block_in_sight(s, c, x, y, z) && gun_shot_taken(s, c);
}

bool combat_dig_allowed(Server* s, Client* c) {
    return c->tool == TOOL_SPADE && c->digs.take(server_seconds(s), SPADE_DIG_INTERVAL, GUN_SHOT_BURST);
}

bool combat_build_allowed(Server* s, Client* c, int cells) {
    if (c->tool != TOOL_BLOCK)
        return false;
    // A line is one placement; each block of it still costs one carried.
    (void)cells;
    return c->builds.take(server_seconds(s), BUILD_INTERVAL, GUN_SHOT_BURST);
}

// Reach of a gun and of the spade's swing gets a margin for the latency of positions.
static constexpr float COMBAT_REACH_SLACK = 3;

bool combat_hit_plausible(Server* s, const Client* shooter, const Client* victim, uint8_t part) {
    const Weapon* w = weapon_get(shooter->weapon);
    const float reach = part == HIT_PART_MELEE ? WEAPON_SPADE_RANGE : w ? w->range : 0;
    const float range = reach + COMBAT_REACH_SLACK;
    float eye[3], target[3], d[3];
    const Player* from = client_body(s, shooter);
    const Player* to = client_body(s, victim);
    for (int a = 0; a < 3; a++) {
        eye[a] = from->eye_pos[a];
        target[a] = to->pos[a];
        d[a] = target[a] - eye[a];
    }
    eye[1] += (from->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f;
    d[1] = target[1] - eye[1];
    const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(distance <= range))
        return false;
    if (distance < 1.5f)
        return true;
    // A block on the line from the eye to the body, short of the body, hides it. The
    // ray walks 128 times its direction, so the direction is scaled to end at the body.
    float step[3];
    for (int a = 0; a < 3; a++)
        step[a] = d[a] / 128;
    MapRayCell cell;
    if (!map_ray(MAP_RAY_SOLID, eye, step, &cell))
        return true;
    float cx = cell.cell[0] + 0.5f - eye[0], cy = cell.cell[1] + 0.5f - eye[1], cz = cell.cell[2] + 0.5f - eye[2];
    return std::sqrt(cx * cx + cy * cy + cz * cz) > distance - 1.0f;
}

// Reports of players that do not exist, of team mates and from the dead are ignored; those
// out of reach or through walls are refused.
void combat_hit(Server* s, Client* c, const PacketHit& hit) {
    if (!client_in_play(*c))
        return;
    Client* victim = server_find_player(s, hit.player_id);
    if (!victim || victim == c || victim->team == c->team || !client_in_play(*victim))
        return;
    if (s->options.check_actions) {
        // The spade in hand for a blow, a shot left for a gun's hit.
        const bool melee = hit.hit_type == HIT_PART_MELEE;
        if (hit.hit_type > HIT_PART_MELEE || (melee ? !spade_swing_taken(s, c) : !gun_shot_taken(s, c))) {
            refusal_note(s, c, "shot");
            return;
        }
        if (!combat_hit_plausible(s, c, victim, hit.hit_type)) {
            refusal_note(s, c, "hit");
            return;
        }
    }
    uint8_t kill_type = hit.hit_type == 4 ? 2 : (hit.hit_type == 1 ? 1 : 0);
    combat_damage(s, victim, c, combat_hit_damage(c->weapon, hit.hit_type), kill_type, 1, c->pos);
}
