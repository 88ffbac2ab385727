#include "server_local.h"

#include <cstdio>
#include <cstring>

void match_send_state(Server* s, Client* c) {
    PacketStateData st{};
    st.player_id = c->info.player_id;
    st.fog_color[0] = 255; // blue
    st.fog_color[1] = 232;
    st.fog_color[2] = 128;
    st.team_1_color[0] = 255; // blue team
    st.team_2_color[1] = 255; // green team
    memcpy(st.team_1_name, "Blue", 4);
    memcpy(st.team_2_name, "Green", 5);
    st.has_mode_data = true;
    c->state_sent = true;
    if (s->options.gamemode == GAMEMODE_TC) {
        // Four territories on a diagonal, the outer ones held, the inner ones neutral.
        st.gamemode = GAMEMODE_TC;
        TcState& tc = st.mode_data.tc;
        tc.territory_count = 4;
        for (int i = 0; i < 4; i++) {
            float p[3];
            terrain_place(&s->map, 64 + 128 * i, 64 + 128 * i, p);
            memcpy(tc.territories[i].pos, p, sizeof(p));
            tc.territories[i].team = i == 0 ? TEAM_1 : i == 3 ? TEAM_2 : 2;
        }
        uint8_t buffer[256];
        client_send(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
        return;
    }
    st.gamemode = GAMEMODE_CTF;
    CtfState& ctf = st.mode_data.ctf;
    ctf.capture_limit = 10;
    float p[3];
    terrain_place(&s->map, 64, 256, p);
    memcpy(ctf.team_1_base, p, sizeof(p));
    terrain_place(&s->map, 448, 256, p);
    memcpy(ctf.team_2_base, p, sizeof(p));
    terrain_place(&s->map, 80, 256, p);
    memcpy(ctf.team_1_intel.pos, p, sizeof(p));
    terrain_place(&s->map, 432, 256, p);
    memcpy(ctf.team_2_intel.pos, p, sizeof(p));
    uint8_t buffer[256];
    client_send(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
}

static void spawn_position(Server* s, int8_t team, float out[3]) {
    int x = team == TEAM_2 ? 440 : 72;
    int y = 240 + (int)(s->random() % 32);
    terrain_place(&s->map, x, y, out);
    out[2] -= 3.0f;
}

static size_t encode_create(const Client* c, uint8_t* buffer, size_t capacity) {
    PacketCreatePlayer cp{};
    cp.player_id = c->info.player_id;
    cp.weapon = c->weapon;
    cp.team = c->team;
    memcpy(cp.pos, c->pos, sizeof(cp.pos));
    snprintf(cp.name, sizeof(cp.name), "%s", c->name);
    return write_PacketCreatePlayer(&cp, buffer, capacity);
}

// The spawn's new state: a position on the ground of its side. Caller holds the mutex.
static void spawn_locked(Server* s, Client* c) {
    spawn_position(s, c->team, c->pos);
    memset(c->orientation, 0, sizeof(c->orientation));
    c->orientation[0] = c->team == TEAM_1 ? 1.0f : -1.0f;
    c->alive = true;
    c->tool = TOOL_GUN;
    c->input_keys = 0;
    c->health = 100;
    c->respawn_at = 0;
}

static void announce_spawn(Server* s, Client* c) {
    uint8_t buffer[64];
    size_t n = encode_create(c, buffer, sizeof(buffer));
    for (Client& other : s->clients)
        if (other.peer && other.state_sent)
            client_send(s, &other, PACKET_CREATE_PLAYER, buffer, n);
}

// Everyone learns of a (re)spawned player.
void match_spawn(Server* s, Client* c) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        spawn_locked(s, c);
    }
    announce_spawn(s, c);
}

// The caller marks the client joined under the lock: test threads read the flag. The joiner
// first hears of the players already in the match, as real servers tell them.
void match_join(Server* s, Client* c, const PacketExistingPlayer* ep) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        snprintf(c->name, sizeof(c->name), "%s", ep->name);
        c->team = ep->team;
        c->weapon = ep->weapon;
        c->color[0] = ep->red;
        c->color[1] = ep->green;
        c->color[2] = ep->blue;
    }
    for (Client& other : s->clients) {
        if (&other == c || !other.peer || !other.info.joined)
            continue;
        PacketExistingPlayer known{};
        known.player_id = other.info.player_id;
        known.team = other.team;
        known.weapon = other.weapon;
        known.tool = other.tool;
        known.red = other.color[0];
        known.green = other.color[1];
        known.blue = other.color[2];
        snprintf(known.name, sizeof(known.name), "%s", other.name);
        uint8_t b[64];
        client_send(s, c, PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&known, b, sizeof(b)));
    }
    match_spawn(s, c);
}

// Respawns and blasts that have come due.
void match_run_timers(Server* s) {
    const double now = server_seconds(s);
    for (Client& c : s->clients) {
        // Test threads script kills under the mutex: whether the respawn is due and the
        // respawn itself are one step under it, so a kill lands wholly before or after.
        bool due;
        {
            std::lock_guard<std::mutex> guard(s->mutex);
            due = c.peer && c.info.joined && !c.alive && c.respawn_at > 0 && now >= c.respawn_at;
            if (due)
                spawn_locked(s, &c);
        }
        if (due)
            announce_spawn(s, &c);
    }
    combat_run_blasts(s, now);
}
