// Hostile protocol clients against a loopback server that checks them: chat by type and rate,
// names, and team and weapon changes. What each try achieves is read from what the other
// players receive. The server advances one fixed step per service round, so a second is 60
// rounds and timed rules run faster than real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loopback_fixture.h"
#include "core/packets.h"
#include "game/player.h"
#include "net/map_download.h"
#include "server_helpers.h"

using namespace server_helpers;

namespace {

constexpr int STEPS_PER_SECOND = 60;

class ServerRulesTest : public ::testing::Test {
protected:
    void serve() {
        options_.seed = 3;
        options_.step_per_service = true;
        options_.max_clients = 16;
        options_.connections_per_address = 16; // every test client comes from 127.0.0.1
        server_ = start_server(options_);
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        clients_.clear();
        server_destroy(server_);
    }

    // Server rounds with every client serviced, until done.
    bool step_until(const std::function<bool()>& done, int rounds = 4000) {
        for (int i = 0; i < rounds; i++) {
            server_service(server_, 0);
            for (auto& c : clients_)
                c->service();
            if (done())
                return true;
        }
        return false;
    }
    void seconds(double s) {
        step_until([] { return false; }, (int)(s * STEPS_PER_SECOND));
    }

    // A client with the match state, not joined.
    ProtoClient& connect() {
        clients_.push_back(std::make_unique<ProtoClient>());
        ProtoClient& c = *clients_.back();
        EXPECT_TRUE(c.connect(options_.port));
        EXPECT_TRUE(step_until([&] { return c.has_state; }, 400000));
        return c;
    }
    // Joins with the name's bytes as they are (NUL added), landed.
    ProtoClient& join(int8_t team, const std::string& name, uint8_t weapon = WEAPON_RIFLE) {
        ProtoClient& c = connect();
        send_join(c, team, weapon, name);
        EXPECT_TRUE(step_until([&] { return server_player(server_, c.id).joined; })) << name;
        seconds(2);
        return c;
    }
    static void send_join(ProtoClient& c, int8_t team, uint8_t weapon, const std::string& name) {
        const uint8_t head[11] = {c.id, (uint8_t)team, weapon, TOOL_GUN, 0, 0, 0, 0, 10, 20, 30};
        std::vector<uint8_t> p(sizeof(head) + name.size() + 1, 0);
        memcpy(p.data(), head, sizeof(head));
        memcpy(p.data() + sizeof(head), name.data(), name.size());
        c.send(PACKET_EXISTING_PLAYER, p.data(), p.size());
    }
    static void say(ProtoClient& c, uint8_t type, const char* text) {
        PacketChatMessage m{};
        m.player_id = c.id;
        m.chat_type = type;
        snprintf(m.text, sizeof(m.text), "%s", text);
        c.send(PACKET_CHAT_MESSAGE, m, write_PacketChatMessage);
    }

    static std::vector<PacketChatMessage> chats(const ProtoClient& c) {
        std::vector<PacketChatMessage> out;
        for (const Received& r : c.of(PACKET_CHAT_MESSAGE)) {
            PacketChatMessage m;
            if (read_PacketChatMessage(r.payload.data(), r.payload.size(), &m))
                out.push_back(m);
        }
        return out;
    }
    // Lines from a player (not the server's notices) that the client received.
    static int lines_from(const ProtoClient& c, uint8_t player, const std::string& prefix = "") {
        int n = 0;
        for (const PacketChatMessage& m : chats(c))
            n += m.player_id == player && m.chat_type <= 1 && std::string(m.text).rfind(prefix, 0) == 0;
        return n;
    }
    static bool heard(const ProtoClient& c, const char* text) {
        for (const PacketChatMessage& m : chats(c))
            if (std::string(m.text) == text)
                return true;
        return false;
    }
    // A system line to the client alone (a notice), or from player 255 (a disconnect reason).
    static std::string notice(const ProtoClient& c, bool reason) {
        std::string last;
        for (const PacketChatMessage& m : chats(c))
            if (m.chat_type == 2 && (m.player_id == 255) == reason)
                last = m.text;
        return last;
    }
    static std::vector<PacketKillAction> kills(const ProtoClient& c, uint8_t victim) {
        std::vector<PacketKillAction> out;
        for (const Received& r : c.of(PACKET_KILL_ACTION)) {
            PacketKillAction k;
            if (read_PacketKillAction(r.payload.data(), r.payload.size(), &k) && k.player_id == victim)
                out.push_back(k);
        }
        return out;
    }
    static std::vector<PacketCreatePlayer> spawns(const ProtoClient& c, int player = -1) {
        std::vector<PacketCreatePlayer> out;
        for (const Received& r : c.of(PACKET_CREATE_PLAYER)) {
            PacketCreatePlayer cp;
            if (read_PacketCreatePlayer(r.payload.data(), r.payload.size(), &cp) &&
                (player < 0 || cp.player_id == player))
                out.push_back(cp);
        }
        return out;
    }
    void change_team(ProtoClient& c, int8_t team) {
        c.send(PACKET_CHANGE_TEAM, PacketChangeTeam{c.id, team}, write_PacketChangeTeam);
    }
    void change_weapon(ProtoClient& c, uint8_t weapon) {
        c.send(PACKET_CHANGE_WEAPON, ChangeWeaponPacket{c.id, weapon}, write_ChangeWeaponPacket);
    }

    ServerOptions options_;
    Server* server_ = nullptr;
    std::vector<std::unique_ptr<ProtoClient>> clients_;
};

} // namespace

TEST_F(ServerRulesTest, ChatReachesOnlyItsAudienceAndOnlyAfterTheJoin) {
    serve();
    ProtoClient& early = connect();
    // Joins alternate sides: a side already larger takes nobody more.
    ProtoClient& blue = join(TEAM_1, "Blue");
    ProtoClient& green = join(TEAM_2, "Green");
    ProtoClient& mate = join(TEAM_1, "Mate");
    // Said before joining: nobody hears it, not even once the speaker has joined.
    say(early, 0, "early");
    seconds(0.5);
    send_join(early, TEAM_2, WEAPON_RIFLE, "Early");
    ASSERT_TRUE(step_until([&] { return server_player(server_, early.id).joined; }));

    struct Case {
        uint8_t type;
        const char* text;
        bool mate_hears, enemy_hears;
    };
    const Case cases[] = {
        {0, "to all", true, true},       {1, "to the team", true, false}, {2, "Kicked: forged", false, false},
        {3, "big centre", false, false}, {4, "notice", false, false},     {5, "warning", false, false},
        {6, "error", false, false},      {7, "plain", false, false},      {255, "odd", false, false},
    };
    for (const Case& c : cases)
        say(blue, c.type, c.text);
    seconds(1);
    for (const Case& c : cases) {
        EXPECT_EQ(heard(mate, c.text), c.mate_hears) << c.text;
        EXPECT_EQ(heard(green, c.text), c.enemy_hears) << c.text;
        EXPECT_EQ(heard(early, c.text), c.enemy_hears) << c.text;
        EXPECT_EQ(heard(blue, c.text), c.mate_hears) << c.text; // the speaker's own echo
    }
    for (const ProtoClient* c : {&blue, &mate, &green, &early})
        EXPECT_FALSE(heard(*c, "early"));
    // What reaches the others names the speaker and keeps the type.
    for (const PacketChatMessage& m : chats(mate)) {
        if (std::string(m.text) == "to the team") {
            EXPECT_TRUE(m.player_id == blue.id && m.chat_type == 1);
        }
    }
    // Every refusal counted, each kind logged once.
    EXPECT_EQ(server_client(server_, early.id).refused, 1);
    EXPECT_EQ(server_client(server_, blue.id).refused, 7);
}

TEST_F(ServerRulesTest, ChatFloodersAreMutedWithANoticeThenKickedWithAReason) {
    serve();
    ProtoClient& talker = join(TEAM_1, "Talker");
    ProtoClient& flooder = join(TEAM_1, "Flooder");
    ProtoClient& listener = join(TEAM_2, "Listener");

    // An honest talker: a burst of five, then a line a little more than a second apart.
    for (int i = 0; i < 5; i++)
        say(talker, 0, "burst");
    seconds(1.1);
    for (int i = 0; i < 6; i++) {
        say(talker, 0, "steady");
        seconds(1.1);
    }
    EXPECT_EQ(lines_from(listener, talker.id), 11);
    EXPECT_EQ(notice(talker, false), "");

    // A sixth line at once mutes, with a notice to the speaker alone.
    for (int i = 0; i < 7; i++)
        say(talker, 0, "hasty");
    seconds(1);
    EXPECT_EQ(lines_from(listener, talker.id, "hasty"), 1);
    EXPECT_NE(notice(talker, false).find("muted"), std::string::npos) << notice(talker, false);
    EXPECT_EQ(notice(listener, false), "");
    // Muted means muted, even at the rate; then the talker may speak again.
    say(talker, 0, "still muted");
    seconds(9.5);
    say(talker, 0, "back");
    seconds(0.5);
    EXPECT_EQ(lines_from(listener, talker.id, "still muted"), 0);
    EXPECT_EQ(lines_from(listener, talker.id, "back"), 1);
    EXPECT_TRUE(talker.connected);

    // A flooder, six lines a second: five get through, then mutes, then the kick with a reason.
    for (int second = 0; second < 30 && !flooder.disconnected; second++)
        for (int i = 0; i < 6 && !flooder.disconnected; i++) {
            say(flooder, 0, "spam");
            seconds(1.0 / 6);
        }
    ASSERT_TRUE(step_until([&] { return flooder.disconnected; }, 3000));
    EXPECT_EQ(flooder.disconnect_reason, 10u);
    EXPECT_EQ(notice(flooder, true), "Kicked: spamming");
    EXPECT_EQ(lines_from(listener, flooder.id), 5);
    EXPECT_TRUE(talker.connected && listener.connected);
}

TEST_F(ServerRulesTest, NamesArePrintableShortUniqueAndNeverEmpty) {
    serve();
    ProtoClient& watcher = join(TEAM_1, "Watcher");
    struct Case {
        std::string asked, given; // given empty: the join is refused
    };
    const Case cases[] = {
        {"Ace", "Ace"},
        {"Ace", "Ace2"},
        {"ace", "ace3"},
        {"", "Player"},
        {"   ", "Player2"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"}, // sixteen bytes: cut, not dropped
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMN2"},
        {"  Caf\x82 ", "Caf\x82"}, // code page 437 letters stay
        {"\x8Fgot \xC9\xCD\xBB\xFF", "\x8Fgot \xC9\xCD\xBB"}, // box drawing too; a no-break space trimmed
        // 0xFF and UTF-8: kept as sent, trimmed of its blanks, the same name as its code page
        // 437 form, cut to whole characters when a number needs room.
        {"\xFF Ωmega Жук\xC2\xA0", "\xFFΩmega Жук"},
        {"\xFF" "Caf\xC3\xA9", "\xFF" "Caf\xC3\xA9" "2"},
        {"\xFFЖЖЖЖЖЖЖЖЖ", "\xFFЖЖЖЖЖЖЖЖЖ"},
        {"\xFFЖЖЖЖЖЖЖЖЖ", "\xFFЖЖЖЖЖЖЖЖ2"},
        {"\xFF" "Bad\xC3(", ""},        // invalid UTF-8
        {"\xFF" "C1\xC2\x85", ""},      // a control character of UTF-8
        {"\xFF" "Over\xC0\xAF", ""},    // an overlong '/'
        {"Bad\x1b[2JName", ""},
        {"Tab\tName", ""},
        {std::string("Del\x7f", 4), ""},
    };
    for (const Case& c : cases) {
        ProtoClient& joiner = connect();
        send_join(joiner, TEAM_2, WEAPON_RIFLE, c.asked);
        if (!c.given.empty()) {
            ASSERT_TRUE(step_until([&] { return !spawns(watcher, joiner.id).empty(); })) << c.asked;
            EXPECT_EQ(std::string(spawns(watcher, joiner.id).back().name), c.given) << c.asked;
            EXPECT_EQ(std::string(server_player(server_, joiner.id).name), c.given);
            continue;
        }
        ASSERT_TRUE(step_until([&] { return joiner.disconnected; }, 3000)) << c.asked;
        EXPECT_EQ(joiner.disconnect_reason, 20u) << c.asked;
        EXPECT_EQ(notice(joiner, true), "Unprintable name");
        EXPECT_TRUE(spawns(watcher, joiner.id).empty()) << c.asked;
    }
}

TEST_F(ServerRulesTest, ChangesKillTheLivingAndWaitForTheRespawn) {
    serve();
    ProtoClient& blue = join(TEAM_1, "Blue");
    ProtoClient& watcher = join(TEAM_2, "Green");
    join(TEAM_1, "Mate");
    const size_t spawned = spawns(watcher, blue.id).size();

    // Alive: one death for the change, the respawn after the respawn time, with the new weapon.
    change_weapon(blue, WEAPON_SMG);
    seconds(1);
    ASSERT_EQ(kills(watcher, blue.id).size(), 1u);
    const PacketKillAction k = kills(watcher, blue.id)[0];
    EXPECT_EQ(k.killer_id, blue.id);
    EXPECT_EQ(k.kill_type, 6);
    EXPECT_EQ(k.respawn_time, 5);
    EXPECT_FALSE(server_player(server_, blue.id).alive);

    // Dead: another weapon too soon is refused; a team change only sets the next spawn's team;
    // neither kills again, refills or spawns earlier.
    change_weapon(blue, WEAPON_SHOTGUN);
    change_team(blue, TEAM_2);
    seconds(3.5);
    EXPECT_EQ(kills(watcher, blue.id).size(), 1u);
    EXPECT_EQ(spawns(watcher, blue.id).size(), spawned);
    EXPECT_EQ(server_player(server_, blue.id).health, 0);
    EXPECT_NE(notice(blue, false), "");
    ASSERT_TRUE(step_until([&] { return spawns(watcher, blue.id).size() > spawned; }, STEPS_PER_SECOND));
    const PacketCreatePlayer back = spawns(watcher, blue.id).back();
    EXPECT_EQ(back.weapon, WEAPON_SMG);
    EXPECT_EQ(back.team, TEAM_2);
    EXPECT_EQ(server_player(server_, blue.id).health, 100);

    // A change every tick for two seconds: one death, one message for it.
    seconds(3);
    const size_t before = watcher.received.size();
    for (int i = 0; i < 2 * STEPS_PER_SECOND; i++) {
        change_weapon(blue, (uint8_t)(i % 3));
        change_team(blue, (int8_t)(i % 2));
        seconds(1.0 / STEPS_PER_SECOND);
    }
    EXPECT_EQ(kills(watcher, blue.id).size(), 2u);
    int about_blue = 0;
    for (size_t i = before; i < watcher.received.size(); i++) {
        const Received& r = watcher.received[i];
        about_blue += r.id != PACKET_WORLD_UPDATE && !r.payload.empty() && r.payload[0] == blue.id;
    }
    EXPECT_EQ(about_blue, 1);
}

TEST_F(ServerRulesTest, TeamChangesKeepTheSidesEvenAndSpectatorsJoinAtOnce) {
    serve();
    ProtoClient& a = join(TEAM_1, "A");
    ProtoClient& c = join(TEAM_2, "C");
    ProtoClient& b = join(TEAM_1, "B");
    ProtoClient& viewer = join(TEAM_SPECTATOR, "Viewer");
    // Two against one: the lone one may not leave its side for the larger one.
    change_team(c, TEAM_1);
    seconds(1);
    EXPECT_TRUE(kills(viewer, c.id).empty());
    EXPECT_EQ(server_player(server_, c.id).team, TEAM_2);
    EXPECT_NE(notice(c, false), "");
    // One of the two may go over, as a join would.
    change_team(a, TEAM_2);
    seconds(1);
    EXPECT_EQ(kills(viewer, a.id).size(), 1u);
    EXPECT_EQ(server_player(server_, a.id).team, TEAM_2);
    // Two against one again: a spectator goes to the smaller side and is in at once.
    // A weapon chosen while watching is only what the spawn will carry.
    const size_t spawned = spawns(b, viewer.id).size();
    change_weapon(viewer, WEAPON_SHOTGUN);
    seconds(0.5);
    EXPECT_EQ(spawns(b, viewer.id).size(), spawned);
    change_team(viewer, TEAM_1);
    ASSERT_TRUE(step_until([&] { return spawns(b, viewer.id).size() > spawned; }, 10));
    EXPECT_EQ(spawns(b, viewer.id).back().team, TEAM_1);
    EXPECT_EQ(spawns(b, viewer.id).back().weapon, WEAPON_SHOTGUN);
    EXPECT_TRUE(kills(b, viewer.id).empty());
}

// The game's own client, with a name the server refuses: it learns why and says so.
class RefusedJoinTest : public LoopbackTest {};

TEST_F(RefusedJoinTest, TheClientShowsWhyItsNameWasRefused) {
    ServerOptions o;
    o.seed = 3;
    ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    // The client's own join never carries a control byte (see below): this one goes by hand.
    PacketExistingPlayer msg{};
    msg.player_id = local_player_id;
    msg.team = TEAM_1;
    msg.tool = TOOL_GUN;
    snprintf(msg.name, sizeof(msg.name), "%s", "Bell\aName");
    uint8_t buffer[12 + PACKET_NAME_SIZE];
    network_send(PACKET_EXISTING_PLAYER, buffer, write_PacketExistingPlayer(&msg, buffer, sizeof(buffer)));
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 10));
    EXPECT_STREQ(disconnect_reason, "Unprintable name");
    EXPECT_TRUE(log_.contains("server disconnected! reason: Unprintable name"));
    EXPECT_FALSE(server_player(server_, 0).joined);
}

TEST_F(RefusedJoinTest, AControlByteInTheSettingsNameGoesAsAQuestionMark) {
    snprintf(settings.name, sizeof(settings.name), "%s", "Bell\aName");
    ServerOptions o;
    o.seed = 3;
    ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    join_menu_choice(1);
    join_menu_choice(1);
    ASSERT_TRUE(pump_until([&] { return server_player(server_, 0).joined; }, 10));
    EXPECT_STREQ(server_player(server_, 0).name, "Bell?Name");
    EXPECT_TRUE(network_connected);
}
