/*
 * Keeps each channel's lines as a fixed array sorted newest first, without a count: an empty text
 * marks an unused line, and zeroed memory means no lines and a hidden message.
 */
#include "game/chat.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"

ChatLine chat_lines[CHAT_CHANNELS][CHAT_LINES];
CenterMessage center_message;
int chat_input_mode = 0;

void chat_add(int channel, uint32_t color, const char* text) {
    if (channel < 0 || channel >= CHAT_CHANNELS || !text)
        return;
    ChatLine* lines = chat_lines[channel];
    memmove(&lines[1], &lines[0], sizeof(ChatLine) * (CHAT_LINES - 1));
    snprintf(lines[0].text, sizeof(lines[0].text), "%s", text);
    lines[0].color = color;
    lines[0].time = clock_now();
}

void center_message_show(const char* text, float seconds, uint32_t color) {
    snprintf(center_message.text, sizeof(center_message.text), "%s", text ? text : "");
    center_message.color = color;
    center_message.duration = seconds;
    center_message.start = clock_now();
}

void chat_clear() {
    memset(chat_lines, 0, sizeof(chat_lines));
    memset(&center_message, 0, sizeof(center_message));
}
