// 2D images: every HUD and menu picture as an OpenGL texture, the generated palette,
// minimap, fog and dummy textures, and the textured-rectangle drawing of the overlay.
// The pixel work (palette, resampling, gradients) is pure; the OpenGL side sits in
// texture_gl.cpp. Created at start-up, never freed. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct Texture {
    int32_t width;
    int32_t height;
    uint32_t id;      // OpenGL texture name; 0 when empty
    uint8_t* pixels;  // width × height RGBA, first row at the top; kept after upload
};

extern Texture texture_splash;
extern Texture texture_health;
extern Texture texture_block;
extern Texture texture_grenade;
extern Texture texture_semiammo;
extern Texture texture_smgammo;
extern Texture texture_shotgunammo;
extern Texture texture_semi;
extern Texture texture_smg;
extern Texture texture_shotgun;
extern Texture texture_white;
extern Texture texture_target;
extern Texture texture_indicator;
extern Texture texture_player;
extern Texture texture_medical;
extern Texture texture_intel;
extern Texture texture_command;
extern Texture texture_tracer;
extern Texture texture_ui_wait;
extern Texture texture_ui_join;
extern Texture texture_ui_reload;
extern Texture texture_ui_star;
extern Texture texture_ui_star_empty;
extern Texture texture_ui_bg;
extern Texture texture_ui_input;
extern Texture texture_ui_box_empty;
extern Texture texture_ui_box_check;
extern Texture texture_ui_collapsed;
extern Texture texture_ui_expanded;
extern Texture texture_ui_flags;
extern Texture texture_ui_alert;
extern Texture texture_palette;
extern Texture minimap_texture;
extern Texture fog_texture;
extern Texture texture_dummy;

// Block colour palette, shade s and hue h in 0..7: R in bits 0-7, G in 8-15, B in 16-23.
uint32_t palette_color(int shade, int hue);

// Size a w × h image is resampled to for a GPU limit: with non-power-of-two support the
// size itself, otherwise the next powers of two; each side capped at limit.
void texture_pow2_target(int width, int height, int limit, bool npot, int* new_width, int* new_height);

// Bilinear resampling of RGBA pixels into a new malloc'd buffer (exits when out of memory).
uint8_t* texture_resample(const uint8_t* pixels, int width, int height, int new_width, int new_height);

// Resizes the texture's pixels for the GPU limit (raised to min_limit when larger), logging
// the change. npot and max_size describe the driver.
void texture_resize_pow2_with(Texture* texture, int min_limit, bool npot, int max_size);

// The largest side of an image file that is decoded: the game's own pictures are at most
// 1024 pixels, news tiles smaller. A larger header is refused before any pixel memory is
// taken, whatever the file's own size.
constexpr unsigned TEXTURE_IMAGE_MAX = 2048;
// texture_decode_png's code for an image larger than TEXTURE_IMAGE_MAX on a side; above
// every LodePNG error code.
constexpr unsigned TEXTURE_ERROR_TOO_LARGE = 1000;

// PNG bytes to malloc'd RGBA pixels: 0, or LodePNG's error code, or TEXTURE_ERROR_TOO_LARGE
// with the header's size in *width and *height. No pixels on an error.
unsigned texture_decode_png(const unsigned char* data, size_t size, unsigned char** pixels, unsigned* width,
                            unsigned* height);

// Generated images (malloc'd RGBA): 64 × 64 palette, 512 × 512 radial fog gradient.
uint8_t* texture_palette_pixels();
uint8_t* texture_fog_pixels();

// OpenGL side.
void texture_init();
void texture_load(Texture* texture, const char* path);
void texture_create(Texture* texture, int width, int height, uint8_t* pixels);
void texture_resize_pow2(Texture* texture, int min_limit);
void texture_filter_linear(Texture* texture);
void texture_draw_sector(const Texture* texture, float x, float y, float w, float h, float u, float v, float us,
                         float vs);
void texture_draw(const Texture* texture, float x, float y, float w, float h);
void texture_draw_empty(float x, float y, float w, float h);
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);
