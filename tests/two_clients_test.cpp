// Two clients in one match on the loopback server: the real client, driven by keys through
// the X test extension on a display of the test's own, joins, walks, climbs a step and jumps;
// a protocol client in this process watches it move. What the real client reports (inputs,
// positions, orientations) follows the sending rules, in layouts and an order a strict
// server accepts. Screenshots of the first-person and the follow camera are kept for a look
// in the build folder as two_clients_1.png (first person) and two_clients_2.png (follow).
#include "client_helpers.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "core/config.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "game/particle.h"
#include "game/tool.h"
#include "game/tracer.h"
#include "net/join.h"
#include "net/map_download.h"
#include "net/network.h"
#include "core/packets.h"
#include "network_helpers.h"
#include "play_helpers.h"
#include "server.h"
#include "server_helpers.h"
#include "game/chat.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

using namespace client_helpers;

namespace {

// Flat ground with its top at map z 60 up to x 79, one block higher (z 59) from x 80 on:
// the first team spawns at x 72 facing +x, so walking forward meets the step.
constexpr int STEP_X = 80;

void write_step_map(const std::string& path) {
    VoxelMap map{};
    map_create(&map, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z = x >= STEP_X ? 59 : 60; z < 63; z++)
                map_set(&map, x, y, z, (x / 8 + y / 8) % 2 ? 0x3C8C3C : 0x5AA05A);
    ASSERT_GT(map_write_file(&map, path.c_str()), 0u);
    map_free(&map);
}

struct Observed {
    float start[3];
    float max_x = -1;
    bool saw_forward = false;
    bool saw_jump = false;
};

class TwoClients : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(network_init());
        network_hooks = NetworkHooks{};
        reset_client_world();
        strcpy(settings.name, "Observer");
        map_path_ = game_.path + "/step.vxl";
        write_step_map(map_path_);
        ServerOptions o;
        o.vxl_path = map_path_.c_str();
        o.record_messages = 20000; // the tests read what the client sent
        o.respawn_seconds = 1;
        // This process moves its own player about by hand, from one tool's spot to the next:
        // the server takes its word for positions and reach.
        o.check_actions = false;
        server_ = server_helpers::start_server(o);
        ASSERT_NE(server_, nullptr);
        port_ = o.port;
        server_start(server_);
    }

    void TearDown() override {
        network_disconnect();
        server_destroy(server_);
    }

    // Keeps the watching client serviced while waiting.
    bool pump_until(const std::function<bool()>& done, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            network_update();
            watch();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    void pump_for(double seconds) {
        pump_until([] { return false; }, seconds);
    }

    void watch() {
        const Player* p = &players[watched_];
        if (!watching_ || !p->connected)
            return;
        observed_.max_x = std::max(observed_.max_x, p->pos[0]);
        observed_.saw_forward |= (p->input_keys & INPUT_FORWARD) != 0;
        observed_.saw_jump |= p->jump != 0;
    }

    // Sends a chat line and waits until the real client logs it. The server relays all it
    // sends on one ordered reliable channel, so by then the real client has applied every
    // message the server sent it before the line (edits, positions).
    bool caught_up(const ClientProcess& client, const char* text) {
        PacketChatMessage chat{};
        chat.player_id = local_player_id;
        snprintf(chat.text, sizeof(chat.text), "%s", text);
        uint8_t b[300];
        network_send(PACKET_CHAT_MESSAGE, b, write_PacketChatMessage(&chat, b, sizeof(b)));
        return pump_until([&] { return client.output().find(text) != std::string::npos; }, 15);
    }

    // Holds the real client's primary button for at least the given seconds and until the
    // server hears it pressed: on a loaded machine a short click can fall between two of the
    // client's frames, pressed and released before it ever looks.
    bool click(const std::string& xdo, double seconds) {
        size_t before = from_client(1, PACKET_WEAPON_INPUT).size();
        if (shell(xdo + "mousedown 1") != 0)
            return false;
        pump_for(seconds);
        bool heard = pump_until(
            [&] {
                auto inputs = from_client(1, PACKET_WEAPON_INPUT);
                for (size_t i = before; i < inputs.size(); i++)
                    if (inputs[i].payload.size() == 2 && (inputs[i].payload[1] & 1))
                        return true;
                return false;
            },
            10);
        return shell(xdo + "mouseup 1") == 0 && heard;
    }

    std::vector<ServerMessage> from_client(int client, uint8_t id) {
        std::vector<ServerMessage> out;
        for (const ServerMessage& m : server_messages(server_))
            if (m.client == client && m.id == id)
                out.push_back(m);
        return out;
    }

    GameFolder game_;
    XServer x_;
    std::string map_path_;
    ::Server* server_ = nullptr;
    int port_ = 0;
    uint8_t watched_ = 0;
    bool watching_ = false;
    Observed observed_;
};

} // namespace

TEST_F(TwoClients, OneWalksClimbsAndJumpsAndTheOtherSeesIt) {
    ASSERT_FALSE(x_.display.empty());
    // The watcher: in this process, joined as a spectator.
    ASSERT_NO_FATAL_FAILURE(watch_as_spectator(port_));

    // The player: the real client, choosing team 1 and the rifle with the keys 1 and 1.
    ClientProcess client(game_.path, {"-vsk://127.0.0.1:" + std::to_string(port_)}, {"DISPLAY=" + x_.display});
    ASSERT_NO_FATAL_FAILURE(real_client_joins_team_1(client, x_.display, server_, &watched_));
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    ASSERT_TRUE(pump_until([&] { return players[watched_].connected; }, 5));
    EXPECT_EQ(players[watched_].team, TEAM_1);
    EXPECT_STREQ(players[watched_].name, "DEV_CLIENT");

    // Every wait below is for what the watcher sees, not for a time: positions reach it at
    // most once a second, and a loaded machine slows the real client's frames further.
    // Landed on the lower ground (the eye 2.25 above it), then a first-person screenshot.
    const float low_eye = 63 - 60 + 2.25f, step_eye = 63 - 59 + 2.25f;
    // A position goes out only after a move of more than 0.1 blocks, and the watcher takes
    // only such moves: what either shows of a body at rest may be that far off.
    const float near = 0.1f;
    ASSERT_TRUE(pump_until([&] { return fabsf(players[watched_].pos[1] - low_eye) < near; }, 30))
        << players[watched_].pos[1];
    ASSERT_EQ(shell(xdo + "key F5"), 0); // first person, facing the step
    ASSERT_TRUE(pump_until([&] { return files_in_order(game_.path + "/screenshots").size() == 1; }, 10))
        << client.output();
    memcpy(observed_.start, players[watched_].pos, sizeof(observed_.start));
    watching_ = true;
    // Forward (8 blocks a second) until the watcher has seen it more than 8 blocks on, over the step.
    ASSERT_EQ(shell(xdo + "keydown w"), 0);
    bool walked = pump_until(
        [&] { return observed_.max_x - observed_.start[0] > 8 && observed_.max_x > STEP_X + 1; }, 60);
    ASSERT_EQ(shell(xdo + "keyup w"), 0);
    ASSERT_TRUE(walked) << observed_.max_x;
    // Space until the server has heard the jump.
    size_t inputs_before = from_client(1, PACKET_INPUT_DATA).size();
    ASSERT_EQ(shell(xdo + "keydown space"), 0);
    bool jump_heard = pump_until(
        [&] {
            auto inputs = from_client(1, PACKET_INPUT_DATA);
            for (size_t i = inputs_before; i < inputs.size(); i++)
                if (inputs[i].payload.size() == 2 && (inputs[i].payload[1] & INPUT_JUMP))
                    return true;
            return false;
        },
        30);
    ASSERT_EQ(shell(xdo + "keyup space"), 0);
    ASSERT_TRUE(jump_heard);
    // The watcher sees the body rise (the server moves it by the inputs it hears) and come
    // down on the step again, and the client has reported a position on the step.
    ASSERT_TRUE(pump_until([&] { return players[watched_].pos[1] > step_eye + 0.5f; }, 30))
        << players[watched_].pos[1];
    auto reported_on_step = [&] {
        for (const ServerMessage& m : from_client(1, PACKET_POSITION_DATA)) {
            PacketPositionData pd;
            if (read_PacketPositionData(m.payload.data(), m.payload.size(), &pd) && pd.pos[0] > STEP_X &&
                fabsf(pd.pos[2] - (59 - 2.25f)) < near)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(pump_until(
        [&] { return reported_on_step() && fabsf(players[watched_].pos[1] - step_eye) < near; }, 30))
        << players[watched_].pos[1];
    // Dead bodies are not moved by world updates: this is where it stood.
    const float end_y = players[watched_].pos[1];

    // Killed by the server: the death fall ends in the follow camera.
    server_send_event(server_, -1, PacketKillAction{watched_, watched_, 4, 5});
    ASSERT_TRUE(pump_until([&] { return !players[watched_].alive; }, 5));
    pump_for(3.0);
    ASSERT_EQ(shell(xdo + "key F5"), 0); // follow
    ASSERT_TRUE(pump_until([&] { return files_in_order(game_.path + "/screenshots").size() == 2; }, 10))
        << client.output();

    // The watcher saw it walk forward, jump and climb.
    EXPECT_TRUE(observed_.saw_forward);
    EXPECT_TRUE(observed_.saw_jump);
    EXPECT_GT(observed_.max_x, (float)STEP_X);
    EXPECT_GT(observed_.max_x - observed_.start[0], 7.0f);
    EXPECT_NEAR(observed_.start[1], low_eye, near); // eye 2.25 above the lower ground
    EXPECT_NEAR(end_y, step_eye, near);             // and above the step at the end
    EXPECT_EQ(chat_lines[1][0].text, std::string("DEV_CLIENT fell too far"));

    // What the client reported, by the sending rules.
    auto inputs = from_client(1, PACKET_INPUT_DATA);
    ASSERT_GE(inputs.size(), 3u);
    bool forward = false, released = false, jumped = false;
    for (size_t i = 0; i < inputs.size(); i++) {
        ASSERT_EQ(inputs[i].payload.size(), 2u);
        EXPECT_EQ(inputs[i].payload[0], watched_);
        uint8_t bits = inputs[i].payload[1];
        forward |= bits == INPUT_FORWARD;
        released |= forward && bits == 0;
        jumped |= (bits & INPUT_JUMP) != 0;
        if (i > 0) {
            EXPECT_NE(bits, inputs[i - 1].payload[1]) << "only changes are sent";
        }
    }
    EXPECT_TRUE(forward);
    EXPECT_TRUE(released);
    EXPECT_TRUE(jumped);

    auto positions = from_client(1, PACKET_POSITION_DATA);
    ASSERT_GE(positions.size(), 2u);
    bool on_step = false;
    for (size_t i = 0; i < positions.size(); i++) {
        PacketPositionData pd;
        ASSERT_TRUE(read_PacketPositionData(positions[i].payload.data(), positions[i].payload.size(), &pd));
        on_step |= pd.pos[0] > STEP_X && fabsf(pd.pos[2] - (59 - 2.25f)) < near;
        if (i == 0)
            continue;
        PacketPositionData before;
        read_PacketPositionData(positions[i - 1].payload.data(), positions[i - 1].payload.size(), &before);
        float dx = pd.pos[0] - before.pos[0], dy = pd.pos[1] - before.pos[1], dz = pd.pos[2] - before.pos[2];
        EXPECT_GT(dx * dx + dy * dy + dz * dz, 0.01f);
        // At most one a second (the server's clock adds a little jitter).
        EXPECT_GT(positions[i].time - positions[i - 1].time, 0.9);
    }
    EXPECT_TRUE(on_step);

    auto orientations = from_client(1, PACKET_ORIENTATION_DATA);
    for (size_t i = 1; i < orientations.size(); i++) {
        PacketOrientationData a, b;
        read_PacketOrientationData(orientations[i - 1].payload.data(), 12, &a);
        read_PacketOrientationData(orientations[i].payload.data(), 12, &b);
        float dot = a.orientation[0] * b.orientation[0] + a.orientation[1] * b.orientation[1] +
                    a.orientation[2] * b.orientation[2];
        EXPECT_GT(acosf(std::min(1.0f, dot)), 0.0087f);
        EXPECT_GT(orientations[i].time - orientations[i - 1].time, 0.04);
    }
    // No mouse moved: the view stays level along +x.
    ASSERT_GE(orientations.size(), 1u);
    PacketOrientationData o;
    read_PacketOrientationData(orientations.back().payload.data(), 12, &o);
    EXPECT_NEAR(o.orientation[0], 1.0f, 0.01f);

    ServerClientInfo info = server_client(server_, 1);
    EXPECT_EQ(info.malformed, 0);
    EXPECT_EQ(info.out_of_order, 0);
    EXPECT_EQ(server_client(server_, 0).malformed, 0);
    EXPECT_EQ(server_client(server_, 0).out_of_order, 0);

    // Both screenshots show the world, not a blank frame; copies are kept for a look.
    int kept = 0;
    for (const fs::path& shot : files_in_order(game_.path + "/screenshots")) {
        Image image;
        ASSERT_TRUE(image.load(shot.string()));
        int distinct = 0;
        const unsigned char* first = image.at(0, 0);
        for (unsigned y = 0; y < image.height; y += 7)
            for (unsigned x = 0; x < image.width; x += 7)
                distinct += memcmp(image.at(x, y), first, 3) != 0;
        EXPECT_GT(distinct, 100) << shot;
        fs::copy_file(shot, fs::path(KESTRAVA_BINARY_DIR) / ("two_clients_" + std::to_string(++kept) + ".png"),
                      fs::copy_options::overwrite_existing);
    }
}

namespace {

bool solid_here(int x, int y, int z) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_is_solid(&map_world, x, y, z);
}

// The local player of this process at a camera (game space) looking along the angles, with
// its eye where the tools expect it.
void stand_and_look(float x, float y, float z, float yaw, float pitch) {
    Player* me = &players[local_player_id];
    camera_x = x;
    camera_y = y;
    camera_z = z;
    camera_yaw = yaw;
    camera_pitch = pitch;
    me->eye_pos[0] = x;
    me->eye_pos[1] = y - 1.1f;
    me->eye_pos[2] = z;
    me->block_time = me->sprint_time = -10;
}

} // namespace

TEST_F(TwoClients, OneShootsTheOtherAndBothSeeBlocksBuiltAndDug) {
    ASSERT_FALSE(x_.display.empty());
    // Block edits mark chunks and queue support checks (run by nobody here).
    chunk_init();
    block_channels_create();
    particle_init();
    tracer_init();
    // This process: a player of the second team with the block tool and the spade, built by
    // the same tool rules as the real client's.
    ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(port_)).c_str()));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM; }, 10));
    join_menu_choice(2);
    join_menu_choice(1);
    ASSERT_TRUE(pump_until([] { return network_logged_in && players[local_player_id].alive; }, 5));
    const uint8_t me_id = local_player_id;

    // The real client joins the first team with the rifle.
    ClientProcess client(game_.path, {"-vsk://127.0.0.1:" + std::to_string(port_)}, {"DISPLAY=" + x_.display});
    uint8_t shooter = 0;
    ASSERT_NO_FATAL_FAILURE(real_client_joins_team_1(client, x_.display, server_, &shooter));
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    ASSERT_TRUE(pump_until([&] { return players[shooter].connected; }, 5));

    // Building: one block on the ground (top at map z 60), a spade dig into the ground and a
    // line of four blocks, each echoed by the server to both clients.
    camera_mode = CAMERA_FIRST_PERSON;
    Player* me = &players[local_player_id];
    local_player.blocks = 50;
    me->held_tool = TOOL_BLOCK;
    stand_and_look(60.5f, 6.5f, 100.5f, 0, 3.14f);
    tool_input.primary = true;
    tool_update_local();
    tool_input.primary = false;
    EXPECT_EQ(local_player.blocks, 49);
    ASSERT_TRUE(pump_until([] { return solid_here(60, 100, 59); }, 5));
    EXPECT_TRUE(server_map_solid(server_, 60, 100, 59));

    stand_and_look(60.5f, 6.5f, 110.5f, 0, 3.14f);
    tool_mouse_button(TOOL_BUTTON_SECONDARY, false);
    stand_and_look(63.5f, 6.5f, 110.5f, 0, 3.14f);
    tool_mouse_button(TOOL_BUTTON_SECONDARY, true);
    EXPECT_EQ(local_player.blocks, 45);
    ASSERT_TRUE(pump_until([] { return solid_here(63, 110, 59); }, 5));
    for (int x = 60; x <= 63; x++) {
        EXPECT_TRUE(solid_here(x, 110, 59)) << x;
        EXPECT_TRUE(server_map_solid(server_, x, 110, 59)) << x;
    }

    me->held_tool = TOOL_SPADE;
    stand_and_look(70.5f, 5.5f, 100.5f, 0, 3.14f);
    me->weapon_input = 2;
    tool_update_player(local_player_id); // the swing starts
    pump_for(1.1);
    stand_and_look(70.5f, 5.5f, 100.5f, 0, 3.14f);
    tool_update_player(local_player_id); // and lands
    me->weapon_input = 0;
    ASSERT_TRUE(pump_until([] { return !solid_here(70, 100, 60); }, 5));
    EXPECT_FALSE(solid_here(70, 100, 61));
    EXPECT_TRUE(solid_here(70, 100, 62));
    EXPECT_FALSE(server_map_solid(server_, 70, 100, 60));
    me->held_tool = TOOL_GUN;

    ASSERT_TRUE(caught_up(client, "edits sent")) << client.output();

    // The real client saves its map: the same edits arrived there.
    ASSERT_EQ(shell(xdo + "key F9"), 0);
    std::string saved;
    ASSERT_TRUE(pump_until(
        [&] {
            if (!fs::is_directory(game_.path + "/vxl"))
                return false;
            for (const auto& e : fs::directory_iterator(game_.path + "/vxl"))
                saved = e.path().string();
            return !saved.empty() && client.output().find("Saved map as") != std::string::npos;
        },
        5));
    {
        std::ifstream in(saved, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        VoxelMap theirs{};
        ASSERT_EQ(map_create(&theirs, 512, 512, 64, bytes.data(), (uint32_t)bytes.size()), 1);
        EXPECT_TRUE(map_is_solid(&theirs, 60, 100, 59));
        for (int x = 60; x <= 63; x++)
            EXPECT_TRUE(map_is_solid(&theirs, x, 110, 59)) << x;
        EXPECT_FALSE(map_is_solid(&theirs, 70, 100, 60));
        EXPECT_FALSE(map_is_solid(&theirs, 70, 100, 61));
        map_free(&theirs);
    }

    // Shooting: this player stands 5 blocks in front of the shooter, who looks along +x at
    // the height of its head.
    pump_for(1.5);
    ServerPlayer target = server_player(server_, 1);
    const float in_front[3] = {target.pos[0] + 5, target.pos[1], target.pos[2]};
    packets_position_to_game(in_front, me->pos);
    const float facing[3] = {-1, 0, 0};
    packets_vector_to_game(facing, me->orientation);
    ASSERT_TRUE(pump_until([&] { return fabsf(server_player(server_, 0).pos[0] - in_front[0]) < 0.01f; }, 3));
    pump_for(0.5); // a few world updates carry the new position
    ASSERT_TRUE(caught_up(client, "target placed")) << client.output();
    ASSERT_TRUE(click(xdo, 0.3));
    ASSERT_TRUE(pump_until([&] { return !from_client(1, PACKET_HIT).empty(); }, 3)) << client.output();
    auto hits = from_client(1, PACKET_HIT);
    ASSERT_EQ(hits[0].payload.size(), 2u);
    EXPECT_EQ(hits[0].payload[0], me_id);
    EXPECT_EQ(hits[0].payload[1], 1); // the head

    // A rifle's head shot kills; the server respawns the player a second later.
    ASSERT_TRUE(pump_until([] { return !players[local_player_id].alive; }, 3));
    EXPECT_FALSE(server_player(server_, 0).alive);
    EXPECT_EQ(chat_lines[1][0].text, std::string("DEV_CLIENT killed Observer (Headshot)"));
    ASSERT_TRUE(pump_until([] { return players[local_player_id].alive; }, 4));
    EXPECT_EQ(server_player(server_, 0).health, 100);

    // A column 3 blocks in front of the real client, up to its eye, and its gun emptied by
    // the server, so that it puts the gun away for the block tool: the cell it would build
    // in is outlined in red (the screenshot is kept as two_clients_build_target.png in the
    // build folder).
    ServerPlayer seen = server_player(server_, 1);
    const int cx = (int)floorf(seen.pos[0]) + 3, cy = (int)floorf(seen.pos[1]);
    const int top = (int)floorf(seen.pos[2] - 1.1f);
    PacketBlockLine column = {me_id, {cx, cy, 59}, {cx, cy, top}};
    uint8_t bytes[32];
    network_send(PACKET_BLOCK_LINE, bytes, write_PacketBlockLine(&column, bytes, sizeof(bytes)));
    ASSERT_TRUE(pump_until([&] { return solid_here(cx, cy, top); }, 5));
    ASSERT_TRUE(caught_up(client, "column built")) << client.output();
    // A rifle shot into the column first: the block hit is darkened by its damage. A click
    // that a loaded machine delivers while the gun is not ready fires nothing: shoot again.
    auto brightness = [](const Image& image, unsigned x, unsigned y) {
        const unsigned char* px = image.at(x, y);
        return px[0] + px[1] + px[2];
    };
    Image image;
    for (int attempt = 0; attempt < 3; attempt++) {
        pump_for(0.6);
        ASSERT_TRUE(click(xdo, 0.2));
        server_send_event(server_, 1, PacketWeaponReload{shooter, 0, 0});
        pump_for(1.0);
        const size_t shots = files_in_order(game_.path + "/screenshots").size();
        ASSERT_EQ(shell(xdo + "key F5"), 0);
        ASSERT_TRUE(pump_until([&] { return files_in_order(game_.path + "/screenshots").size() == shots + 1; }, 10))
            << client.output();
        pump_for(0.5);
        const fs::path shot = files_in_order(game_.path + "/screenshots").back();
        fs::copy_file(shot, fs::path(KESTRAVA_BINARY_DIR) / "two_clients_build_target.png",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(image.load(shot.string()));
        const unsigned mid_x = image.width / 2;
        if (brightness(image, mid_x, image.height / 2 - 20) + 60 < brightness(image, mid_x, image.height - 20))
            break;
    }
    int red = 0;
    for (unsigned y = 0; y < image.height; y++)
        for (unsigned x = 0; x < image.width; x++) {
            const unsigned char* px = image.at(x, y);
            red += px[0] > 200 && px[1] < 40 && px[2] < 40;
        }
    EXPECT_GT(red, 100);
    // The damaged block ahead is darker than the column's block below it.
    const unsigned mid_x = image.width / 2;
    EXPECT_LT(brightness(image, mid_x, image.height / 2 - 20) + 60, brightness(image, mid_x, image.height - 20));

    // Hits the server ignores (a player that does not exist) and one it deals: a torso hit
    // of this player's rifle.
    const PacketHit nobody = {77, 0}, torso = {shooter, 0};
    network_send(PACKET_HIT, bytes, write_PacketHit(&nobody, bytes, sizeof(bytes)));
    network_send(PACKET_HIT, bytes, write_PacketHit(&torso, bytes, sizeof(bytes)));
    ASSERT_TRUE(pump_until([&] { return server_player(server_, 1).health < 100; }, 3));
    EXPECT_EQ(server_player(server_, 1).health, 100 - 49);
    EXPECT_TRUE(server_player(server_, 1).alive);

    // A grenade gone off at once at the foot of the column: the blocks around it go on the
    // server and on both clients, and the real client, three blocks away, is hurt.
    PacketGrenade g = {me_id, 0, {cx + 0.5f, cy + 0.5f, 58.5f}, {0, 0, 0}};
    network_send(PACKET_GRENADE, bytes, write_PacketGrenade(&g, bytes, sizeof(bytes)));
    ASSERT_TRUE(pump_until([&] { return !solid_here(cx, cy, 58); }, 3));
    for (int z = 57; z <= 59; z++) {
        EXPECT_FALSE(solid_here(cx, cy, z)) << z;
        EXPECT_FALSE(server_map_solid(server_, cx, cy, z)) << z;
    }
    EXPECT_TRUE(server_map_solid(server_, cx, cy, 60)); // the ground stays
    int health = server_player(server_, 1).health;
    EXPECT_LT(health, 100 - 49);
    EXPECT_GT(health, 0);

    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(server_client(server_, i).malformed, 0) << i;
        EXPECT_EQ(server_client(server_, i).out_of_order, 0) << i;
    }
}

namespace {

template <class T>
std::vector<uint8_t> message(uint8_t id, const T& m, size_t (*writer)(const T*, uint8_t*, size_t)) {
    uint8_t b[PACKET_PAYLOAD_MAX + 1];
    b[0] = id;
    size_t n = writer(&m, b + 1, sizeof(b) - 1);
    return std::vector<uint8_t>(b, b + 1 + n);
}

} // namespace

TEST_F(TwoClients, HostileNumbersFromTheServerLeaveTheClientPlaying) {
    ASSERT_FALSE(x_.display.empty());
    ASSERT_NO_FATAL_FAILURE(watch_as_spectator(port_));

    ClientProcess client(game_.path, {"-vsk://127.0.0.1:" + std::to_string(port_)}, {"DISPLAY=" + x_.display});
    uint8_t player = 0;
    ASSERT_NO_FATAL_FAILURE(real_client_joins_team_1(client, x_.display, server_, &player));
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    ASSERT_TRUE(caught_up(client, "joined")) << client.output();

    // Finite but huge: the player's own position, the intel, a grenade as fast as a float goes
    // with a fuse that never ends, a score at the top of its range and then a kill.
    std::vector<std::vector<uint8_t>> hostile = {
        message(PACKET_POSITION_DATA, PacketPositionData{{1e30f, 1e30f, -1e30f}}, write_PacketPositionData),
        message(PACKET_MOVE_OBJECT, PacketMoveObject{0, 0, {1e30f, 1e30f, 1e30f}}, write_PacketMoveObject),
        message(PACKET_GRENADE, PacketGrenade{player, 3e38f, {100, 100, 30}, {3e38f, 0, 0}}, write_PacketGrenade),
        message(PACKET_GRENADE, PacketGrenade{player, 3e38f, {100, 100, 30}, {0.5f, 0, -0.5f}}, write_PacketGrenade),
        message(PACKET_PLAYER_PROPERTIES, PacketPlayerProperties{0, local_player_id, 100, 50, 3, 10, 50, INT32_MAX},
                write_PacketPlayerProperties),
        message(PACKET_KILL_ACTION, PacketKillAction{player, local_player_id, 0, 5}, write_PacketKillAction),
    };
    // Then a match state whose objects lie far outside the map: they are kept as sent, and
    // drawn (or not) without a coordinate overflowing.
    PacketStateData st{};
    st.player_id = player;
    memcpy(st.team_1_name, "Blue", 4);
    memcpy(st.team_2_name, "Green", 5);
    st.gamemode = GAMEMODE_CTF;
    st.has_mode_data = true;
    st.mode_data.ctf.capture_limit = 10;
    const float far[3] = {1e30f, -1e30f, 1e30f};
    memcpy(st.mode_data.ctf.team_1_intel.pos, far, sizeof(far));
    memcpy(st.mode_data.ctf.team_2_base, far, sizeof(far));
    hostile.push_back(message(PACKET_STATE_DATA, st, write_PacketStateData));
    for (const std::vector<uint8_t>& m : hostile)
        server_send_raw(server_, 1, m.data(), m.size());
    pump_for(2.0); // frames drawn with all of it, the grenade's whole flight among them
    ASSERT_EQ(shell(xdo + "key F5"), 0);
    ASSERT_TRUE(pump_until([&] { return !files_in_order(game_.path + "/screenshots").empty(); }, 10))
        << client.output();

    // Still running and still talking; the numbers that cannot be used were refused.
    ASSERT_TRUE(caught_up(client, "still here")) << client.output();
    int status;
    EXPECT_EQ(waitpid(client.pid, &status, WNOHANG), 0) << client.output();
    const std::string out = client.output();
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_NE(out.find("Position of the local player that is not finite or far outside the map: ignored"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Object 0 moved to a position that is not finite or far outside the map"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Grenade with a fuse, position or velocity"), std::string::npos) << out;
    fs::copy_file(files_in_order(game_.path + "/screenshots").front(),
                  fs::path(KESTRAVA_BINARY_DIR) / "two_clients_hostile.png", fs::copy_options::overwrite_existing);
}
