// The OpenGL side of the fonts: texture upload and the text draw call.
#include <GL/glew.h>
#include <cstring>

#include "ui/font.h"

namespace {

int gl_max_texture_size() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

uint32_t gl_upload(const uint8_t* bitmap, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void gl_release(uint32_t texture) {
    GLuint name = texture;
    glDeleteTextures(1, &name);
}

// Glyphs waiting in the glyph buffers, all of one baked texture, each vertex with the
// colour its text was given. A software rasteriser pays for every draw call's set-up, so
// the texts of a batch share as few calls as their textures and the buffers allow.
struct Queue {
    int depth = 0;        // open batches
    uint32_t texture = 0; // of the glyphs queued
    int glyphs = 0;
    float colors[FONT_BUFFER_GLYPHS * 6 * 4];
};
Queue queue;

void draw_queue() {
    if (queue.glyphs == 0)
        return;
    // The colour array leaves the current colour undefined: the callers' colour survives.
    GLfloat current[4];
    glGetFloatv(GL_CURRENT_COLOR, current);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_TEXCOORD_SCALE, 1.0f / FONT_TEXCOORD_SCALE, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, queue.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, font_positions);
    glTexCoordPointer(2, GL_SHORT, 0, font_texcoords);
    glColorPointer(4, GL_FLOAT, 0, queue.colors);
    glDrawArrays(GL_TRIANGLES, 0, queue.glyphs * 6);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glColor4fv(current);
    queue.glyphs = 0;
}

// Lays the text out at (x, y) into the queue in one colour, drawing whenever it fills.
void queue_text(const FontEntry* entry, float x, float y, float size, const char* text, const GLfloat color[4]) {
    if (queue.glyphs > 0 && queue.texture != entry->texture)
        draw_queue();
    queue.texture = entry->texture;
    FontPen pen;
    font_pen_start(&pen, x, y, size);
    const char* p = text;
    while (*p) {
        if (queue.glyphs == FONT_BUFFER_GLYPHS)
            draw_queue();
        const int at = queue.glyphs;
        const int n = font_layout(entry, &pen, &p, font_positions + at * 12, font_texcoords + at * 12,
                                  FONT_BUFFER_GLYPHS - at);
        for (int v = at * 6; v < (at + n) * 6; v++)
            memcpy(&queue.colors[v * 4], color, 4 * sizeof(GLfloat));
        queue.glyphs += n;
    }
}

} // namespace

bool font_shadow = false;
void (*font_drawn)(float x, float y, float width, float height, const char* text) = nullptr;

void font_gl_install() {
    font_backend = {gl_max_texture_size, gl_upload, gl_release};
}

void font_batch_begin() {
    queue.depth++;
}

void font_batch_end() {
    if (queue.depth > 0 && --queue.depth == 0)
        draw_queue();
}

void font_render(float x, float y, float size, const char* text) {
    FontEntry* entry = font_find(size);
    if (!entry || !text)
        return;

    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    if (font_shadow) {
        const GLfloat shadow[4] = {0, 0, 0, color[3] * 0.8f};
        queue_text(entry, x + 1, y - 1, size, text, shadow);
    }
    queue_text(entry, x, y, size, text, color);
    if (font_drawn && *text) {
        int lines = 1;
        for (const char* c = text; *c; c++)
            lines += *c == '\n';
        font_drawn(x, y, font_length(size, text) - 0.125f * size, size * (float)lines, text);
    }
    if (queue.depth == 0)
        draw_queue();
}
