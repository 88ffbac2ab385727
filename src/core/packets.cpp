/*
 * Converts packet payloads between their packed little-endian byte form and plain structs. Each
 * reader walks a Reader cursor over the payload field by field, and each writer does the same with
 * a Writer, so the order of the calls is the wire layout and both halves of a pair must keep the
 * same order. Errors are sticky: a field that does not fit clears ok, the rest of the function
 * runs on harmlessly, and the result is checked once at the end. Readers then return false and
 * writers 0. Coordinates are passed through as sent; the packets_position and packets_vector
 * functions at the end change between map and game axes as a separate step.
 */
#include "core/packets.h"

#include <cstdio>
#include <cstring>

#ifndef KESTRAVA_REVISION
// Fallback for builds that do not define the revision themselves; it ends up in the text made by
// packets_version_self.
#define KESTRAVA_REVISION "0e1f5a3"
#endif

// Bounds-checked little-endian cursor: a read past the end clears ok and yields zeros.
struct Reader {
    const uint8_t* data;
    size_t length;
    size_t pos;
    bool ok;
};

static Reader reader_make(const uint8_t* data, size_t length) {
    // Null data counts as an empty payload, so the first read of a field fails instead of
    // dereferencing it.
    return Reader{data, data ? length : 0, 0, true};
}

static bool reader_has(Reader* r, size_t n) {
    // pos never passes length, so the subtraction cannot wrap, whereas pos + n could overflow for
    // a huge n. Once ok is false even a read that would fit is refused, so no later field is taken
    // from the wrong offset.
    if (!r->ok || r->length - r->pos < n) {
        r->ok = false;
        return false;
    }
    return true;
}

static uint8_t read_u8(Reader* r) {
    if (!reader_has(r, 1))
        return 0;
    return r->data[r->pos++];
}

static int8_t read_i8(Reader* r) {
    // Reinterprets the byte as two's complement: 255 becomes -1.
    return (int8_t)read_u8(r);
}

static uint32_t read_u32(Reader* r) {
    if (!reader_has(r, 4))
        return 0;
    const uint8_t* p = r->data + r->pos;
    r->pos += 4;
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02
    // 00 00 gives 1 + 2 * 256 = 513. The casts come before the shifts because a byte would
    // otherwise be promoted to int, and shifting it by 24 could reach the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int32_t read_i32(Reader* r) {
    return (int32_t)read_u32(r);
}

static float read_f32(Reader* r) {
    uint32_t bits = read_u32(r);
    float f;
    // Copies the bit pattern; a pointer cast would break the aliasing rules, and a value
    // conversion would change the number.
    memcpy(&f, &bits, sizeof(f));
    return f;
}

static void read_vec3(Reader* r, float v[3]) {
    v[0] = read_f32(r);
    v[1] = read_f32(r);
    v[2] = read_f32(r);
}

static void read_bytes(Reader* r, void* dest, size_t n) {
    // All or nothing: when fewer than n bytes are left, dest is zeroed completely and none of the
    // remaining bytes are copied.
    if (!reader_has(r, n)) {
        memset(dest, 0, n);
        return;
    }
    memcpy(dest, r->data + r->pos, n);
    r->pos += n;
}

// Text up to its NUL or the end of the payload, cut to fit size - 1 characters.
static void read_text(Reader* r, char* dest, size_t size) {
    size_t n = 0;
    while (r->ok && r->pos < r->length && r->data[r->pos] != 0) {
        // Characters that do not fit are still stepped over, so the cursor ends behind the whole
        // text. With size 4, "abcdef" is stored as "abc" and all six characters are consumed.
        if (n + 1 < size)
            dest[n++] = (char)r->data[r->pos];
        r->pos++;
    }
    // Running out of payload before a NUL is not an error: ok stays true and the text simply ends
    // there. After an earlier failure the loop is skipped and dest becomes the empty string.
    if (r->ok && r->pos < r->length)
        r->pos++; // the NUL
    dest[n] = 0;
}

// Counterpart of Reader for output: the first field that does not fit clears ok, and every later
// write is then dropped. The buffer belongs to the caller.
struct Writer {
    uint8_t* data;
    size_t capacity;
    size_t pos;
    bool ok;
};

static Writer writer_make(uint8_t* data, size_t capacity) {
    // A null buffer gets capacity 0, so any write into it fails and writer_result gives 0.
    return Writer{data, data ? capacity : 0, 0, true};
}

static bool writer_has(Writer* w, size_t n) {
    // Relies on pos never exceeding capacity, which holds because pos advances only after this
    // check has passed.
    if (!w->ok || w->capacity - w->pos < n) {
        w->ok = false;
        return false;
    }
    return true;
}

static void write_u8(Writer* w, uint8_t v) {
    if (writer_has(w, 1))
        w->data[w->pos++] = v;
}

static void write_u32(Writer* w, uint32_t v) {
    if (!writer_has(w, 4))
        return;
    uint8_t* p = w->data + w->pos;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    w->pos += 4;
}

static void write_f32(Writer* w, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    write_u32(w, bits);
}

static void write_vec3(Writer* w, const float v[3]) {
    write_f32(w, v[0]);
    write_f32(w, v[1]);
    write_f32(w, v[2]);
}

static void write_bytes(Writer* w, const void* src, size_t n) {
    // Zero bytes count as success and leave ok as it is; returning early also keeps memcpy from
    // being called with a src that may be null.
    if (n == 0 || !writer_has(w, n))
        return;
    memcpy(w->data + w->pos, src, n);
    w->pos += n;
}

// Text with its NUL, at most max characters of it.
static void write_text(Writer* w, const char* text, size_t max) {
    // strnlen stops at max, so text needs no NUL within its first max characters. The NUL is
    // written on top of them, making the field up to max + 1 bytes long: "abc" with max 2 becomes
    // 'a', 'b', 0.
    size_t n = strnlen(text, max);
    write_bytes(w, text, n);
    write_u8(w, 0);
}

// The payload size, or 0 if any field did not fit. The buffer may then already hold the fields
// before the failing one, so its contents mean nothing without a nonzero result.
static size_t writer_result(const Writer* w) {
    return w->ok ? w->pos : 0;
}

// Sets the pattern for the readers below: out is filled even on failure, with zeros for the fields
// that were cut off, so it is meaningful only when true is returned. Bytes after the last field
// are ignored; here 12 are needed and 20 would pass as well.
bool read_PacketPositionData(const uint8_t* data, size_t length, PacketPositionData* out) {
    Reader r = reader_make(data, length);
    read_vec3(&r, out->pos);
    return r.ok;
}

size_t write_PacketPositionData(const PacketPositionData* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_vec3(&w, in->pos);
    return writer_result(&w);
}

bool read_PacketOrientationData(const uint8_t* data, size_t length, PacketOrientationData* out) {
    Reader r = reader_make(data, length);
    read_vec3(&r, out->orientation);
    return r.ok;
}

size_t write_PacketOrientationData(const PacketOrientationData* in, uint8_t* out,
                                   size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_vec3(&w, in->orientation);
    return writer_result(&w);
}

bool read_PacketWorldUpdate(const uint8_t* data, size_t length, PacketWorldUpdate* out) {
    size_t entry_size;
    // The payload carries no count or format flag, so both follow from its length. An entry is two
    // vectors of 12 bytes, optionally preceded by an id byte: 48 bytes are two entries without
    // ids, 50 bytes two with ids. Empty payloads and lengths that fit neither size are refused
    // before out is touched.
    if (length > 0 && length % 24 == 0)
        entry_size = 24;
    else if (length > 0 && length % 25 == 0)
        entry_size = 25;
    else
        return false;
    size_t count = length / entry_size;
    // Surplus entries are dropped rather than failing the packet, which keeps the index below
    // PACKET_PLAYERS_MAX.
    if (count > PACKET_PLAYERS_MAX)
        count = PACKET_PLAYERS_MAX;
    Reader r = reader_make(data, length);
    for (size_t i = 0; i < count; i++) {
        PacketWorldUpdateEntry* e = &out->entries[i];
        // Without an id byte the position in the list is the player id, so such a list has to
        // cover players from 0 upwards without gaps.
        e->player_id = entry_size == 25 ? read_u8(&r) : (uint8_t)i;
        read_vec3(&r, e->pos);
        read_vec3(&r, e->orientation);
    }
    out->count = (int)count;
    return r.ok;
}

size_t write_PacketWorldUpdate(const PacketWorldUpdate* in, bool named, uint8_t* out,
                               size_t capacity) {
    // An empty list is refused because read_PacketWorldUpdate rejects an empty payload too. A
    // count that is too large is refused as a whole here, whereas the reader cuts it down.
    if (in->count <= 0 || in->count > PACKET_PLAYERS_MAX)
        return 0;
    Writer w = writer_make(out, capacity);
    for (int i = 0; i < in->count; i++) {
        const PacketWorldUpdateEntry* e = &in->entries[i];
        // named selects the 25-byte layout. Without it player_id is not sent, and the receiver
        // numbers the entries by position.
        if (named)
            write_u8(&w, e->player_id);
        write_vec3(&w, e->pos);
        write_vec3(&w, e->orientation);
    }
    return writer_result(&w);
}

// Messages of two one-byte fields share one shape.
#define PACKET_TWO_BYTES(T, a, b)                                         \
    bool read_##T(const uint8_t* data, size_t length, T* out) {           \
        Reader r = reader_make(data, length);                             \
        out->a = (decltype(out->a))read_u8(&r);                           \
        out->b = (decltype(out->b))read_u8(&r);                           \
        return r.ok;                                                      \
    }                                                                     \
    size_t write_##T(const T* in, uint8_t* out, size_t capacity) {        \
        Writer w = writer_make(out, capacity);                            \
        write_u8(&w, (uint8_t)in->a);                                     \
        write_u8(&w, (uint8_t)in->b);                                     \
        return writer_result(&w);                                         \
    }

// Same pair for a single byte field. There is no cast here, so the field's type must convert to
// and from uint8_t by itself.
#define PACKET_ONE_BYTE(T, a)                                             \
    bool read_##T(const uint8_t* data, size_t length, T* out) {           \
        Reader r = reader_make(data, length);                             \
        out->a = read_u8(&r);                                             \
        return r.ok;                                                      \
    }                                                                     \
    size_t write_##T(const T* in, uint8_t* out, size_t capacity) {        \
        Writer w = writer_make(out, capacity);                            \
        write_u8(&w, in->a);                                              \
        return writer_result(&w);                                         \
    }

// Each line defines one read_ and one write_ function. The arguments after the type are its member
// names in wire order, so swapping them changes the format.
PACKET_TWO_BYTES(PacketInputData, player_id, keys)
PACKET_TWO_BYTES(PacketWeaponInput, player_id, input)
PACKET_TWO_BYTES(PacketHit, player_id, hit_type)
PACKET_TWO_BYTES(PacketSetTool, player_id, tool)
PACKET_TWO_BYTES(PacketIntelCapture, player_id, winning)
PACKET_TWO_BYTES(PacketChangeTeam, player_id, team)
PACKET_TWO_BYTES(ChangeWeaponPacket, player_id, weapon)
PACKET_ONE_BYTE(PacketPlayerLeft, player_id)
PACKET_ONE_BYTE(PacketIntelPickup, player_id)
PACKET_ONE_BYTE(PacketRestock, player_id)
PACKET_ONE_BYTE(PacketMapCached, cached)

bool read_PacketSetHp(const uint8_t* data, size_t length, PacketSetHp* out) {
    // Fixed 14 bytes: two single bytes and a 12-byte vector.
    Reader r = reader_make(data, length);
    out->health = read_u8(&r);
    out->damage_type = read_u8(&r);
    read_vec3(&r, out->source);
    return r.ok;
}

size_t write_PacketSetHp(const PacketSetHp* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->health);
    write_u8(&w, in->damage_type);
    write_vec3(&w, in->source);
    return writer_result(&w);
}

// Fixed 29 bytes: id, fuse and two vectors. The fuse starts at byte 1 with no padding, which is
// why fields are read one at a time instead of laying the struct over the payload.
bool read_PacketGrenade(const uint8_t* data, size_t length, PacketGrenade* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->fuse = read_f32(&r);
    read_vec3(&r, out->pos);
    read_vec3(&r, out->velocity);
    return r.ok;
}

size_t write_PacketGrenade(const PacketGrenade* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_f32(&w, in->fuse);
    write_vec3(&w, in->pos);
    write_vec3(&w, in->velocity);
    return writer_result(&w);
}

// The colour travels as blue, green, red; reading it in the usual red-first order would swap two
// channels.
bool read_PacketSetColor(const uint8_t* data, size_t length, PacketSetColor* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->blue = read_u8(&r);
    out->green = read_u8(&r);
    out->red = read_u8(&r);
    return r.ok;
}

size_t write_PacketSetColor(const PacketSetColor* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->blue);
    write_u8(&w, in->green);
    write_u8(&w, in->red);
    return writer_result(&w);
}

// 0 id, 1 team, 2 weapon, 3 tool, 4 score, 8 blue, 9 green, 10 red, 11 name.
bool read_PacketExistingPlayer(const uint8_t* data, size_t length, PacketExistingPlayer* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    // Signed, so a sent byte of 255 arrives as team -1; the writer's cast to uint8_t turns it back
    // into 255.
    out->team = read_i8(&r);
    out->weapon = read_u8(&r);
    out->tool = read_u8(&r);
    out->score = read_i32(&r);
    out->blue = read_u8(&r);
    out->green = read_u8(&r);
    out->red = read_u8(&r);
    // The name is the only part of variable length. A payload that stops after its 11 fixed bytes
    // is still accepted and gives an empty name.
    read_text(&r, out->name, sizeof(out->name));
    return r.ok;
}

size_t write_PacketExistingPlayer(const PacketExistingPlayer* in, uint8_t* out,
                                  size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, (uint8_t)in->team);
    write_u8(&w, in->weapon);
    write_u8(&w, in->tool);
    write_u32(&w, (uint32_t)in->score);
    write_u8(&w, in->blue);
    write_u8(&w, in->green);
    write_u8(&w, in->red);
    // One less than the array, so that with its NUL the text fills at most sizeof(in->name) bytes
    // and read_text can restore it uncut.
    write_text(&w, in->name, sizeof(in->name) - 1);
    return writer_result(&w);
}

// Fixed 14 bytes. The team is unsigned here, unlike in the two player packets, where it is signed.
bool read_PacketMoveObject(const uint8_t* data, size_t length, PacketMoveObject* out) {
    Reader r = reader_make(data, length);
    out->object_id = read_u8(&r);
    out->team = read_u8(&r);
    read_vec3(&r, out->pos);
    return r.ok;
}

size_t write_PacketMoveObject(const PacketMoveObject* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->object_id);
    write_u8(&w, in->team);
    write_vec3(&w, in->pos);
    return writer_result(&w);
}

// 0 id, 1 weapon, 2 team, 3 pos, 15 name.
bool read_PacketCreatePlayer(const uint8_t* data, size_t length, PacketCreatePlayer* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    // Weapon comes before team here, the reverse of read_PacketExistingPlayer, so the two cannot
    // share a reading routine.
    out->weapon = read_u8(&r);
    out->team = read_i8(&r);
    read_vec3(&r, out->pos);
    read_text(&r, out->name, sizeof(out->name));
    return r.ok;
}

size_t write_PacketCreatePlayer(const PacketCreatePlayer* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->weapon);
    write_u8(&w, (uint8_t)in->team);
    write_vec3(&w, in->pos);
    write_text(&w, in->name, sizeof(in->name) - 1);
    return writer_result(&w);
}

// Fixed 14 bytes: two single bytes and three signed 32-bit coordinates, whole numbers rather than
// the floats used for positions elsewhere.
bool read_PacketBlockAction(const uint8_t* data, size_t length, PacketBlockAction* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->action = read_u8(&r);
    out->x = read_i32(&r);
    out->y = read_i32(&r);
    out->z = read_i32(&r);
    return r.ok;
}

size_t write_PacketBlockAction(const PacketBlockAction* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->action);
    // The cast keeps the two's complement bits: -1 is sent as four bytes of 255, and read_i32
    // restores it.
    write_u32(&w, (uint32_t)in->x);
    write_u32(&w, (uint32_t)in->y);
    write_u32(&w, (uint32_t)in->z);
    return writer_result(&w);
}

// Fixed 25 bytes: the id, then all three start coordinates before the three end coordinates.
bool read_PacketBlockLine(const uint8_t* data, size_t length, PacketBlockLine* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    for (int i = 0; i < 3; i++)
        out->start[i] = read_i32(&r);
    for (int i = 0; i < 3; i++)
        out->end[i] = read_i32(&r);
    return r.ok;
}

size_t write_PacketBlockLine(const PacketBlockLine* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    for (int i = 0; i < 3; i++)
        write_u32(&w, (uint32_t)in->start[i]);
    for (int i = 0; i < 3; i++)
        write_u32(&w, (uint32_t)in->end[i]);
    return writer_result(&w);
}

// 0 id, 1 fog, 4 team 1 colour, 7 team 2 colour, 10 and 20 names, 30 mode, 31 mode data
// (52 bytes flag mode; territory mode a count and up to 16 records of 13 bytes, 209 bytes
// in full; an unknown mode carries nothing we read).
bool read_PacketStateData(const uint8_t* data, size_t length, PacketStateData* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    read_bytes(&r, out->fog_color, 3);
    read_bytes(&r, out->team_1_color, 3);
    read_bytes(&r, out->team_2_color, 3);
    // Names are fixed-width fields, copied whole with whatever follows a short name's NUL.
    // read_text would stop at that NUL and leave the cursor short of the next field.
    read_bytes(&r, out->team_1_name, PACKET_TEAM_NAME_LENGTH);
    read_bytes(&r, out->team_2_name, PACKET_TEAM_NAME_LENGTH);
    out->gamemode = read_u8(&r);
    // Cleared before the mode is examined, so an unknown mode leaves defined, empty data behind,
    // and territory records that were not sent read as zero.
    out->has_mode_data = false;
    memset(&out->mode_data, 0, sizeof(out->mode_data));
    if (out->gamemode == GAMEMODE_CTF) {
        // Copied straight into the struct, so CtfState must match the wire byte for byte, without
        // padding. Adding or reordering a member changes the protocol; the same holds for
        // Territory and TcState.
        read_bytes(&r, &out->mode_data.ctf, sizeof(CtfState));
        out->has_mode_data = true;
    } else if (out->gamemode == GAMEMODE_TC) {
        // Servers may send only the records the count names (there is room for 16); the
        // ones not sent stay zero.
        TcState* tc = &out->mode_data.tc;
        tc->territory_count = read_u8(&r);
        // Limits the copy to the records there is room for. A count of 3 reads 3 * 13 = 39 bytes,
        // and a payload holding fewer than the count promises fails.
        size_t records = tc->territory_count < GAME_TERRITORIES_MAX ? tc->territory_count : GAME_TERRITORIES_MAX;
        read_bytes(&r, tc->territories, records * sizeof(Territory));
        out->has_mode_data = true;
    }
    return r.ok;
}

size_t write_PacketStateData(const PacketStateData* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_bytes(&w, in->fog_color, 3);
    write_bytes(&w, in->team_1_color, 3);
    write_bytes(&w, in->team_2_color, 3);
    write_bytes(&w, in->team_1_name, PACKET_TEAM_NAME_LENGTH);
    write_bytes(&w, in->team_2_name, PACKET_TEAM_NAME_LENGTH);
    write_u8(&w, in->gamemode);
    // Territory mode sends the full TcState whatever its count, 31 + 209 = 240 bytes in all, and
    // flag mode 31 + 52 = 83. The reader takes the records the count names and ignores the rest.
    // Other modes end after the mode byte.
    if (in->gamemode == GAMEMODE_CTF)
        write_bytes(&w, &in->mode_data.ctf, sizeof(CtfState));
    else if (in->gamemode == GAMEMODE_TC)
        write_bytes(&w, &in->mode_data.tc, sizeof(TcState));
    return writer_result(&w);
}

bool read_PacketKillAction(const uint8_t* data, size_t length, PacketKillAction* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->killer_id = read_u8(&r);
    out->kill_type = read_u8(&r);
    out->respawn_time = read_u8(&r);
    return r.ok;
}

size_t write_PacketKillAction(const PacketKillAction* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->killer_id);
    write_u8(&w, in->kill_type);
    write_u8(&w, in->respawn_time);
    return writer_result(&w);
}

// Two bytes, then the text. A text without a NUL is taken up to the end of the payload, and one
// too long for out->text is cut, neither of which fails the packet.
bool read_PacketChatMessage(const uint8_t* data, size_t length, PacketChatMessage* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->chat_type = read_u8(&r);
    read_text(&r, out->text, sizeof(out->text));
    return r.ok;
}

size_t write_PacketChatMessage(const PacketChatMessage* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->chat_type);
    write_text(&w, in->text, sizeof(in->text) - 1);
    return writer_result(&w);
}

// Older revision: exactly the 4-byte size. Newer: size, CRC-32, name.
bool read_PacketMapStart(const uint8_t* data, size_t length, PacketMapStart* out) {
    Reader r = reader_make(data, length);
    out->map_size = read_u32(&r);
    // The length alone tells the revisions apart. Anything other than 4 counts as newer, so 3
    // bytes fail on the size and 6 on the checksum, while 8 bytes pass with an empty name.
    out->newer = length != 4;
    // Defaults for the older form, which carries neither field; they keep out from holding values
    // of an earlier packet.
    out->crc32 = 0;
    out->map_name[0] = 0;
    if (out->newer) {
        out->crc32 = read_u32(&r);
        read_text(&r, out->map_name, sizeof(out->map_name));
    }
    return r.ok;
}

size_t write_PacketMapStart(const PacketMapStart* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u32(&w, in->map_size);
    // The newer form takes at least 4 + 4 + 1 = 9 bytes because the name's NUL is always written,
    // so the reader cannot mistake it for the 4-byte form.
    if (in->newer) {
        write_u32(&w, in->crc32);
        write_text(&w, in->map_name, sizeof(in->map_name) - 1);
    }
    return writer_result(&w);
}

bool read_PacketTerritoryCapture(const uint8_t* data, size_t length, PacketTerritoryCapture* out) {
    Reader r = reader_make(data, length);
    out->territory = read_u8(&r);
    out->winning = read_u8(&r);
    out->team = read_u8(&r);
    return r.ok;
}

size_t write_PacketTerritoryCapture(const PacketTerritoryCapture* in, uint8_t* out,
                                    size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->territory);
    write_u8(&w, in->winning);
    write_u8(&w, in->team);
    return writer_result(&w);
}

// Fixed 7 bytes. The rate is signed, so it can be negative, while the progress is a float starting
// at the unaligned byte 3.
bool read_PacketProgressBar(const uint8_t* data, size_t length, PacketProgressBar* out) {
    Reader r = reader_make(data, length);
    out->territory = read_u8(&r);
    out->team = read_u8(&r);
    out->rate = read_i8(&r);
    out->progress = read_f32(&r);
    return r.ok;
}

size_t write_PacketProgressBar(const PacketProgressBar* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->territory);
    write_u8(&w, in->team);
    write_u8(&w, (uint8_t)in->rate);
    write_f32(&w, in->progress);
    return writer_result(&w);
}

bool read_PacketIntelDrop(const uint8_t* data, size_t length, PacketIntelDrop* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    read_vec3(&r, out->pos);
    return r.ok;
}

size_t write_PacketIntelDrop(const PacketIntelDrop* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_vec3(&w, in->pos);
    return writer_result(&w);
}

// Byte 0 is not used.
bool read_PacketFogColor(const uint8_t* data, size_t length, PacketFogColor* out) {
    Reader r = reader_make(data, length);
    // The value is discarded, but the read is needed to move the cursor on to the colour.
    read_u8(&r);
    out->blue = read_u8(&r);
    out->green = read_u8(&r);
    out->red = read_u8(&r);
    return r.ok;
}

size_t write_PacketFogColor(const PacketFogColor* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    // Placeholder that keeps the colour in bytes 1 to 3, where the reader expects it.
    write_u8(&w, 0);
    write_u8(&w, in->blue);
    write_u8(&w, in->green);
    write_u8(&w, in->red);
    return writer_result(&w);
}

bool read_PacketWeaponReload(const uint8_t* data, size_t length, PacketWeaponReload* out) {
    Reader r = reader_make(data, length);
    out->player_id = read_u8(&r);
    out->ammo_clip = read_u8(&r);
    out->ammo_reserve = read_u8(&r);
    return r.ok;
}

size_t write_PacketWeaponReload(const PacketWeaponReload* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->player_id);
    write_u8(&w, in->ammo_clip);
    write_u8(&w, in->ammo_reserve);
    return writer_result(&w);
}

// Echoes the challenge unchanged. An empty challenge, or one larger than capacity, gives 0; it is
// never sent back cut short.
size_t write_PacketHandshakeReturn(const uint8_t* challenge, size_t length, uint8_t* out,
                                   size_t capacity) {
    if (length == 0)
        return 0;
    Writer w = writer_make(out, capacity);
    write_bytes(&w, challenge, length);
    return writer_result(&w);
}

// The text has no NUL: it runs to the end of the payload.
bool read_PacketVersionSend(const uint8_t* data, size_t length, PacketVersionSend* out) {
    Reader r = reader_make(data, length);
    out->client = read_u8(&r);
    out->major = read_u8(&r);
    out->minor = read_u8(&r);
    out->revision = read_u8(&r);
    // Everything behind the four leading bytes is text. If those were incomplete n is 0, and
    // os_info becomes an empty string.
    size_t n = r.ok ? r.length - r.pos : 0;
    // Leaves index PACKET_TEXT_MAX for the NUL written below, so os_info needs at least
    // PACKET_TEXT_MAX + 1 characters. Longer text is cut without failing the packet.
    if (n > PACKET_TEXT_MAX)
        n = PACKET_TEXT_MAX;
    read_bytes(&r, out->os_info, n);
    out->os_info[n] = 0;
    return r.ok;
}

size_t write_PacketVersionSend(const PacketVersionSend* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->client);
    write_u8(&w, in->major);
    write_u8(&w, in->minor);
    write_u8(&w, in->revision);
    // Sent without a NUL, since the payload's end marks the end of the text; write_text would add
    // one that the receiver counts as part of it.
    write_bytes(&w, in->os_info, strnlen(in->os_info, PACKET_TEXT_MAX));
    return writer_result(&w);
}

bool read_PacketExtInfo(const uint8_t* data, size_t length, PacketExtInfo* out) {
    Reader r = reader_make(data, length);
    out->count = read_u8(&r);
    // Compares the announced count with the real length before any entry is stored: four entries
    // need 2 * 4 + 1 = 9 bytes. On failure entries is untouched, though count has already been
    // set.
    if (!r.ok || length < 2 * (size_t)out->count + 1)
        return false;
    for (int i = 0; i < out->count; i++) {
        out->entries[i].id = read_u8(&r);
        out->entries[i].version = read_u8(&r);
    }
    return r.ok;
}

size_t write_PacketExtInfo(const PacketExtInfo* in, uint8_t* out, size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->count);
    for (int i = 0; i < in->count; i++) {
        write_u8(&w, in->entries[i].id);
        write_u8(&w, in->entries[i].version);
    }
    return writer_result(&w);
}

// Used only when longer than 10 bytes with sub-id 0.
bool read_PacketPlayerProperties(const uint8_t* data, size_t length, PacketPlayerProperties* out) {
    // The seven single bytes and the 4-byte score make 11 bytes, so this refuses every incomplete
    // payload before out is touched.
    if (length <= 10)
        return false;
    Reader r = reader_make(data, length);
    out->sub_id = read_u8(&r);
    out->player_id = read_u8(&r);
    out->health = read_u8(&r);
    out->blocks = read_u8(&r);
    out->grenades = read_u8(&r);
    out->ammo_clip = read_u8(&r);
    out->ammo_reserve = read_u8(&r);
    out->score = read_i32(&r);
    // With another sub-id the fields have been filled in but the packet is still reported as
    // unusable.
    return r.ok && out->sub_id == 0;
}

size_t write_PacketPlayerProperties(const PacketPlayerProperties* in, uint8_t* out,
                                    size_t capacity) {
    Writer w = writer_make(out, capacity);
    write_u8(&w, in->sub_id);
    write_u8(&w, in->player_id);
    write_u8(&w, in->health);
    write_u8(&w, in->blocks);
    write_u8(&w, in->grenades);
    write_u8(&w, in->ammo_clip);
    write_u8(&w, in->ammo_reserve);
    write_u32(&w, (uint32_t)in->score);
    return writer_result(&w);
}

void packets_version_self(PacketVersionSend* out) {
    out->client = 'K';
    out->major = 0;
    out->minor = 1;
    out->revision = 5;
    // snprintf cuts the text to the size of os_info and always terminates it, so a long revision
    // string cannot overrun the array.
    snprintf(out->os_info, sizeof(out->os_info), "Kestrava (Windows) %s", KESTRAVA_REVISION);
}

void packets_ext_info_self(PacketExtInfo* out) {
    // Pairs of extension id and supported version, in the order they are sent.
    static const PacketExtInfoEntry own[] = {
        {EXT_PLAYER_PROPERTIES, 1},
        {EXT_256_PLAYERS, 1},
        {EXT_MESSAGE_TYPES, 1},
        {EXT_KICK_REASON, 1},
    };
    // Ties the list to the literal count below, so adding an extension without raising the count
    // fails to compile instead of being left out of the announcement.
    static_assert(sizeof(own) / sizeof(own[0]) == 4, "four extensions announced");
    out->count = 4;
    memcpy(out->entries, own, sizeof(own));
}

void packets_position_to_game(const float map[3], float game[3]) {
    // Copied to locals first, so map and game may be the same array; the three functions below do
    // likewise.
    float x = map[0], y = map[1], z = map[2];
    game[0] = x;
    // Map z and game y run in opposite directions, and the two horizontal axes keep their sense:
    // map (10, 20, 5) becomes game (10, 63 - 5, 20) = (10, 58, 20).
    game[1] = 63.0f - z;
    game[2] = y;
}

// Exact inverse of packets_position_to_game: game (10, 58, 20) gives map (10, 20, 63 - 58) = (10,
// 20, 5).
void packets_position_to_map(const float game[3], float map[3]) {
    float x = game[0], y = game[1], z = game[2];
    map[0] = x;
    map[1] = z;
    map[2] = 63.0f - y;
}

// For directions and velocities: the axes are swapped and flipped as for positions, but without
// the 63, which is an offset of the origin and would distort a difference. Map (1, 2, 3) becomes
// game (1, -3, 2).
void packets_vector_to_game(const float map[3], float game[3]) {
    float x = map[0], y = map[1], z = map[2];
    game[0] = x;
    game[1] = -z;
    game[2] = y;
}

// Inverse of packets_vector_to_game: game (1, -3, 2) returns to map (1, 2, 3).
void packets_vector_to_map(const float game[3], float map[3]) {
    float x = game[0], y = game[1], z = game[2];
    map[0] = x;
    map[1] = z;
    map[2] = -y;
}
