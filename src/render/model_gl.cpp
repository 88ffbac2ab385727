// The OpenGL side of the voxel models: building their meshes on first use, the face and
// point drawing paths with team colours and tint, and the point program.
#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/world.h"

bool kv6_world_pass = false;
const float* kv6_cull_eye = nullptr;

namespace {

GLuint kv6_program = 0;
bool kv6_program_tried = false;

const char* VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";

const char* FRAGMENT_SHADER =
    "void main(void) {\n"
    "\tgl_FragColor = gl_Color;\n"
    "}\n";

// Uniform locations of the point program, looked up once after linking.
GLint uniform_dist_factor, uniform_size, uniform_fog, uniform_camera, uniform_model;

// The point program, when the driver runs GLSL; compiled once.
bool point_program_usable() {
    if (!gl_modern || !glCreateShader)
        return false;
    if (!kv6_program_tried) {
        kv6_program_tried = true;
        GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vertex, 1, &VERTEX_SHADER, nullptr);
        glCompileShader(vertex);
        GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(fragment, 1, &FRAGMENT_SHADER, nullptr);
        glCompileShader(fragment);
        kv6_program = glCreateProgram();
        glAttachShader(kv6_program, vertex);
        glAttachShader(kv6_program, fragment);
        glLinkProgram(kv6_program);
        uniform_dist_factor = glGetUniformLocation(kv6_program, "dist_factor");
        uniform_size = glGetUniformLocation(kv6_program, "size");
        uniform_fog = glGetUniformLocation(kv6_program, "fog");
        uniform_camera = glGetUniformLocation(kv6_program, "camera");
        uniform_model = glGetUniformLocation(kv6_program, "model");
    }
    return kv6_program != 0;
}

// A team's colour bytes × 0.75 (black for other codes).
void team_color(int team, float out[3]) {
    const uint8_t* c = team == 0 ? game_state.team_1.color : team == 1 ? game_state.team_2.color : nullptr;
    for (int i = 0; i < 3; i++)
        out[i] = c ? c[i] * 0.75f : 0;
}

void lighting_on() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

void lighting_off() {
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

void build_faces(Kv6Model* model) {
    Tesselator quads[2];
    kv6_build_faces(model, settings.greedy_meshing ? KV6_FACES_GREEDY : KV6_FACES_SAME_LOOK, &quads[0], &quads[1]);
    ChunkFaceGroups* groups[2] = {&model->mesh_groups, &model->team_groups};
    Kv6IndexedFaces faces[2];
    for (int k = 0; k < 2; k++) {
        chunk_group_faces(&quads[k], groups[k]);
        kv6_index_faces(&quads[k], &faces[k]);
        tesselator_free(&quads[k]);
    }
    auto upload = [](MeshBuffer* mesh, const Kv6IndexedFaces& f, const int16_t* texcoords) {
        mesh_buffer_create(mesh, true, true, texcoords != nullptr);
        mesh_buffer_upload_indexed(mesh, (uint32_t)f.positions.size() / 3, VERTEX_INT16, f.colors.data(),
                                   f.positions.data(), f.normals.data(), f.indices.data(), (uint32_t)f.indices.size(),
                                   texcoords);
    };
    // A tinted model multiplies its ordinary faces by a colour of its own, which the
    // team texture has no texel for: it keeps two meshes.
    model->joined = !model->colorize;
    if (model->joined) {
        Kv6JoinedFaces joined;
        kv6_join_faces(faces[0], model->mesh_groups, faces[1], model->team_groups, &joined);
        upload(&model->mesh, joined.faces, joined.texcoords.data());
        model->mesh_groups = joined.groups;
        model->team_mesh = MeshBuffer{};
    } else {
        upload(&model->mesh, faces[0], nullptr);
        upload(&model->team_mesh, faces[1], nullptr);
    }
    model->built = 1;
    model->built_points = 0;
}

void build_points(Kv6Model* model) {
    Kv6Points points, team;
    kv6_build_points(model, &points, &team);
    mesh_buffer_create(&model->mesh, true, !model->colorize);
    mesh_buffer_create(&model->team_mesh, true, false);
    model->joined = 0;
    mesh_buffer_upload(&model->mesh, points.count, VERTEX_POINTS, points.colors.data(), points.positions.data(),
                       points.normals.data());
    mesh_buffer_upload(&model->team_mesh, team.count, VERTEX_POINTS, nullptr, team.positions.data(),
                       team.normals.data());
    model->built = 1;
    model->built_points = 1;
}

// kv6_cull_eye in the space of the current model matrix; false when the matrix has no
// inverse (a model scaled to nothing), which then judges no face.
bool cull_eye_in_model(float out[3]) {
    mat4 inverse;
    glm_mat4_inv(matrix_model, inverse);
    vec4 eye = {kv6_cull_eye[0], kv6_cull_eye[1], kv6_cull_eye[2], 1}, local;
    glm_mat4_mulv(inverse, eye, local);
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(local[a]))
            return false;
        out[a] = local[a];
    }
    return true;
}

// Two texels per team code (0, 1, anything else): white for the ordinary faces of a joined
// mesh, then the team's colour (team_color), which its team faces pick by their texture
// coordinate. Refilled when a team's colour changes.
GLuint team_textures[3];
float team_texels[3][8];
int source_constant = -1; // of the face state's texture stage; -1 not set yet
GLuint bound_texture = 0; // by the face state

GLuint team_texture(int team) {
    const int code = team == 0 || team == 1 ? team : 2;
    float c[3];
    team_color(team, c);
    float texels[8] = {1, 1, 1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3; i++)
        texels[4 + i] = c[i] / 255;
    if (!team_textures[code] || memcmp(texels, team_texels[code], sizeof(texels)) != 0) {
        if (!team_textures[code]) {
            glGenTextures(1, &team_textures[code]);
            glBindTexture(GL_TEXTURE_2D, team_textures[code]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            glBindTexture(GL_TEXTURE_2D, team_textures[code]);
        }
        // 16 bits a channel keep the colour's quarter steps (× 0.75) that 8 bits round away.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 2, 1, 0, GL_RGBA, GL_FLOAT, texels);
        memcpy(team_texels[code], texels, sizeof(texels));
        bound_texture = team_textures[code];
    }
    return team_textures[code];
}

// The drawing state the models share: set up by the first model drawn and undone after
// it, or, during a batch, kept for the models after it.
enum ModelState { STATE_NONE, STATE_FACES, STATE_POINTS };
ModelState state = STATE_NONE;
bool batching = false;
bool program_in_use = false;

GLint shade_model_before = GL_SMOOTH;

void faces_state(bool on) {
    if (!on) {
        glShadeModel((GLenum)shade_model_before);
        glBindTexture(GL_TEXTURE_2D, 0);
        bound_texture = 0;
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        lighting_off();
        return;
    }
    // The triangles share corners: each shows only the look of its last corner.
    glGetIntegerv(GL_SHADE_MODEL, &shade_model_before);
    glShadeModel(GL_FLAT);
    lighting_on();
    // The texture stage only multiplies the vertex colour: by the team texture's texel
    // (joined meshes) or by the constant colour (set_source).
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    source_constant = -1;
    bound_texture = 0;
    glEnable(GL_TEXTURE_2D);
}

// What the vertex colour is multiplied by: the constant colour or the bound texture.
void set_source(bool constant) {
    if (source_constant == (int)constant)
        return;
    source_constant = constant;
    const GLint source = constant ? GL_CONSTANT : GL_TEXTURE;
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, source);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, source);
}

void bind_texture(GLuint id) {
    if (bound_texture == id)
        return;
    bound_texture = id;
    glBindTexture(GL_TEXTURE_2D, id);
}

void points_state(bool on) {
    if (settings.multisamples > 0) {
        if (on)
            glDisable(GL_MULTISAMPLE);
        else
            glEnable(GL_MULTISAMPLE);
    }
    if (!on) {
        if (program_in_use) {
            glUseProgram(0);
            glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
        } else {
            lighting_off();
        }
        program_in_use = false;
        return;
    }
    program_in_use = point_program_usable();
    if (program_in_use) {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(kv6_program);
        glUniform1f(uniform_dist_factor, kv6_world_pass ? 1 / WORLD_VIEW_DISTANCE : 0);
        glUniform3f(uniform_fog, fog_color[0], fog_color[1], fog_color[2]);
        glUniform3f(uniform_camera, camera_x, camera_y, camera_z);
    } else {
        const float attenuation[3] = {0, 0, 1};
        if (glPointParameterfv)
            glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        lighting_on();
    }
}

void use_state(ModelState wanted) {
    if (state == wanted)
        return;
    if (state == STATE_FACES)
        faces_state(false);
    else if (state == STATE_POINTS)
        points_state(false);
    state = wanted;
    if (state == STATE_FACES)
        faces_state(true);
    else if (state == STATE_POINTS)
        points_state(true);
}

void draw_faces(const Kv6Model* model, int team) {
    use_state(STATE_FACES);
    // Bound for the constant colour too: texturing needs a complete texture to apply.
    bind_texture(team_texture(team));
    if (model->joined) {
        // The team texture colours both kinds of faces in one draw.
        set_source(false);
    } else {
        // Texturing stays on for both meshes, so that they share one fragment program:
        // the ordinary voxels are multiplied by the tint (or white).
        set_source(true);
        const float tint[4] = {model->colorize ? model->tint[0] : 1, model->colorize ? model->tint[1] : 1,
                               model->colorize ? model->tint[2] : 1, 1};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, tint);
    }

    matrix_push(matrix_model);
    matrix_scale(matrix_model, model->scale, model->scale, model->scale);
    matrix_translate(matrix_model, -model->xpiv, -model->zpiv, -model->ypiv);
    matrix_upload();
    // The eye in the model's voxel space decides which face groups can face it.
    uint32_t facing = 63;
    float local[3];
    if (kv6_cull_eye && cull_eye_in_model(local)) {
        facing = chunk_groups_facing(&model->mesh_groups, local[0], local[1], local[2]);
        if (!model->joined)
            facing |= chunk_groups_facing(&model->team_groups, local[0], local[1], local[2]);
    }
    auto draw = [&](const MeshBuffer* mesh, const ChunkFaceGroups* groups) {
        int32_t first[6], count[6];
        int n = chunk_group_ranges(groups, facing, first, count);
        // Four corners of a quad are six indices.
        for (int i = 0; i < n; i++) {
            first[i] = first[i] / 4 * 6;
            count[i] = count[i] / 4 * 6;
        }
        mesh_buffer_draw_indexed_ranges(mesh, VERTEX_INT16, first, count, n);
    };
    draw(&model->mesh, &model->mesh_groups);

    if (!model->joined) {
        float c[3];
        team_color(team, c);
        const float constant[4] = {c[0] / 255, c[1] / 255, c[2] / 255, 1};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
        draw(&model->team_mesh, &model->team_groups);
    }

    matrix_pop(matrix_model);
    // Leaves the caller's matrix loaded, not the one scaled to voxels.
    matrix_upload();
    if (!batching)
        use_state(STATE_NONE);
}

// Screen size of a voxel one unit in front of the eye, for the current projection,
// window height and model matrix.
float point_size(const Kv6Model* model) {
    float f = 2 * atanf(1 / matrix_projection[1][1]);
    float a = (float)settings.yres / (2 * tanf(f / 2));
    float rows = 0;
    for (int r = 0; r < 3; r++) {
        float x = matrix_model[0][r], y = matrix_model[1][r], z = matrix_model[2][r];
        rows += sqrtf(x * x + y * y + z * z);
    }
    return a * 1.414f * model->scale * rows / 3;
}

void draw_points(const Kv6Model* model, int team) {
    use_state(STATE_POINTS);
    const float size = point_size(model);
    if (program_in_use) {
        glUniform1f(uniform_size, size);
        glUniformMatrix4fv(uniform_model, 1, GL_FALSE, (const float*)matrix_model);
    } else {
        glPointSize(size);
    }

    if (model->colorize)
        glColor3f(model->tint[0], model->tint[1], model->tint[2]);
    mesh_buffer_draw(&model->mesh, VERTEX_POINTS);
    float c[3];
    team_color(team, c);
    glColor3ub((GLubyte)c[0], (GLubyte)c[1], (GLubyte)c[2]);
    mesh_buffer_draw(&model->team_mesh, VERTEX_POINTS);
    if (!batching)
        use_state(STATE_NONE);
}

} // namespace

void kv6_render(Kv6Model* model, int team) {
    if (!model || model->voxel_count <= 0)
        return;
    if (!model->built) {
        if (!settings.voxlap_models) {
            // Face meshes are drawn from the next call on.
            build_faces(model);
            return;
        }
        build_points(model);
    }
    if (model->built_points)
        draw_points(model, team);
    else
        draw_faces(model, team);
}

void kv6_batch_begin() {
    batching = true;
}

void kv6_batch_end() {
    batching = false;
    use_state(STATE_NONE);
}

void kv6_release_state() {
    use_state(STATE_NONE);
}

void kv6_rebuild(Kv6Model* model) {
    if (!model->built)
        return;
    mesh_buffer_destroy(&model->mesh);
    if (!model->joined)
        mesh_buffer_destroy(&model->team_mesh);
    model->built = 0;
    model->joined = 0;
    model->built_points = 0;
}

void kv6_rebuild_all() {
    for (const Kv6ModelFile& f : kv6_model_files) {
        if (f.model->built)
            kv6_rebuild(f.model);
    }
}
