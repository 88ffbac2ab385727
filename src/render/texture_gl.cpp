// The OpenGL side of the textures: loading, uploading and drawing overlay rectangles.
#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>

#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "render/texture.h"

// Turns PNG files and generated pixel buffers into OpenGL textures and draws overlay rectangles as
// two triangles from client arrays. texture_init sends the file table through texture_load and the
// generated images through texture_create; both fit the size to the driver, then upload with
// nearest filtering, which texture_filter_linear can replace afterwards. The drawing functions
// build six corners and end in draw_quad: the textured ones set and clear their own texture and
// blend state, the empty ones use whatever state the caller has set. A GL context must be current
// for all of it.
Texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo, texture_smgammo,
    texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white, texture_target,
    texture_indicator, texture_player, texture_medical, texture_intel, texture_command, texture_tracer,
    texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input, texture_ui_box_empty,
    texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded, texture_ui_flags, texture_ui_alert,
    texture_ui_star, texture_ui_star_empty,
    texture_palette, minimap_texture, fog_texture, texture_dummy;

namespace {

struct TextureFile {
    Texture* texture;
    const char* path;
    // Applied after the load, because upload sets nearest filtering on each texture.
    bool linear;
};

const TextureFile texture_files[] = {
    {&texture_splash,       "png/splash.png",        false},
    {&texture_health,       "png/health.png",        false},
    {&texture_block,        "png/block.png",         false},
    {&texture_grenade,      "png/grenade.png",       false},
    {&texture_semiammo,     "png/semiammo.png",      false},
    {&texture_smgammo,      "png/smgammo.png",       false},
    {&texture_shotgunammo,  "png/shotgunammo.png",   false},
    {&texture_semi,         "png/semi.png",          false},
    {&texture_smg,          "png/smg.png",           false},
    {&texture_shotgun,      "png/shotgun.png",       false},
    {&texture_white,        "png/white.png",         false},
    {&texture_target,       "png/target.png",        false},
    {&texture_indicator,    "png/indicator.png",     false},
    {&texture_player,       "png/player.png",        false},
    {&texture_medical,      "png/medical.png",       false},
    {&texture_intel,        "png/intel.png",         false},
    {&texture_command,      "png/command.png",       false},
    {&texture_tracer,       "png/tracer.png",        false},
    {&texture_ui_wait,      "png/ui/wait.png",       true},
    {&texture_ui_join,      "png/ui/join.png",       false},
    {&texture_ui_reload,    "png/ui/reload.png",     false},
    {&texture_ui_star,      "png/ui/star.png",       true},
    {&texture_ui_star_empty, "png/ui/star_empty.png", true},
    {&texture_ui_bg,        "png/ui/bg.png",         false},
    {&texture_ui_input,     "png/ui/input.png",      false},
    {&texture_ui_box_empty, "png/ui/box_empty.png",  false},
    {&texture_ui_box_check, "png/ui/box_check.png",  false},
    {&texture_ui_collapsed, "png/ui/collapsed.png",  false},
    {&texture_ui_expanded,  "png/ui/expanded.png",   false},
    {&texture_ui_flags,     "png/ui/flags.png",      true},
    {&texture_ui_alert,     "png/ui/alert.png",      true},
};

bool has_npot() {
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    if (extensions && strstr(extensions, "ARB_texture_non_power_of_two"))
        return true;
    // Core contexts list extensions one by one only.
    GLint count = 0;
    // A context too old to know this query leaves count at 0, so the loop below is skipped and the
    // answer is false.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // GLEW exposes glGetStringi as a function pointer, null when the driver lacks it, hence the
    // test before the call.
    for (GLint i = 0; i < count && glGetStringi; i++) {
        const char* name = (const char*)glGetStringi(GL_EXTENSIONS, i);
        if (name && strstr(name, "ARB_texture_non_power_of_two"))
            return true;
    }
    return false;
}

int max_texture_size() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // A failed query leaves size at 0; 1024 then stands in as the limit.
    return size > 0 ? size : 1024;
}

void upload(Texture* texture) {
    glGenTextures(1, &texture->id);
    glBindTexture(GL_TEXTURE_2D, texture->id);
    // Null pixels reserve storage with undefined contents. Four bytes per pixel keep each row a
    // multiple of 4, so the default unpack alignment fits any width.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture->width, texture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 texture->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and not applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void draw_quad(const float* vertices, const float* coords) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The pointers refer to the callers' stack arrays, which are gone after they return, so no
    // later draw may find these arrays still enabled.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Fills 12 floats each of positions and coordinates. (x, y) is the corner where the image's first
// row starts, and the rectangle extends to y - h: x 10, y 100, w 20, h 30 covers x 10 to 30 and y
// 70 to 100. v grows as y falls, matching pixels stored top row first.
void rect_arrays(float x, float y, float w, float h, float u, float v, float us, float vs, float* vertices,
                 float* coords) {
    const float vtx[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float tex[12] = {u, v, u, v + vs, u + us, v + vs, u, v, u + us, v + vs, u + us, v};
    memcpy(vertices, vtx, sizeof(vtx));
    memcpy(coords, tex, sizeof(tex));
}

} // namespace

void texture_resize_pow2(Texture* texture, int min_limit) {
    texture_resize_pow2_with(texture, min_limit, has_npot(), max_texture_size());
}

// Keeps the pixels pointer in the texture, so the caller must not free it. The longer side is
// passed as min_limit, which keeps a smaller driver limit from shrinking the image.
void texture_create(Texture* texture, int width, int height, uint8_t* pixels) {
    texture->width = width;
    texture->height = height;
    texture->pixels = pixels;
    texture_resize_pow2(texture, width > height ? width : height);
    upload(texture);
}

void texture_load(Texture* texture, const char* path) {
    size_t size = 0;
    char* data = file_load(path, &size);
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = texture_decode_png((const unsigned char*)data, size, &pixels, &width, &height);
    // The decoded pixels are a separate buffer, so the file's bytes can go here, ahead of both
    // error returns.
    free(data);
    // Tested first because this code is not one of LodePNG's and has its own message. After either
    // error the texture is emptied, with id 0.
    if (error == TEXTURE_ERROR_TOO_LARGE) {
        log_warn("Could not load texture %s: %u x %u pixels, more than %u on a side", path, width, height,
                 TEXTURE_IMAGE_MAX);
        *texture = Texture{};
        return;
    }
    if (error) {
        log_warn("Could not load texture (%u): %s", error, error < 114 ? lodepng_error_text(error) : "unknown error code");
        *texture = Texture{};
        return;
    }
    texture->width = (int32_t)width;
    texture->height = (int32_t)height;
    texture->pixels = pixels;
    // 0 leaves the driver's own limit in force, unlike texture_create.
    texture_resize_pow2(texture, 0);
    upload(texture);
}

void texture_filter_linear(Texture* texture) {
    glBindTexture(GL_TEXTURE_2D, texture->id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_init() {
    for (const TextureFile& file : texture_files) {
        texture_load(file.texture, paths_data_file(file.path).c_str());
        if (file.linear)
            texture_filter_linear(file.texture);
    }
    texture_create(&texture_palette, 64, 64, texture_palette_pixels());
    // No pixels yet: this only reserves the storage, at a size that is already a power of two.
    texture_create(&minimap_texture, 512, 512, nullptr);
    texture_create(&fog_texture, 512, 512, texture_fog_pixels());
    texture_filter_linear(&fog_texture);
    // One RGBA pixel of zeros, transparent black, on the heap like the other pixel buffers.
    auto* dummy = static_cast<uint8_t*>(calloc(1, 4));
    if (!dummy)
        log_alloc_failure("texture_init", __LINE__);
    texture_create(&texture_dummy, 1, 1, dummy);
}

// us and vs are extents, not end coordinates: u 0.5 with us 0.25 shows 0.5 to 0.75 of the width.
// Texturing and blending are off on return, even if the caller had them on.
void texture_draw_sector(const Texture* texture, float x, float y, float w, float h, float u, float v, float us,
                         float vs) {
    float vertices[12], coords[12];
    rect_arrays(x, y, w, h, u, v, us, vs, vertices, coords);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture->id);
    draw_quad(vertices, coords);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(const Texture* texture, float x, float y, float w, float h) {
    texture_draw_sector(texture, x, y, w, h, 0, 0, 1, 1);
}

void texture_draw_empty(float x, float y, float w, float h) {
    float vertices[12], coords[12];
    rect_arrays(x, y, w, h, 0, 0, 1, 1, vertices, coords);
    draw_quad(vertices, coords);
}

// Here (x, y) is the centre, and angle is in radians. With w 4, h 2 and a quarter turn, corner
// (-2, 1) lands at (x - 1, y - 2).
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle) {
    float c = cosf(angle), s = sinf(angle);
    const float corners[6][2] = {
        {-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, -h / 2}, {w / 2, h / 2},
    };
    float vertices[12], coords[12], unused[12];
    // Only the coordinates are wanted; they fit because corners lists its points in the same order
    // as rect_arrays.
    rect_arrays(0, 0, 0, 0, 0, 0, 1, 1, unused, coords);
    for (int i = 0; i < 6; i++) {
        vertices[i * 2] = x + c * corners[i][0] - s * corners[i][1];
        vertices[i * 2 + 1] = y + s * corners[i][0] + c * corners[i][1];
    }
    draw_quad(vertices, coords);
}
