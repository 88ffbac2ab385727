#include "chat.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cp437.h"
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

// A client's name for the log (UTF-8): a slot not yet joined may hold the last player's.
static std::string who(const Client* c) {
    return c->info.joined ? cp437_wire_to_utf8(c->name) : "not joined";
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
            log_warn("Refused %s from player %u (%s); more of these are counted", kind, (unsigned)c->info.player_id,
                     who(c).c_str());
        return;
    }
}

void refusals_report(Server* s, const Client* c) {
    (void)s;
    for (const ClientRefusal& r : c->rules.refusals)
        if (r.kind && r.count > 1)
            log_info("Player %u (%s) was refused %s %i times", (unsigned)c->info.player_id, who(c).c_str(), r.kind,
                     r.count);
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
    log_warn("Kicking player %u (%s): %s", (unsigned)c->info.player_id, who(c).c_str(), reason);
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

// A name is code page 437, which prints every byte but the controls below 32 and 127, or
// 0xFF and UTF-8, which must be valid and hold no control character.
static bool printable(const uint8_t* name, size_t length, bool utf8) {
    const char* text = reinterpret_cast<const char*>(name);
    uint32_t cp;
    for (size_t i = 0; i < length;) {
        int n = utf8 ? utf8_decode(text + i, length - i, &cp) : 1;
        if (!utf8)
            cp = cp437_code_point(name[i]);
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            return false;
        i += (size_t)n;
    }
    return true;
}

// Space and the no-break space (255 in code page 437) do not count at either end of a name.
static size_t blank_at(const uint8_t* name, size_t length, bool utf8) {
    if (length >= 1 && name[0] == ' ')
        return 1;
    if (utf8)
        return length >= 2 && name[0] == 0xC2 && name[1] == 0xA0 ? 2 : 0;
    return length >= 1 && name[0] == 255 ? 1 : 0;
}

static size_t blank_before(const uint8_t* name, size_t end, bool utf8) {
    if (end >= 1 && name[end - 1] == ' ')
        return 1;
    if (utf8)
        return end >= 2 && name[end - 2] == 0xC2 && name[end - 1] == 0xA0 ? 2 : 0;
    return end >= 1 && name[end - 1] == 255 ? 1 : 0;
}

// Names are the same whatever their wire form and the case of their ASCII letters.
static bool same_name(const char* a, const char* b) {
    std::string x = cp437_wire_to_utf8(a), y = cp437_wire_to_utf8(b);
    auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; };
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i++)
        if (fold(x[i]) != fold(y[i]))
            return false;
    return true;
}

// The name in its wire form: base cut to leave room for the suffix, in characters and bytes.
static void compose_name(char out[PACKET_NAME_SIZE], bool utf8, const std::string& base, const char* suffix) {
    const size_t digits = strlen(suffix);
    const size_t chars = (size_t)CHAT_NAME_CHARS - digits;
    size_t n = base.size() < chars ? base.size() : chars;
    if (utf8)
        n = utf8_cut(base.data(), utf8_offset(base.data(), base.size(), chars), PACKET_NAME_SIZE - 2 - digits);
    snprintf(out, PACKET_NAME_SIZE, "%s%.*s%s", utf8 ? "\xFF" : "", (int)n, base.data(), suffix);
}

static bool name_taken(const Server* s, const Client* c, const char* name) {
    for (const Client& other : s->clients)
        if (&other != c && client_active(other) && same_name(other.name, name))
            return true;
    return false;
}

bool names_join(Server* s, Client* c, const uint8_t* name, size_t length, char out[PACKET_NAME_SIZE]) {
    bool utf8 = length > 0 && name[0] == 0xFF;
    if (utf8) {
        name++;
        length--;
    }
    if (!printable(name, length, utf8)) {
        refusal_note(s, c, "a name with control bytes or invalid UTF-8");
        client_kick(s, c, "Unprintable name", REASON_INVALID_NAME);
        return false;
    }
    size_t start = 0, end = length;
    for (size_t n; start < end && (n = blank_at(name + start, end - start, utf8)) > 0;)
        start += n;
    for (size_t n; end > start && (n = blank_before(name, end, utf8)) > 0;)
        end -= n;
    std::string base(reinterpret_cast<const char*>(name) + start, end - start);
    if (base.empty()) {
        base = NAME_DEFAULT;
        utf8 = false;
    }
    compose_name(out, utf8, base, "");
    // A taken name gets the first free number, the name cut to leave room for it.
    for (int number = 2; name_taken(s, c, out) && number < 1000; number++) {
        char suffix[8];
        snprintf(suffix, sizeof(suffix), "%i", number);
        compose_name(out, utf8, base, suffix);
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
