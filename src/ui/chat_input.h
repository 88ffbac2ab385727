// The in-game chat input line: opening it, editing it (typed characters, paste, erase),
// completing the word under the cursor from player, team and command names, and sending
// it. The line (chat_input, declared in ui/hud.h) and its mode (chat_input_mode) are owned
// by the main thread; pure apart from the send.
#pragma once

#include <cstddef>

// Commands offered by completion after the player and team names.
extern const char* const chat_input_commands[];
extern const int chat_input_command_count;

// Opens the line in mode 1 (global) or 2 (team), holding start.
void chat_input_open(int mode, const char* start);
void chat_input_close();

// Completion score of a candidate for a typed word: 2 for an equal character, 1 for a typed
// '*' or a match ignoring case, over the shorter of the two; 0 as soon as one differs.
int chat_input_score(const char* word, const char* candidate);

// Completes the word after the last blank of line (the whole line without one) with the
// best-scoring candidate when it scores above 0 and the line stays below the typed limit
// (line length + candidate length < 128). size is the buffer's. True when the line changed.
bool chat_input_complete_with(char* line, size_t size, const char* const* candidates, int count);

// Completion of chat_input from the connected players' names, both team names and the
// commands above, in that order.
bool chat_input_complete();

// Appends text to chat_input, cut at the typed limit.
void chat_input_paste(const char* text);
// Removes the last character, if any.
void chat_input_erase();
// Sends the line as a chat message (type 0 global, 1 team) when it is not empty and the
// client is connected.
void chat_input_send();
