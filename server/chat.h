// What players say and are called, and the rules of their team and weapon changes: chat by
// type and at a rate (flooders muted, then kicked), names made printable, unique and short,
// and one log line per kind of refused action of a client, with the count when it leaves.
#pragma once

#include "server_local.h"

// A name holds this many characters at most (the client's own setting holds as many).
constexpr int CHAT_NAME_CHARS = 15;

// A new connection starts with a full chat allowance, no mute, changes allowed, nothing refused.
void rules_reset(Server* s, Client* c);
// Counts a refused action of the client; the first of each kind is logged. The kind is a
// literal ("chat flooding"), kept by pointer; past a dozen kinds only the total counts.
void refusal_note(Server* s, Client* c, const char* kind);
// The counts of the kinds refused more than once, logged when the client leaves.
void refusals_report(Server* s, const Client* c);
// A red system line to the client alone.
void client_notice(Server* s, Client* c, const char* text);
// Disconnects the client with a reason its client shows (at most 16 characters reach the
// screen) and the matching disconnect code.
void client_kick(Server* s, Client* c, const char* reason, uint32_t code);

// A chat message as received (a NUL-terminated text after the id and type bytes).
void chat_receive(Server* s, Client* c, const uint8_t* payload, size_t length);
// The name a join asks for (length bytes, without the NUL) as the match will call the player:
// trimmed, cut, a default when empty, a number added when taken. False when the join is
// refused; the client has been told why.
bool names_join(Server* s, Client* c, const uint8_t* name, size_t length, char out[PACKET_NAME_SIZE]);

// Players of a team in the match, leaving one out.
int rules_team_size(const Server* s, int8_t team, const Client* except);
// The team a player asking for wanted is put in: a side already larger takes nobody more.
int8_t rules_join_team(const Server* s, const Client* c, int8_t wanted);
// Whether a team or weapon change may happen now (at most one of each per few seconds; a team
// change keeps the sides even as a join does). A refusal is noted and the client told.
bool rules_change_allowed(Server* s, Client* c, bool team, int8_t team_code);
