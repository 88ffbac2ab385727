// Chat storage: the chat and the kill feed, newest line first, and the one centred message.
// Written by the message handlers and the in-game input, read by the HUD. Main thread only.
#pragma once

#include <cstdint>

constexpr int CHAT_CHANNELS = 2; // 0 chat, 1 kill feed
constexpr int CHAT_LINES = 9;
// A line holds 255 characters, as UTF-8 of up to four bytes each.
constexpr int CHAT_TEXT_LENGTH = 255;
constexpr int CHAT_TEXT_SIZE = 4 * CHAT_TEXT_LENGTH + 1;

// Colours: red in the low byte, then green, then blue.
constexpr uint32_t CHAT_RED = 0xFF;
constexpr uint32_t CHAT_YELLOW = 0xFFFF;
constexpr uint32_t CHAT_WHITE = 0xFFFFFF;

struct ChatLine {
    char text[CHAT_TEXT_SIZE];
    uint32_t color;
    float time; // clock_now() when added
};

struct CenterMessage {
    char text[CHAT_TEXT_SIZE];
    uint32_t color;
    float duration; // seconds; 0 hides it
    float start;
};

// chat_lines[channel][0] is the newest line; an empty text is an unused line.
extern ChatLine chat_lines[CHAT_CHANNELS][CHAT_LINES];
extern CenterMessage center_message;

// Chat input line of the in-game screen: 0 closed, 1 global, 2 team. While it is open
// typed keys go to the line, not to the game.
extern int chat_input_mode;

// Pushes older lines down (the oldest is dropped) and stores text (UTF-8), cut to 255
// characters.
// Channels other than 0 and 1 are ignored.
void chat_add(int channel, uint32_t color, const char* text);
void center_message_show(const char* text, float seconds, uint32_t color);
// Both channels emptied and the centred message hidden (a new connection).
void chat_clear();
