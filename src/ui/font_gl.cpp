// The OpenGL side of the fonts: texture upload and the text draw call.
#include <GL/glew.h>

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

} // namespace

bool font_shadow = false;
void (*font_drawn)(float x, float y, float width, float height, const char* text) = nullptr;

void font_gl_install() {
    font_backend = {gl_max_texture_size, gl_upload, gl_release};
}

void font_render(float x, float y, float size, const char* text) {
    FontEntry* entry = font_find(size);
    if (!entry || !text)
        return;

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_TEXCOORD_SCALE, 1.0f / FONT_TEXCOORD_SCALE, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, entry->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, font_positions);
    glTexCoordPointer(2, GL_SHORT, 0, font_texcoords);

    // Usually one draw call; a text of more glyphs than the buffers hold takes several.
    auto draw = [&](float at_x, float at_y) {
        FontPen pen;
        font_pen_start(&pen, at_x, at_y, size);
        const char* p = text;
        while (*p) {
            int n = font_layout(entry, &pen, &p, font_positions, font_texcoords, FONT_BUFFER_GLYPHS);
            if (n > 0)
                glDrawArrays(GL_TRIANGLES, 0, n * 6);
        }
    };
    if (font_shadow) {
        GLfloat color[4];
        glGetFloatv(GL_CURRENT_COLOR, color);
        glColor4f(0, 0, 0, color[3] * 0.8f);
        draw(x + 1, y - 1);
        glColor4fv(color);
    }
    draw(x, y);
    if (font_drawn && *text) {
        int lines = 1;
        for (const char* c = text; *c; c++)
            lines += *c == '\n';
        font_drawn(x, y, font_length(size, text) - 0.125f * size, size * (float)lines, text);
    }

    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}
