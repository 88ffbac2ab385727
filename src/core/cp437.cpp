/*
 * Converts text between code page 437 and UTF-8, and repairs JSON text before it is parsed. The
 * tables and the single-sequence routines utf8_decode and utf8_encode carry the rest: a scan
 * advances by the length utf8_decode returns, and the functions that go on past bad input step
 * over one byte when it returns 0. The wire converters check the characters first and apply the
 * caller's size limit afterwards. json_repair walks the document token by token and settles the
 * encoding separately for each string. Apart from one locale object for reading numbers, no state
 * outlives a call.
 */
#include "core/cp437.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>

namespace {

// Indexed by the byte itself. Entry 0 is 0, so cp437_glyph gives 0 for byte 0x00.
const uint16_t LOW_GLYPHS[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Position is the mapping in both directions: entry i belongs to byte 0x80 + i, which cp437_glyph
// indexes and cp437_byte searches for. Moving an entry changes both what is read and what is sent.
const uint16_t HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

const uint16_t HOUSE = 0x2302; // the glyph of 0x7F

// Callers replace code point 0 before they get here, because utf8_encode would write it as a NUL
// byte. For a code point that utf8_encode refuses, the length is 0 and nothing is appended.
void append(std::string& out, uint32_t cp)
{
    char seq[4];
    out.append(seq, (size_t)utf8_encode(cp, seq));
}

} // namespace

bool utf8_is_control(uint32_t cp)
{
    // The upper range stops just short of U+00A0, which is an ordinary character with a byte of
    // its own in HIGH.
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

uint32_t cp437_glyph(uint8_t byte)
{
    if (byte < 0x20) return LOW_GLYPHS[byte];
    if (byte == 0x7F) return HOUSE;
    return byte < 0x80 ? byte : HIGH[byte - 0x80];
}

uint32_t cp437_code_point(uint8_t byte)
{
    // The single value 0 lets the converters test for every control byte at once; the pictures of
    // those bytes stay reachable through cp437_glyph.
    return (byte < 0x20 || byte == 0x7F) ? 0 : cp437_glyph(byte);
}

int cp437_byte(uint32_t code_point)
{
    // ASCII keeps its value. LOW_GLYPHS and HOUSE are deliberately not searched: their bytes would
    // be read back as controls, so U+263A or U+2302 gives -1 and forces a text into the UTF-8
    // form.
    if (code_point < 0x80) return utf8_is_control(code_point) ? -1 : (int)code_point;
    for (int i = 0; i < 128; i++)
        if (HIGH[i] == code_point) return 0x80 + i;
    return -1;
}

int utf8_decode(const char* s, size_t len, uint32_t* code_point)
{
    if (len == 0) return 0;
    const auto* u = (const unsigned char*)s;
    int n;
    // min is the smallest code point that needs n bytes. A result below it is overlong: C0 80
    // yields 0, which is under 0x80 and is refused.
    uint32_t cp, min;
    if (u[0] < 0x80) { *code_point = u[0]; return 1; }
    if ((u[0] & 0xE0) == 0xC0) { n = 2; cp = u[0] & 0x1F; min = 0x80; }
    else if ((u[0] & 0xF0) == 0xE0) { n = 3; cp = u[0] & 0x0F; min = 0x800; }
    else if ((u[0] & 0xF8) == 0xF0) { n = 4; cp = u[0] & 0x07; min = 0x10000; }
    else return 0;
    // Checked before any continuation byte is read, so the loop stays within len.
    if (len < (size_t)n) return 0;
    for (int i = 1; i < n; i++) {
        if ((u[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for C3 A9, cp starts at 3 and becomes (3 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (u[i] & 0x3F);
    }
    // The result is stored after this test, so a return of 0 leaves *code_point untouched. Callers
    // must look at the length before they use the code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return n;
}

int utf8_encode(uint32_t cp, char out[4])
{
    if (cp < 0x80) { out[0] = (char)cp; return 1; }
    // For U+00E9 the lead byte is 0xC0 | 3 = C3 and the second is 0x80 | 0x29 = A9.
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return 0;
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

bool utf8_valid(const char* s, size_t len)
{
    uint32_t cp;
    for (size_t i = 0; i < len;) {
        int n = utf8_decode(s + i, len - i, &cp);
        if (n == 0) return false;
        i += (size_t)n;
    }
    return true;
}

size_t utf8_length(const char* s, size_t len)
{
    size_t chars = 0;
    uint32_t cp;
    for (size_t i = 0; i < len; chars++) {
        int n = utf8_decode(s + i, len - i, &cp);
        // An invalid byte counts as one character and advances by one, which also keeps the loop
        // from standing still. utf8_offset steps the same way, so the two agree on positions.
        i += n ? (size_t)n : 1;
    }
    return chars;
}

size_t utf8_cut(const char* s, size_t len, size_t max_bytes)
{
    // Past this test s[max_bytes] lies inside the text, so the loop below may read it. With "a"
    // followed by C3 A9 and max_bytes 2, s[2] is a continuation byte, end drops to 1, and the
    // split character is left out whole.
    if (len <= max_bytes) return len;
    size_t end = max_bytes;
    // Back off continuation bytes; a lead byte whose sequence does not fit goes too.
    while (end > 0 && ((unsigned char)s[end] & 0xC0) == 0x80) end--;
    return end;
}

size_t utf8_offset(const char* s, size_t len, size_t chars)
{
    uint32_t cp;
    size_t i = 0;
    for (; i < len && chars > 0; chars--) {
        int n = utf8_decode(s + i, len - i, &cp);
        i += n ? (size_t)n : 1;
    }
    return i;
}

size_t cp437_wire_to_utf8(const char* wire, size_t len, char* out, size_t cap)
{
    if (cap == 0) return 0;
    size_t end = 0;
    while (end < len && wire[end]) end++;
    std::string text;
    size_t replaced = 0;
    // The marker counts in first position only; a later 0xFF in a code page text is read through
    // HIGH.
    if (end > 0 && (unsigned char)wire[0] == 0xFF) {
        uint32_t cp;
        for (size_t i = 1; i < end;) {
            int n = utf8_decode(wire + i, end - i, &cp);
            if (n == 0 || utf8_is_control(cp)) {
                text += '?';
                replaced++;
                // A decoded control character is skipped whole and gives one '?', while
                // undecodable bytes give one '?' each.
                i += n ? (size_t)n : 1;
            } else {
                text.append(wire + i, (size_t)n);
                i += (size_t)n;
            }
        }
    } else {
        for (size_t i = 0; i < end; i++) {
            uint32_t cp = cp437_code_point((uint8_t)wire[i]);
            if (cp == 0) {
                text += '?';
                replaced++;
            } else {
                append(text, cp);
            }
        }
    }
    // One byte of cap is kept for the NUL. The replaced count covers the whole wire text,
    // including characters this cut drops.
    size_t n = utf8_cut(text.data(), text.size(), cap - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
    return replaced;
}

std::string cp437_wire_to_utf8(const std::string& wire)
{
    // Three bytes per wire byte are enough, as no table entry exceeds 0xFFFF; the extra one holds
    // the NUL.
    std::string out(wire.size() * 3 + 1, '\0');
    cp437_wire_to_utf8(wire.data(), wire.size(), out.data(), out.size());
    // The converted text contains no NUL of its own, since control characters became '?', so
    // strlen finds its true end.
    out.resize(strlen(out.c_str()));
    return out;
}

size_t cp437_utf8_to_wire(const char* text, size_t len, char* out, size_t max_bytes)
{
    // First the characters, each checked once.
    std::string clean;
    // One character without a code page form switches the whole text to UTF-8; the two forms are
    // not mixed.
    bool all_cp437 = true;
    uint32_t cp;
    for (size_t i = 0; i < len && text[i];) {
        int n = utf8_decode(text + i, len - i, &cp);
        if (n == 0 || utf8_is_control(cp)) {
            clean += '?';
            i += n ? (size_t)n : 1;
            continue;
        }
        if (cp437_byte(cp) < 0) all_cp437 = false;
        clean.append(text + i, (size_t)n);
        i += (size_t)n;
    }
    // 0xFF is also the byte of U+00A0: a text that would start with it goes as UTF-8.
    if (clean.compare(0, 2, "\xC2\xA0") == 0) all_cp437 = false;
    size_t n = 0;
    if (all_cp437) {
        // clean holds valid sequences by now, so k is at least 1 and cp437_byte finds a byte for
        // each character.
        for (size_t i = 0; i < clean.size() && n < max_bytes;) {
            int k = utf8_decode(clean.data() + i, clean.size() - i, &cp);
            out[n++] = (char)cp437_byte(cp);
            i += (size_t)k;
        }
    } else if (max_bytes > 0) {
        out[n++] = (char)0xFF;
        // The marker takes one byte of the limit, which leaves max_bytes - 1 for the characters.
        size_t body = utf8_cut(clean.data(), clean.size(), max_bytes - 1);
        memcpy(out + n, clean.data(), body);
        n += body;
    }
    out[n] = 0;
    return n;
}

std::string cp437_utf8_to_wire(const std::string& text, size_t max_bytes)
{
    std::string out(max_bytes + 1, '\0');
    out.resize(cp437_utf8_to_wire(text.data(), text.size(), out.data(), max_bytes));
    return out;
}

std::string text_to_utf8(const char* s, size_t len)
{
    std::string out;
    uint32_t cp;
    // The choice covers the whole text: one invalid byte makes all of it code page 437. C3 A9
    // stays as it is, while a lone 0x82 becomes U+00E9. A NUL does not end the text here; it
    // becomes '?'.
    if (utf8_valid(s, len)) {
        for (size_t i = 0; i < len;) {
            int n = utf8_decode(s + i, len - i, &cp);
            if (utf8_is_control(cp)) out += '?';
            else out.append(s + i, (size_t)n);
            i += (size_t)n;
        }
        return out;
    }
    for (size_t i = 0; i < len; i++) {
        uint32_t c = cp437_code_point((uint8_t)s[i]);
        if (c == 0) out += '?';
        else append(out, c);
    }
    return out;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" at s (len bytes), or -1.
long escape_unit(const char* s, size_t len)
{
    // The length is tested before any byte is read, so repair_string may pass whatever remains
    // after an escape, even nothing.
    if (len < 6 || s[0] != '\\' || s[1] != 'u') return -1;
    long v = 0;
    for (int i = 2; i < 6; i++) {
        int h = hex_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// The body of one string (between its quotes), appended repaired.
void repair_string(std::string& out, const char* s, size_t len)
{
    bool utf8 = utf8_valid(s, len);
    for (size_t i = 0; i < len; i++) {
        auto c = (unsigned char)s[i];
        if (c == '\\' && i + 1 < len) {
            long unit = escape_unit(s + i, len - i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate is kept only with a low one right behind it. Both escapes make
                // 12 bytes, of which the loop's own i++ skips the last. Otherwise just the first
                // escape is replaced and the next is judged on its own.
                long low = escape_unit(s + i + 6, len - i - 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(s + i, 12);
                    i += 11;
                } else {
                    out += '?';
                    i += 5;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += '?';
                i += 5;
            } else {
                // Taking the backslash together with the byte after it keeps the second half of an
                // escaped backslash from starting an escape of its own.
                out.append(s + i, 2); // the rest of a \u escape is plain ASCII
                i++;
            }
        } else if (c < 0x20) {
            out += '?';
        } else if (c >= 0x80 && !utf8) {
            append(out, cp437_code_point(c));
        } else {
            out += (char)c;
        }
    }
}

bool number_byte(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number token overflows a double; its text is JSON's, read in the C locale.
bool number_overflows(const char* s, size_t len)
{
    bool exponent = false;
    for (size_t i = 0; i < len; i++)
        exponent |= s[i] == 'e' || s[i] == 'E';
    // The largest double has 309 digits before the point, so a shorter token without an exponent
    // cannot overflow and skips the conversion.
    if (!exponent && len < 300) return false;
    // Created on first use and kept. The program's locale may use a decimal comma, which would
    // make strtod stop at the point.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    std::string token(s, len);
    return std::isinf(strtod_l(token.c_str(), nullptr, c_locale));
}

} // namespace

std::string json_repair(const char* body, size_t len)
{
    std::string out;
    out.reserve(len + len / 8);
    for (size_t i = 0; i < len;) {
        char c = body[i];
        if (c == '"') {
            // A backslash carries the next byte along, so an escaped quote does not close the
            // string. That step can take end beyond len, hence the >= below.
            size_t end = i + 1;
            while (end < len && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
            if (end >= len) { // never closed: the reader says so
                out.append(body + i, len - i);
                break;
            }
            out += '"';
            repair_string(out, body + i + 1, end - i - 1);
            out += '"';
            i = end + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = i;
            while (end < len && number_byte(body[end])) end++;
            // Strings are consumed whole above, so digits inside them do not get here. 1e999
            // becomes null; a malformed token that does not overflow is copied unchanged for the
            // reader to judge.
            if (number_overflows(body + i, end - i)) out += "null";
            else out.append(body + i, end - i);
            i = end;
        } else {
            out += c;
            i++;
        }
    }
    return out;
}
