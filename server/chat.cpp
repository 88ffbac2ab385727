#include "chat.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"

// A burst of this many lines, then one a second.
static constexpr double CHAT_BURST = 5, CHAT_PER_SECOND = 1;
static constexpr double CHAT_MUTE_SECONDS = 10;
// The mute that kicks, and how long after the last mute the count starts again.
static constexpr int CHAT_MUTES_KICK = 3;
static constexpr double CHAT_MUTES_FORGOTTEN = 120;
static constexpr double CHANGE_INTERVAL = 3;
static constexpr const char* NAME_DEFAULT = "Player";

// Codes of disconnect reasons clients know.
static constexpr uint32_t REASON_KICKED = 10, REASON_INVALID_NAME = 20;
// A client sends lines to all or to its team; system lines come from the server alone.
static constexpr uint8_t CHAT_ALL = 0, CHAT_TEAM = 1, CHAT_SYSTEM = 2;

void rules_reset(Server* s, Client* c) {
    memset(&c->rules, 0, sizeof(c->rules));
    c->rules.chat_tokens = CHAT_BURST;
    c->rules.chat_time = s->now;
}

// A client's name for the log: a slot not yet joined may hold the last player's.
static const char* who(const Client* c) {
    return c->info.joined ? c->name : "not joined";
}

void refusal_note(Server* s, Client* c, const char* kind) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.refused++;
    }
    for (ClientRefusal& r : c->rules.refusals) {
        if (r.kind && strcmp(r.kind, kind) != 0)
            continue;
        r.kind = kind;
        if (r.count++ == 0)
            log_warn("Refused %s from player %u (%s); more of these are counted", kind, (unsigned)c->info.player_id, who(c));
        return;
    }
}

void refusals_report(Server* s, const Client* c) {
    (void)s;
    for (const ClientRefusal& r : c->rules.refusals)
        if (r.kind && r.count > 1)
            log_info("Player %u (%s) was refused %s %i times", (unsigned)c->info.player_id, who(c), r.kind, r.count);
}

static void send_line(Server* s, Client* c, uint8_t player_id, const char* text) {
    PacketChatMessage line{};
    line.player_id = player_id;
    line.chat_type = CHAT_SYSTEM;
    snprintf(line.text, sizeof(line.text), "%s", text);
    uint8_t buffer[PACKET_TEXT_MAX + 16];
    client_send(s, c, PACKET_CHAT_MESSAGE, buffer, write_PacketChatMessage(&line, buffer, sizeof(buffer)));
}

void client_notice(Server* s, Client* c, const char* text) {
    if (c->peer)
        send_line(s, c, c->info.player_id, text);
}

void client_kick(Server* s, Client* c, const char* reason, uint32_t code) {
    if (!c->peer)
        return;
    log_warn("Kicking player %u (%s): %s", (unsigned)c->info.player_id, who(c), reason);
    // A system line from player 255 is the reason, read before the disconnect arrives.
    send_line(s, c, 255, reason);
    enet_peer_disconnect_later(c->peer, code);
}

// Takes one line from the client's allowance; false past the rate. Lines sent while muted
// spend it too, so a flooder is muted again as its mute ends.
static bool chat_take(Server* s, Client* c) {
    ClientRules& r = c->rules;
    r.chat_tokens += (s->now - r.chat_time) * CHAT_PER_SECOND;
    r.chat_tokens = r.chat_tokens > CHAT_BURST ? CHAT_BURST : r.chat_tokens;
    r.chat_time = s->now;
    if (s->now < r.muted_until) {
        r.chat_tokens = r.chat_tokens >= 1 ? r.chat_tokens - 1 : 0;
        refusal_note(s, c, "chat while muted");
        return false;
    }
    if (r.chat_tokens >= 1) {
        r.chat_tokens -= 1;
        return true;
    }
    if (r.mutes > 0 && s->now - r.last_mute > CHAT_MUTES_FORGOTTEN)
        r.mutes = 0;
    r.mutes++;
    r.last_mute = s->now;
    r.muted_until = s->now + CHAT_MUTE_SECONDS;
    refusal_note(s, c, "chat flooding");
    if (r.mutes >= CHAT_MUTES_KICK) {
        client_kick(s, c, "Kicked: spamming", REASON_KICKED);
        return false;
    }
    char notice[64];
    snprintf(notice, sizeof(notice), "Too many lines: you are muted for %i seconds", (int)CHAT_MUTE_SECONDS);
    client_notice(s, c, notice);
    return false;
}

void chat_receive(Server* s, Client* c, const uint8_t* payload, size_t length) {
    PacketChatMessage chat;
    if (!read_PacketChatMessage(payload, length, &chat))
        return;
    if (!c->info.joined) {
        refusal_note(s, c, "chat before joining");
        return;
    }
    if (chat.chat_type != CHAT_ALL && chat.chat_type != CHAT_TEAM) {
        refusal_note(s, c, "chat of a type only the server sends");
        return;
    }
    if (!chat_take(s, c))
        return;
    chat.player_id = c->info.player_id;
    uint8_t buffer[PACKET_TEXT_MAX + 16];
    const size_t n = write_PacketChatMessage(&chat, buffer, sizeof(buffer));
    if (chat.chat_type == CHAT_ALL) {
        clients_broadcast(s, PACKET_CHAT_MESSAGE, buffer, n);
        return;
    }
    for (Client& other : s->clients)
        if (other.peer && other.info.joined && other.team == c->team)
            client_send(s, &other, PACKET_CHAT_MESSAGE, buffer, n);
}

// Code page 437 prints every byte but the controls below 32 and 127.
static bool printable(uint8_t b) {
    return b >= 32 && b != 127;
}

// Space and the no-break space (255) do not count at either end of a name.
static bool blank(uint8_t b) {
    return b == ' ' || b == 255;
}

static bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        const char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

static bool name_taken(const Server* s, const Client* c, const char* name) {
    for (const Client& other : s->clients)
        if (&other != c && client_active(other) && same_name(other.name, name))
            return true;
    return false;
}

bool names_join(Server* s, Client* c, const uint8_t* name, size_t length, char out[PACKET_NAME_SIZE]) {
    for (size_t i = 0; i < length; i++) {
        if (!printable(name[i])) {
            refusal_note(s, c, "a name with control bytes");
            client_kick(s, c, "Unprintable name", REASON_INVALID_NAME);
            return false;
        }
    }
    size_t start = 0, end = length;
    while (start < end && blank(name[start]))
        start++;
    while (end > start && blank(name[end - 1]))
        end--;
    char base[CHAT_NAME_CHARS + 1];
    size_t n = end - start < (size_t)CHAT_NAME_CHARS ? end - start : (size_t)CHAT_NAME_CHARS;
    memcpy(base, name + start, n);
    base[n] = 0;
    if (n == 0)
        snprintf(base, sizeof(base), "%s", NAME_DEFAULT);
    snprintf(out, PACKET_NAME_SIZE, "%s", base);
    // A taken name gets the first free number, the name cut to leave room for it.
    for (int number = 2; name_taken(s, c, out) && number < 1000; number++) {
        char suffix[8];
        const int digits = snprintf(suffix, sizeof(suffix), "%i", number);
        const int keep = (int)strlen(base) < CHAT_NAME_CHARS - digits ? (int)strlen(base) : CHAT_NAME_CHARS - digits;
        snprintf(out, PACKET_NAME_SIZE, "%.*s%s", keep, base, suffix);
    }
    return true;
}

int rules_team_size(const Server* s, int8_t team, const Client* except) {
    int n = 0;
    for (const Client& c : s->clients)
        n += &c != except && client_active(c) && c.team == team;
    return n;
}

static int8_t other_side(int8_t team) {
    return team == TEAM_1 ? TEAM_2 : TEAM_1;
}

int8_t rules_join_team(const Server* s, const Client* c, int8_t wanted) {
    if (wanted != TEAM_SPECTATOR && rules_team_size(s, wanted, c) > rules_team_size(s, other_side(wanted), c))
        return other_side(wanted);
    return wanted;
}

bool rules_change_allowed(Server* s, Client* c, bool team, int8_t team_code) {
    double& allowed_at = team ? c->rules.team_change_at : c->rules.weapon_change_at;
    if (s->now < allowed_at) {
        refusal_note(s, c, team ? "a team change too soon" : "a weapon change too soon");
        client_notice(s, c, "Wait a moment before changing again");
        return false;
    }
    if (team && rules_join_team(s, c, team_code) != team_code) {
        refusal_note(s, c, "a team change to the larger side");
        client_notice(s, c, "That team has more players already");
        return false;
    }
    allowed_at = s->now + CHANGE_INTERVAL;
    return true;
}
