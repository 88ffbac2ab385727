// Hostile clients against the real kestrava-server process on loopback: each cheat is tried
// by a protocol client and its refusal checked as another player sees it (what the server
// broadcasts to an observer) and in the server's log; an honest client that moves by the
// shared physics, walks, sprints, builds, shoots at each gun's rate, reloads, digs and falls
// is never corrected nor refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "client_helpers.h"
#include "core/packets.h"
#include "game/hit.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/weapon.h"
#include "server_helpers.h"
#include "world/map.h"

using server_helpers::ProtoClient;
using server_helpers::Received;

namespace {

using Clock = std::chrono::steady_clock;

// A real server with the player tried (a, team 1 unless a case says otherwise) and an
// observer (b, team 2) that sees what the server broadcasts.
class Session {
public:
    bool start(int8_t team = TEAM_1, uint8_t weapon = WEAPON_RIFLE) {
        server = std::make_unique<client_helpers::Server>();
        if (!a.connect(server->port, 3000) || !b.connect(server->port, 3000))
            return false;
        if (!until([&] { return a.has_state && b.has_state; }, 20))
            return false;
        a.join(team, weapon, "Tried");
        if (!until([&] { return spawned(a, a.id); }))
            return false;
        b.join(TEAM_2, WEAPON_RIFLE, "Observer");
        if (!until([&] { return spawned(a, b.id); }))
            return false;
        wait(1.5); // landed
        mark = b.received.size();
        return true;
    }

    bool until(const std::function<bool()>& done, double seconds = 10) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            a.service();
            b.service();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }
    void wait(double seconds) {
        until([] { return false; }, seconds);
    }

    static bool spawned(const ProtoClient& c, uint8_t id) {
        for (const Received& r : c.of(PACKET_CREATE_PLAYER))
            if (!r.payload.empty() && r.payload[0] == id)
                return true;
        return false;
    }
    // Where the server last told the observer a is (map space), from its world updates.
    bool seen_at(float out[3]) const {
        bool found = false;
        for (const Received& r : b.of(PACKET_WORLD_UPDATE)) {
            PacketWorldUpdate wu;
            if (!read_PacketWorldUpdate(r.payload.data(), r.payload.size(), &wu))
                continue;
            for (int i = 0; i < wu.count; i++)
                if (wu.entries[i].player_id == a.id) {
                    memcpy(out, wu.entries[i].pos, sizeof(wu.entries[i].pos));
                    found = true;
                }
        }
        return found;
    }
    // Where a is as far as the observer knows, else where it was spawned.
    void where_a_is(float out[3]) const {
        if (!seen_at(out))
            spawn_of_a(out);
    }
    // Where a was spawned (map space).
    void spawn_of_a(float out[3]) const {
        for (const Received& r : b.of(PACKET_CREATE_PLAYER)) {
            PacketCreatePlayer cp;
            if (read_PacketCreatePlayer(r.payload.data(), r.payload.size(), &cp) && cp.player_id == a.id)
                memcpy(out, cp.pos, sizeof(cp.pos));
        }
    }
    // Messages of the kind the observer got since the attempt began.
    size_t observed(uint8_t id) const {
        size_t n = 0;
        for (size_t i = mark; i < b.received.size(); i++)
            n += b.received[i].id == id;
        return n;
    }
    bool observer_heard(const char* text) const {
        for (size_t i = mark; i < b.received.size(); i++) {
            PacketChatMessage m;
            const Received& r = b.received[i];
            if (r.id == PACKET_CHAT_MESSAGE && read_PacketChatMessage(r.payload.data(), r.payload.size(), &m) &&
                std::string(m.text) == text)
                return true;
        }
        return false;
    }
    std::string log() const { return server->output(); }
    bool refused(const std::string& kind) const {
        return log().find("Refused " + kind + " from player " + std::to_string(a.id) + " ") != std::string::npos;
    }

    void set_tool(uint8_t tool) {
        a.send(PACKET_SET_TOOL, PacketSetTool{a.id, tool}, write_PacketSetTool);
        wait(0.1);
    }
    void fire(bool held) {
        a.send(PACKET_WEAPON_INPUT, PacketWeaponInput{a.id, (uint8_t)(held ? 1 : 0)}, write_PacketWeaponInput);
    }
    void block(uint8_t action, int32_t x, int32_t y, int32_t z) {
        a.send(PACKET_BLOCK_ACTION, PacketBlockAction{a.id, action, x, y, z}, write_PacketBlockAction);
    }
    void grenade(const float pos[3], float speed) {
        PacketGrenade g{};
        g.player_id = a.id;
        g.fuse = 3;
        memcpy(g.pos, pos, sizeof(g.pos));
        g.velocity[0] = speed;
        a.send(PACKET_GRENADE, g, write_PacketGrenade);
    }
    // The top solid block of a column of the map as a received it (map z), 63 when none.
    int32_t top(int32_t x, int32_t y) {
        if (!map_decoded) {
            map_decoded = server_helpers::decode_map(a, &map);
            if (!map_decoded)
                ADD_FAILURE() << "the map did not decode";
        }
        for (int32_t z = 0; map_decoded && z < 63; z++)
            if (map_is_solid(&map, x, y, z))
                return z;
        return 63;
    }
    ~Session() {
        if (map_decoded)
            map_free(&map);
        // A sanitizer build of the server reports to its log as it goes.
        if (server) {
            const std::string text = log();
            EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
            EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        }
    }

    std::unique_ptr<client_helpers::Server> server;
    ProtoClient a, b;
    size_t mark = 0;
    VoxelMap map{};
    bool map_decoded = false;
};

// One cheat: what the player tries, whether the observer saw it take effect, and the kind
// of refusal the server logs.
struct Cheat {
    const char* name;
    int8_t team;
    const char* refusal;
    std::function<void(Session&)> attempt;
    std::function<bool(const Session&)> took_effect;
};

bool any_block_edit(const Session& s) {
    return s.observed(PACKET_BLOCK_ACTION) + s.observed(PACKET_BLOCK_LINE) > 0;
}
bool any_grenade(const Session& s) {
    return s.observed(PACKET_GRENADE) > 0;
}
// The observer saw a somewhere the test names.
std::function<bool(const Session&)> seen_where(std::function<bool(const float*, const float*)> where) {
    return [where](const Session& s) {
        float at[3], spawn[3];
        s.spawn_of_a(spawn);
        return s.seen_at(at) && where(at, spawn);
    };
}

void move_by(Session& s, float dx, float dz, int reports) {
    float at[3];
    s.where_a_is(at);
    for (int i = 0; i < reports; i++) {
        at[0] += dx;
        at[2] += dz;
        s.a.move_to(at);
    }
    s.wait(1.0);
}

// A ground block next to a (x and y of map space), with its top.
void beside(Session& s, int32_t dx, int32_t cell[3]) {
    float at[3];
    s.where_a_is(at);
    cell[0] = (int32_t)std::floor(at[0]) + dx;
    cell[1] = (int32_t)std::floor(at[1]);
    cell[2] = s.top(cell[0], cell[1]);
}

const Cheat cheats[] = {
    {"ReportsBackToBackRunAway", TEAM_1, "move", [](Session& s) { move_by(s, 2, 0, 60); },
     seen_where([](const float* at, const float* spawn) { return at[0] - spawn[0] > 40; })},
    {"AMoveOutOfTheMap", TEAM_1, "move",
     [](Session& s) {
         float at[3];
         s.spawn_of_a(at);
         at[0] = -5;
         s.a.move_to(at);
         s.wait(1.0);
     },
     seen_where([](const float* at, const float*) { return at[0] < 0; })},
    {"AMoveFarAboveTheMap", TEAM_1, "move",
     [](Session& s) {
         float at[3];
         s.spawn_of_a(at);
         at[2] = -50;
         s.a.move_to(at);
         s.wait(1.0);
     },
     seen_where([](const float* at, const float*) { return at[2] < -10; })},
    {"ABuildOutOfReach", TEAM_1, "block edit",
     [](Session& s) {
         s.set_tool(TOOL_BLOCK);
         int32_t c[3];
         beside(s, 20, c);
         s.block(0, c[0], c[1], c[2] - 1);
         s.wait(1.0);
     },
     any_block_edit},
    {"ABuildInTheAir", TEAM_1, "block edit",
     [](Session& s) {
         s.set_tool(TOOL_BLOCK);
         int32_t c[3];
         beside(s, 2, c);
         s.block(0, c[0], c[1], c[2] - 6);
         s.wait(1.0);
     },
     any_block_edit},
    {"ABuildWithTheGunInHand", TEAM_1, "block edit",
     [](Session& s) {
         int32_t c[3];
         beside(s, 2, c);
         s.block(0, c[0], c[1], c[2] - 1);
         s.wait(1.0);
     },
     any_block_edit},
    {"ABuildWithNoBlockLeft", TEAM_1, "block line",
     [](Session& s) {
         // A wall of lines nine blocks long, each resting on the one below: five take the
         // fifty blocks carried.
         s.set_tool(TOOL_BLOCK);
         float at[3];
         s.where_a_is(at);
         const int32_t x = (int32_t)std::floor(at[0]), y = (int32_t)std::floor(at[1]) + 2;
         const int32_t left = s.top(x - 4, y), right = s.top(x + 4, y);
         for (int32_t row = 1; row <= 8; row++) {
             s.a.send(PACKET_BLOCK_LINE, PacketBlockLine{s.a.id, {x - 4, y, left - row}, {x + 4, y, right - row}},
                      write_PacketBlockLine);
             s.wait(0.7);
         }
     },
     [](const Session& s) { return s.observed(PACKET_BLOCK_LINE) > 7; }},
    {"ALineInTheAir", TEAM_1, "block line",
     [](Session& s) {
         s.set_tool(TOOL_BLOCK);
         float at[3];
         s.where_a_is(at);
         const int32_t x = (int32_t)std::floor(at[0]), y = (int32_t)std::floor(at[1]) + 2;
         const int32_t z = std::min(s.top(x - 3, y), s.top(x + 3, y)) - 3;
         s.a.send(PACKET_BLOCK_LINE, PacketBlockLine{s.a.id, {x - 3, y, z}, {x + 3, y, z}}, write_PacketBlockLine);
         s.wait(1.0);
     },
     any_block_edit},
    {"ADigWithTheGun", TEAM_1, "block edit",
     [](Session& s) {
         int32_t c[3];
         beside(s, 1, c);
         s.block(2, c[0], c[1], c[2]);
         s.wait(1.0);
     },
     any_block_edit},
    {"AShotAtABlockOutOfSight", TEAM_1, "block edit",
     [](Session& s) {
         s.fire(true);
         int32_t c[3];
         beside(s, 3, c);
         s.block(1, c[0], c[1], c[2] + 3);
         s.wait(1.0);
     },
     any_block_edit},
    {"SpadeBlowsFasterThanItSwings", TEAM_1, "block edit",
     [](Session& s) {
         s.set_tool(TOOL_SPADE);
         s.wait(0.5);
         for (int32_t i = 0; i < 8; i++) {
             int32_t c[3];
             beside(s, 1 + i % 2, c);
             s.block(1, c[0], c[1] - 2 + i / 2, s.top(c[0], c[1] - 2 + i / 2));
         }
         s.wait(1.0);
     },
     [](const Session& s) { return s.observed(PACKET_BLOCK_ACTION) > 2; }},
    {"AGrenadeFarFromTheThrower", TEAM_1, "grenade throw",
     [](Session& s) {
         s.set_tool(TOOL_GRENADE);
         float at[3];
         s.spawn_of_a(at);
         at[0] += 150;
         s.grenade(at, 0.5f);
         s.wait(1.0);
     },
     any_grenade},
    {"AGrenadeFasterThanAThrow", TEAM_1, "grenade throw",
     [](Session& s) {
         s.set_tool(TOOL_GRENADE);
         float at[3];
         s.spawn_of_a(at);
         s.grenade(at, 10);
         s.wait(1.0);
     },
     any_grenade},
    {"AGrenadeAtInfinity", TEAM_1, "grenade",
     [](Session& s) {
         s.set_tool(TOOL_GRENADE);
         const float far[3] = {1e30f, 1e30f, std::numeric_limits<float>::infinity()};
         s.grenade(far, 0.5f);
         s.wait(1.0);
     },
     any_grenade},
    {"AGrenadeWithTheGunInHand", TEAM_1, "grenade",
     [](Session& s) {
         float at[3];
         s.spawn_of_a(at);
         s.grenade(at, 0.5f);
         s.wait(1.0);
     },
     any_grenade},
    {"AFourthGrenadeInALife", TEAM_1, "grenade",
     [](Session& s) {
         s.set_tool(TOOL_GRENADE);
         for (int i = 0; i < 4; i++) {
             float at[3];
             s.where_a_is(at);
             s.grenade(at, 0.3f);
             s.wait(0.6);
         }
     },
     [](const Session& s) { return s.observed(PACKET_GRENADE) > 3; }},
    {"ASpectatorBuilds", TEAM_SPECTATOR, "block edit",
     [](Session& s) {
         s.set_tool(TOOL_BLOCK);
         int32_t c[3];
         beside(s, 1, c);
         s.block(0, c[0], c[1], c[2] - 1);
         s.wait(1.0);
     },
     any_block_edit},
    {"ASpectatorThrows", TEAM_SPECTATOR, "grenade",
     [](Session& s) {
         s.set_tool(TOOL_GRENADE);
         float at[3];
         s.spawn_of_a(at);
         s.grenade(at, 0.3f);
         s.wait(1.0);
     },
     any_grenade},
    {"AHitWithTheTriggerUp", TEAM_1, "shot",
     [](Session& s) {
         s.a.send(PACKET_HIT, PacketHit{s.b.id, HIT_PART_HEAD}, write_PacketHit);
         s.wait(1.0);
     },
     [](const Session& s) { return s.observed(PACKET_SET_HP) + s.observed(PACKET_KILL_ACTION) > 0; }},
    {"AHitPastTheClip", TEAM_1, "shot",
     [](Session& s) {
         // Eleven rifle shots at its rate: the enemy is out of reach, so the ten of the
         // clip are refused as hits; the eleventh has no round.
         s.fire(true);
         for (int i = 0; i < 11; i++) {
             s.wait(0.55);
             s.a.send(PACKET_HIT, PacketHit{s.b.id, HIT_PART_TORSO}, write_PacketHit);
         }
         s.wait(0.5);
         s.a.disconnect(); // the counts are logged as the player leaves
         s.wait(0.5);
     },
     [](const Session& s) {
         return s.observed(PACKET_SET_HP) + s.observed(PACKET_KILL_ACTION) > 0 ||
                s.log().find("was refused hit 10 times") == std::string::npos;
     }},
    {"AReloadWithMadeUpCounts", TEAM_1, "reload",
     [](Session& s) {
         s.a.send(PACKET_WEAPON_RELOAD, PacketWeaponReload{s.a.id, 10, 255}, write_PacketWeaponReload);
         s.wait(1.0);
     },
     [](const Session& s) {
         // The client is told the server's counts; the others hear of no reload.
         bool corrected = false;
         for (const Received& r : s.a.of(PACKET_WEAPON_RELOAD))
             corrected = corrected || (r.payload.size() == 3 && r.payload[1] == 10 && r.payload[2] == 50);
         return !corrected || s.observed(PACKET_WEAPON_RELOAD) > 0;
     }},
    {"ASystemLineFromAClient", TEAM_1, "chat of a type only the server sends",
     [](Session& s) {
         PacketChatMessage m{};
         m.player_id = s.a.id;
         m.chat_type = 2;
         snprintf(m.text, sizeof(m.text), "Kicked: forged");
         s.a.send(PACKET_CHAT_MESSAGE, m, write_PacketChatMessage);
         s.wait(1.0);
     },
     [](const Session& s) { return s.observer_heard("Kicked: forged"); }},
};

void PrintTo(const Cheat& cheat, std::ostream* out) {
    *out << cheat.name;
}

std::string cheat_name(const ::testing::TestParamInfo<Cheat>& info) {
    return info.param.name;
}

class HostileClientTest : public ::testing::TestWithParam<Cheat> {};

} // namespace

TEST_P(HostileClientTest, IsRefusedAsTheOthersSeeIt) {
    const Cheat& cheat = GetParam();
    Session s;
    ASSERT_TRUE(s.start(cheat.team)) << s.log();
    cheat.attempt(s);
    // A loaded machine may take its time; what would follow the refusal has come by then.
    EXPECT_TRUE(s.until([&] { return s.refused(cheat.refusal); }, 10)) << s.log();
    s.wait(0.5);
    EXPECT_FALSE(cheat.took_effect(s)) << s.log();
}

INSTANTIATE_TEST_SUITE_P(Cheats, HostileClientTest, ::testing::ValuesIn(cheats), cheat_name);

namespace {

// A client playing as a person does, by the client's own rules: it moves by the shared
// physics on the map it was sent (block edits applied as they come), reports its position
// as it goes, builds beside itself, shoots the floor under its feet at the gun's rate (its
// blocks break and it falls), reloads as the gun does, and digs itself a pit to fall into.
class HonestPlayer {
public:
    HonestPlayer(Session& s, uint8_t weapon) : s_(s), w_(weapon_get(weapon)) {
        EXPECT_TRUE(server_helpers::decode_map(s.a, &map_));
        memset(&body_, 0, sizeof(body_));
        float spawn[3];
        s.spawn_of_a(spawn);
        body_.connected = 1;
        body_.alive = 1;
        body_.team = TEAM_1;
        body_.weapon = weapon;
        body_.held_tool = TOOL_GUN;
        packets_position_to_game(spawn, body_.pos);
        memcpy(body_.eye_pos, body_.pos, sizeof(body_.pos));
        const float facing[3] = {1, 0, 0};
        packets_vector_to_game(facing, body_.orientation);
        memcpy(body_.orientation_smooth, body_.orientation, sizeof(body_.orientation));
        body_.airborne = 1;
        applied_ = s.a.received.size();
        start_ = Clock::now();
    }
    ~HonestPlayer() { map_free(&map_); }

    // Plays on for a time with the keys held, in frames as the client does: fixed steps up
    // to the clock, the server's edits applied, a position report every quarter second.
    void play(double seconds, uint8_t keys, const std::function<void()>& each_frame = nullptr) {
        if (keys != body_.input_keys) {
            body_.input_keys = keys;
            s_.a.send(PACKET_INPUT_DATA, PacketInputData{s_.a.id, keys}, write_PacketInputData);
        }
        const double end = now() + seconds;
        while (now() < end) {
            s_.a.service();
            s_.b.service();
            apply_edits();
            while (stepped_ + 1.0 / 60 <= now()) {
                stepped_ += 1.0 / 60;
                map_query_use(&map_);
                physics_step_body(&body_, (float)stepped_);
                map_query_use(nullptr);
                body_.jump = 0;
            }
            if (each_frame)
                each_frame();
            if (now() - reported_ >= 0.25) {
                reported_ = now();
                float pos[3];
                packets_position_to_map(body_.pos, pos);
                s_.a.move_to(pos);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void jump() {
        body_.jump = 1;
        s_.a.send(PACKET_INPUT_DATA, PacketInputData{s_.a.id, PLAYER_KEY_JUMP}, write_PacketInputData);
        body_.input_keys = PLAYER_KEY_JUMP;
        play(0.1, PLAYER_KEY_JUMP);
        play(1.0, 0);
    }
    void tool(uint8_t tool) {
        body_.held_tool = tool;
        s_.a.send(PACKET_SET_TOOL, PacketSetTool{s_.a.id, tool}, write_PacketSetTool);
        play(0.6, 0); // the view model comes up
    }
    // The cell under the feet (map space).
    void under_feet(int32_t cell[3]) const {
        float pos[3];
        packets_position_to_map(body_.pos, pos);
        cell[0] = (int32_t)std::floor(pos[0]);
        cell[1] = (int32_t)std::floor(pos[1]);
        int32_t z = (int32_t)std::floor(pos[2]);
        while (z < 63 && !map_is_solid(&map_, cell[0], cell[1], z))
            z++;
        cell[2] = z;
    }
    // Blocks on the ground a few cells to the side, each when the tool is ready again.
    void build(int count) {
        tool(TOOL_BLOCK);
        int32_t feet[3];
        under_feet(feet);
        for (int i = 0; i < count; i++) {
            const int32_t x = feet[0] - 1 + i, y = feet[1] + 2;
            int32_t z = 0;
            while (z < 63 && !map_is_solid(&map_, x, y, z))
                z++;
            send_block(0, x, y, z - 1);
            edits_sent_++;
            play(0.55, 0);
        }
    }
    // Shoots the block under the feet as the client does: a shot every interval while the
    // clip lasts, each pellet's damage counted, the block reported at 100.
    void shoot_clip() {
        if (body_.held_tool != TOOL_GUN)
            tool(TOOL_GUN);
        s_.a.send(PACKET_WEAPON_INPUT, PacketWeaponInput{s_.a.id, 1}, write_PacketWeaponInput);
        double last = -1;
        int damage = 0, breaks = 0;
        int32_t target[3] = {-1, -1, -1};
        play(w_->interval * clip_ + 0.5, 0, [&] {
            // At most one shot a frame, as the client's gun rules run once a frame.
            if (clip_ == 0 || now() - last < w_->interval)
                return;
            last = now();
            clip_--;
            int32_t cell[3];
            under_feet(cell);
            if (memcmp(cell, target, sizeof(cell)) != 0) {
                memcpy(target, cell, sizeof(cell));
                damage = 0;
            }
            damage += w_->block_damage * w_->pellets;
            // Three blocks a clip, the rest shots that miss, leaving ground to dig a pit in.
            if (damage >= 100 && breaks < 3) {
                send_block(1, cell[0], cell[1], cell[2]);
                edits_sent_++;
                breaks++;
                damage = -1000; // reported once
            }
        });
        s_.a.send(PACKET_WEAPON_INPUT, PacketWeaponInput{s_.a.id, 0}, write_PacketWeaponInput);
    }
    // The reload with the counts the client has, waited out (shell by shell for a shotgun)
    // and the raise after it.
    void reload() {
        s_.a.send(PACKET_WEAPON_RELOAD, PacketWeaponReload{s_.a.id, clip_, reserve_}, write_PacketWeaponReload);
        const int n = std::min<int>(w_->magazine - clip_, reserve_);
        const double time = w_->reload_by_shell ? w_->reload_time * n : w_->reload_time;
        const size_t answers = s_.a.of(PACKET_WEAPON_RELOAD).size();
        play(time + 0.5, 0);
        // The server's answer agrees with the counts it was told.
        const std::vector<Received> answer = s_.a.of(PACKET_WEAPON_RELOAD);
        EXPECT_EQ(answer.size(), answers + 1);
        if (answer.size() > answers) {
            EXPECT_EQ(answer[answers].payload, (std::vector<uint8_t>{s_.a.id, clip_, reserve_}));
        }
        clip_ = (uint8_t)(clip_ + n);
        reserve_ = (uint8_t)(reserve_ - n);
    }
    // The spade's dig: the press starts the swing, the dig lands a second later.
    void dig_pit() {
        tool(TOOL_SPADE);
        play(1.0, 0);
        int32_t feet[3];
        under_feet(feet);
        if (feet[2] + 1 < 62) {
            send_block(2, feet[0], feet[1], feet[2] + 1);
            edits_sent_++;
        }
        play(2.0, 0);
    }
    // Height of the body (map z of the eye).
    float z() const {
        float pos[3];
        packets_position_to_map(body_.pos, pos);
        return pos[2];
    }
    float x() const { return body_.pos[0]; }
    int edits_sent() const { return edits_sent_; }

private:
    double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    void send_block(uint8_t action, int32_t x, int32_t y, int32_t z) {
        s_.a.send(PACKET_BLOCK_ACTION, PacketBlockAction{s_.a.id, action, x, y, z}, write_PacketBlockAction);
    }
    // The server's block edits, on this client's map.
    void apply_edits() {
        for (; applied_ < s_.a.received.size(); applied_++) {
            const Received& r = s_.a.received[applied_];
            PacketBlockAction ba;
            if (r.id != PACKET_BLOCK_ACTION || !read_PacketBlockAction(r.payload.data(), r.payload.size(), &ba))
                continue;
            if (ba.action == 0)
                map_set(&map_, ba.x, ba.y, ba.z, 0x808080);
            for (int dz = ba.action == 2 ? -1 : 0; ba.action && dz <= (ba.action == 2 ? 1 : 0); dz++)
                if (ba.z + dz >= 0 && ba.z + dz < 63)
                    map_remove(&map_, ba.x, ba.y, ba.z + dz);
        }
    }

    Session& s_;
    const Weapon* w_;
    VoxelMap map_{};
    Player body_;
    Clock::time_point start_;
    double stepped_ = 0, reported_ = 0;
    size_t applied_ = 0;
    uint8_t clip_ = w_->magazine, reserve_ = w_->reserve;
    int edits_sent_ = 0;
};

class HonestPlayerTest : public ::testing::TestWithParam<uint8_t> {};

} // namespace

TEST_P(HonestPlayerTest, IsNeverCorrectedNorRefused) {
    Session s;
    ASSERT_TRUE(s.start(TEAM_1, GetParam())) << s.log();
    HonestPlayer p(s, GetParam());
    p.play(0.5, 0);
    const float start_x = p.x();
    p.play(2.0, PLAYER_KEY_FORWARD);
    p.play(2.0, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
    p.play(0.5, 0);
    EXPECT_GT(p.x() - start_x, 10) << "it hardly moved";
    p.jump();
    p.build(3);
    const float before_shots = p.z();
    p.shoot_clip();
    p.reload();
    p.shoot_clip();
    EXPECT_GT(p.z() - before_shots, 1.5f) << "the floor it shot did not give way";
    const float before_pit = p.z();
    p.dig_pit();
    EXPECT_GT(p.z() - before_pit, 2.5f) << "no fall into the pit";
    p.play(1.0, 0);

    EXPECT_EQ(s.log().find("Refused"), std::string::npos) << s.log();
    EXPECT_TRUE(s.a.of(PACKET_POSITION_DATA).empty()) << "position corrected";
    EXPECT_EQ(s.observed(PACKET_BLOCK_ACTION), (size_t)p.edits_sent());
}

INSTANTIATE_TEST_SUITE_P(Weapons, HonestPlayerTest, ::testing::Values(WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(weapon_get(info.param)->name);
                         });

// Computer players playing a match on the server program are never refused.
TEST(HonestBotsTest, AMatchOfBotsIsNeverRefused) {
    client_helpers::Server server({"--bots", "8", "--players", "10"});
    ProtoClient observer;
    ASSERT_TRUE(observer.connect(server.port, 3000));
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
        observer.service();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(observer.has_state);
    EXPECT_FALSE(observer.of(PACKET_CREATE_PLAYER).empty());
    EXPECT_EQ(server.output().find("Refused"), std::string::npos) << server.output();
}
