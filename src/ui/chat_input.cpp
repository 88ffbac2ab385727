/*
 * Keeps the chat line as zero-terminated UTF-8 and edits it in place. A non-zero chat_input_mode
 * means the line is open, and the key handling in commands.cpp routes keys by it. Opening replaces
 * the text, while paste, erase and completion work on its end. Sending reads both text and mode,
 * so it has to come before closing, which resets the mode. Two limits hold side by side:
 * CHAT_INPUT_MAX counts characters, the buffer size counts bytes with the terminator.
 */
#include "ui/chat_input.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "game/game_state.h"
#include "game/player.h"
#include "net/network.h"
#include "core/cp437.h"
#include "core/packets.h"
#include "ui/hud.h"

char chat_input[CHAT_INPUT_SIZE];

const char* const chat_input_commands[] = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};
const int chat_input_command_count = sizeof(chat_input_commands) / sizeof(chat_input_commands[0]);

void chat_input_open(int mode, const char* start) {
    chat_input_mode = mode;
    snprintf(chat_input, sizeof(chat_input), "%s", start ? start : "");
}

// The text stays in chat_input; the next open overwrites it.
void chat_input_close() {
    chat_input_mode = 0;
}

// An empty word scores 0, so nothing is completed right after a blank. A word longer than the
// candidate can still match: "/pingx" scores 10 against "/ping".
int chat_input_score(const char* word, const char* candidate) {
    int score = 0;
    for (size_t j = 0; word[j] && candidate[j]; j++) {
        unsigned char typed = (unsigned char)word[j], offered = (unsigned char)candidate[j];
        if (typed == offered)
            score += 2;
        else if (typed == '*' || tolower(typed) == tolower(offered))
            score += 1;
        else
            return 0;
    }
    return score;
}

bool chat_input_complete_with(char* line, size_t size, const char* const* candidates, int count) {
    size_t length = strnlen(line, size);
    // A length equal to size means no terminator was found, and strrchr below needs one.
    if (length == 0 || length >= size)
        return false;
    const char* blank = strrchr(line, ' ');
    size_t start = blank ? (size_t)(blank - line) + 1 : 0;
    const char* best = nullptr;
    int best_score = 0;
    for (int i = 0; i < count; i++) {
        if (!candidates[i])
            continue;
        int score = chat_input_score(line + start, candidates[i]);
        // Strictly greater, so the earlier candidate wins a tie: "/s" scores 4 against both
        // "/squad" and "/streak", and "/squad" is taken.
        if (score > best_score) {
            best_score = score;
            best = candidates[i];
        }
    }
    if (!best)
        return false;
    size_t candidate_length = strlen(best);
    // The whole line is counted, not what is left after the word, as the typed limit is.
    if (utf8_length(line, length) + utf8_length(best, candidate_length) >= (size_t)CHAT_INPUT_MAX ||
        start + candidate_length >= size)
        return false;
    memcpy(line + start, best, candidate_length + 1);
    return true;
}

bool chat_input_complete() {
    // The 16 is the room for commands; a longer chat_input_commands needs a larger array.
    const char* candidates[PLAYERS_MAX + 2 + 16];
    int count = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected)
            candidates[count++] = players[i].name;
    candidates[count++] = game_state.team_1.name;
    candidates[count++] = game_state.team_2.name;
    for (int i = 0; i < chat_input_command_count; i++)
        candidates[count++] = chat_input_commands[i];
    return chat_input_complete_with(chat_input, sizeof(chat_input), candidates, count);
}

void chat_input_paste(const char* text) {
    if (!text)
        return;
    size_t length = strnlen(chat_input, sizeof(chat_input));
    size_t chars = utf8_length(chat_input, length);
    size_t left = strlen(text);
    while (left > 0 && chars < (size_t)CHAT_INPUT_MAX) {
        uint32_t c;
        int n = utf8_decode(text, left < 4 ? left : 4, &c);
        if (n == 0) { // not UTF-8: left out
            text++;
            left--;
            continue;
        }
        // A clipboard often holds line breaks and tabs: in one chat line they are blanks.
        bool control = utf8_is_control(c);
        const char* bytes = control ? " " : text;
        size_t k = control ? 1 : (size_t)n;
        // Stops before a character that would not fit whole, so none is split and a byte is left
        // for the terminator.
        if (length + k >= sizeof(chat_input))
            break;
        memcpy(chat_input + length, bytes, k);
        length += k;
        chars++;
        text += n;
        left -= (size_t)n;
    }
    chat_input[length] = 0;
}

void chat_input_erase() {
    size_t length = strnlen(chat_input, sizeof(chat_input));
    // The whole last character, however many bytes it has.
    while (length > 0 && ((unsigned char)chat_input[length - 1] & 0xC0) == 0x80)
        length--;
    // The loop stopped at the character's first byte, which goes here: of C3 A9 the loop drops A9
    // and this drops C3.
    if (length > 0)
        length--;
    chat_input[length] = 0;
}

void chat_input_send() {
    if (!chat_input[0] || !network_connected)
        return;
    // Zeroed, and the conversion is offered one byte less than the field, so the text stays
    // terminated.
    PacketChatMessage msg{};
    msg.player_id = local_player_id;
    msg.chat_type = chat_input_mode == 2 ? 1 : 0;
    // Code page 437 where it holds the line, else 0xFF and the UTF-8.
    cp437_utf8_to_wire(chat_input, sizeof(chat_input), msg.text, sizeof(msg.text) - 1);
    uint8_t buffer[2 + PACKET_TEXT_MAX + 1];
    size_t n = write_PacketChatMessage(&msg, buffer, sizeof(buffer));
    if (n)
        network_send(PACKET_CHAT_MESSAGE, buffer, n);
}
