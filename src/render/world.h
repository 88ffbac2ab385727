// The world pass: fog and light set-up, the chunk meshes culled and drawn (with copies
// across the map's edges so it repeats endlessly), the small things that live in the
// world, and the tear-down. Main thread only.
#pragma once

#include "core/config.h"

// View distance in blocks.
constexpr float WORLD_VIEW_DISTANCE = CONFIG_RENDER_DISTANCE;

// Creates the two per-frame tesselators (start-up, once).
void world_init();

// Clear colour for the coming frame: the fog colour, or black during a map transfer.
void world_clear_color(float out[4]);

void world_pass_begin();
void world_render();
void world_pass_end();

// The build target of the block tool outlined in red, or the cells of the block line being
// dragged in white (enough blocks) or red; only while the camera looks through the local
// player's eyes. Drawn by the frame loop after the local tool rules.
void world_render_build_target();

// The falling structures, blended; drawn by the frame loop after the players and before
// world_pass_end.
void world_render_debris();

// When the world pass draws one of each thing it draws out of sight, so that the driver
// compiles their shaders before play needs them: on the first frame and after the settings
// that change them. The other two are test aids (KESTRAVA_WARM_UP=never, every).
enum WorldWarmUp { WORLD_WARM_UP_AS_NEEDED, WORLD_WARM_UP_NEVER, WORLD_WARM_UP_EVERY_FRAME };
extern WorldWarmUp world_warm_up;

// Light 0 for a model standing at map cell (x, z) and height y.
void world_light_at(int x, int y, int z);

// Chunk meshes within the view distance and the frustum, nearest first. Returns how many
// were drawn.
int chunk_draw_visible();

// Hands what has been drawn so far to the rasteriser. A software rasteriser (llvmpipe)
// bins a whole frame on the calling thread and only then fills it on its own threads; a
// frame handed over in parts fills one part while the next is binned. It changes no pixel.
// The frame loop calls it after the other players and before the overlays; the chunk
// pass calls it itself about every WORLD_FLUSH_VERTICES vertices.
void world_flush();
constexpr int WORLD_FLUSH_VERTICES = 40000;
