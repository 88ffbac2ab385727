// The asset tool's drawings that live outside assets.cpp. The tool owns every canvas it
// draws; nothing here keeps state between calls.
#pragma once

#include <string>

#include "raster.h"

// Flag atlas cell grid: 14 cells of 72 × 48 texels a row, the unknown-code cell at row 20.
enum {
    ASSETS_FLAG_W = 72,
    ASSETS_FLAG_H = 48,
    ASSETS_FLAG_COLUMNS = 14,
    ASSETS_FLAG_UNKNOWN_Y = 960,
};

// Draws png/ui/flags.png (1024 × 1024) into c.
void assets_draw_flags(Canvas& c, const RasterFont& font);

// The local server's news pictures: 256 × 128, 128 × 128 and 128 × 128.
void assets_draw_news_join(Canvas& c, const RasterFont& font);
void assets_draw_news_lan(Canvas& c, const RasterFont& font);
void assets_draw_news_version(Canvas& c, const RasterFont& font);

// The desktop icon, square, at any size.
void assets_draw_icon(Canvas& c);

// Writes every sound effect the game loads into <out_dir>/wav; returns how many failed.
int assets_write_sounds(const std::string& out_dir);

// Writes every voxel model the game loads into <out_dir>/kv6; returns how many failed.
int assets_write_models(const std::string& out_dir);
