// The OpenGL side of the matrix stack: loading the renderer's matrices into the driver.
#include <GL/glew.h>

#include "core/matrix.h"

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf((const GLfloat*)matrix_view);
    glMultMatrixf((const GLfloat*)matrix_model);
}

void matrix_upload_projection() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf((const GLfloat*)matrix_projection);
}
