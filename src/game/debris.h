// Falling debris: structures the collapse thread cut loose (world/block.h) falling,
// tumbling and bouncing until they burst into particles. One locked list of FallingDebris
// records, owned by the main thread and drawn by the world pass.
#pragma once

#include "core/list.h"
#include "world/block.h"

// The most groups falling at once; a new one past it takes the oldest one's place, so that
// a flood of collapses keeps a frame's cost bounded.
constexpr uint32_t DEBRIS_MAX = 64;

extern LockedList<FallingDebris> falling_debris;

// Releases a group's GPU mesh when it bursts. Set by the renderer; null without OpenGL.
extern void (*debris_buffer_release)(MeshBuffer* buffer);

void debris_init();
// Moves the structures waiting in debris_channel into the list, each with its sound.
// Main loop, once per frame.
void debris_take_collapsed();
// Falls, turns and bounces every group; removes those that burst. Step in seconds.
void debris_update(float step);
