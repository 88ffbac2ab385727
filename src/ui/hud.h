// Screens: exactly one Hud record is active and draws everything in front of or instead
// of the world; the window layer hands it every input event. Owned by the main thread.
#pragma once

#include "game/chat.h"

struct Texture;
struct UiContext;

struct Hud {
    void (*init)();
    void (*render_3d)();
    void (*render_2d)(UiContext* ui, float scalex, float scaley);
    void (*input_keyboard)(int action_id, int action, int ctrl, int key);
    void (*input_mouse_move)(double x, double y);
    void (*input_mouse_button)(double x, double y, int button, int released, int ctrl);
    void (*input_scroll)(double yoffset);
    void (*input_touch)(void* touch, int type, float x, float y, float dx, float dy);
    Texture* (*ui_image)(int icon_id, bool* square);
    bool render_world;         // the main loop draws the world and simulates only while set
    bool render_local_player;  // the first-person view model is drawn only while set
    UiContext* ui;
};

extern Hud hud_ingame;
extern Hud hud_serverlist;
extern Hud hud_settings;
extern Hud hud_controls;
extern Hud hud_replays;

// Chat input line of the in-game screen (its mode is chat_input_mode): at most
// CHAT_INPUT_MAX characters are typed into it.
constexpr int CHAT_INPUT_MAX = 128;
constexpr int CHAT_INPUT_SIZE = CHAT_INPUT_MAX * 4 + 1; // UTF-8: up to 4 bytes a character
extern char chat_input[CHAT_INPUT_SIZE];

// Never null after start-up.
extern Hud* hud_active;

// Allocates the menu screens' UI contexts (start-up, once).
void hud_init();

// Clears a menu screen's UI context and sets its text callbacks and menu colours.
void hud_ui_reset(UiContext* ui);

// The icons every menu screen shows: the check mark, collapsed and expanded.
Texture* hud_common_icon(int icon_id, bool* square);

// The 2D pass of the active screen for a window of width × height pixels: with a UI
// context, the style is scaled, the frame built and its commands drawn.
void hud_render_2d(int width, int height);

// The only way to make a screen active: releases the toggle actions, resets the screen's
// UI context and calls its init.
void hud_change(Hud* screen);
