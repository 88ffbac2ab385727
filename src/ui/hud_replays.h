// The browser's "Replays" tab: the recordings of the replay folder, newest first, with their
// date, server, map, length and size; a row's "Play" plays it, "Delete" asks first. Its
// widgets are built here; the client draws the background and the commands. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UiContext;

struct ReplayListEntry {
    std::string path;
    std::string started; // "2027-01-04 10:31" (UTC)
    std::string server;
    std::string map;
    double seconds = 0;
    uint64_t size = 0;   // bytes
};

// The recordings (*.krec) of folder that read as recordings, newest first by their start.
std::vector<ReplayListEntry> hud_replays_scan(const std::string& folder);

// Plays a recording; installed by the client (null: the button does nothing).
extern void (*hud_replays_play)(const char* path);

// The tab becomes active: the folder is read again and no deletion is asked.
void hud_replays_enter();
void hud_replays_build(UiContext* ui, int width, int height);
