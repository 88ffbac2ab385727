/*
 * Keeps fixed arrays of recent chat lines and one centred message, each stamped with the clock
 * when it is stored. Text passes through one helper that cuts it first to the character limit,
 * then to the buffer, leaving a byte for the terminator.
 */
#include "game/chat.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/cp437.h"

ChatLine chat_lines[CHAT_CHANNELS][CHAT_LINES];
CenterMessage center_message;
int chat_input_mode = 0;

namespace {

// At most CHAT_TEXT_LENGTH characters, never half of one.
void store_text(char (&dst)[CHAT_TEXT_SIZE], const char* text) {
    size_t length = strlen(text);
    size_t n = utf8_offset(text, length, CHAT_TEXT_LENGTH);
    n = utf8_cut(text, n, sizeof(dst) - 1);
    memcpy(dst, text, n);
    dst[n] = 0;
}

} // namespace

void chat_add(int channel, uint32_t color, const char* text) {
    if (channel < 0 || channel >= CHAT_CHANNELS || !text)
        return;
    ChatLine* lines = chat_lines[channel];
    // The rows overlap, so this has to be memmove. It must run before row 0 is filled, or the
    // previous newest line would be lost.
    memmove(&lines[1], &lines[0], sizeof(ChatLine) * (CHAT_LINES - 1));
    store_text(lines[0].text, text);
    lines[0].color = color;
    lines[0].time = clock_now();
}

void center_message_show(const char* text, float seconds, uint32_t color) {
    store_text(center_message.text, text ? text : "");
    center_message.color = color;
    center_message.duration = seconds;
    center_message.start = clock_now();
}

void chat_clear() {
    memset(chat_lines, 0, sizeof(chat_lines));
    memset(&center_message, 0, sizeof(center_message));
}
