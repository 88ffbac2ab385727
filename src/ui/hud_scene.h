// Test aid: fixed in-game scenes for screenshots and the HUD benchmark. A scene overwrites
// the local player, some player slots, the chat and the toggles every frame it is applied,
// so the server's updates cannot move it. The client applies KESTRAVA_HUD_SCENE=name once
// the match state has arrived. Main thread only.
#pragma once

// Scenes: "gun" (first person with the rifle, chat and kill feed), "block" (the block tool
// and its palette), "score" (the scoreboard with both teams, a spectator and a carried
// intel), "edge" (near the map's corner: the minimap wraps), "map" (the large map with
// markers), "full" (a full scoreboard and six lines of chat and kill feed over the game),
// "follow" (dead, the respawn countdown, another player's eyes, the target name, the
// network graph, the exit prompt and a centred message), "capture" (the territory mode with
// the capture bar), "scope" (aiming the rifle), "team" and "weapon" (the team and weapon
// menus open over the game), "belt" (raising the block with the grenades used up: the tool
// belt), "intel" (the local player carries the other team's intel), "crowd" (the follow
// scene with the longest texts the game shows: full chat lines and input, long names, a
// long centred message, a busy network graph) and "crowdteam" (the overview with the team
// menu, a full scoreboard of long names and long team names), "overweapon" (the overview
// with the weapon menu, as a new player sees it after picking a team), "letters" (the gun
// scene with one white chat line, HUD_SCENE_LETTERS, alone). The client also knows
// "download": the map download screen drawn over the finished map, 40 % through.
// False for an unknown name.
bool hud_scene_apply(const char* name, float now);

// The chat line of the "letters" scene: code page 437 letters, Greek and box drawing.
inline constexpr char HUD_SCENE_LETTERS[] = "\xc3\x85got (Blue): na\xc3\xafve \xce\xa9 \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 \xc2\xa5";
