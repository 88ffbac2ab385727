// Text as servers write it: code page 437 on the wire, UTF-8 everywhere inside.
// A wire text whose first byte is 0xFF is UTF-8 after that byte. Control bytes (0x00-0x1F,
// 0x7F) never pass in either direction: they become '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The glyph of each of the 256 bytes as a code point (0x01-0x1F and 0x7F have pictures too:
// the font draws them; 0x00 is 0).
uint32_t cp437_glyph(uint8_t byte);
// The character a byte stands for in a text: 0 for a control byte.
uint32_t cp437_code_point(uint8_t byte);
// The byte of a code point, or -1 when code page 437 has no form of it (controls included).
int cp437_byte(uint32_t code_point);

// One UTF-8 sequence at s (len bytes available): its length (1-4) and code point, or 0 when it
// is not valid (overlong, surrogate, above U+10FFFF, cut short, stray continuation byte).
int utf8_decode(const char* s, size_t len, uint32_t* code_point);
// Writes the sequence of a code point (at most 4 bytes); 0 for a surrogate or > U+10FFFF.
int utf8_encode(uint32_t code_point, char out[4]);
bool utf8_valid(const char* s, size_t len);
// A control character (C0, DEL or C1): never stored, drawn or sent.
bool utf8_is_control(uint32_t code_point);
// Characters in a valid UTF-8 text (an invalid byte counts as one).
size_t utf8_length(const char* s, size_t len);
// The longest prefix of at most max_bytes that ends on a character boundary.
size_t utf8_cut(const char* s, size_t len, size_t max_bytes);
// The byte offset of the first `chars` characters (the whole length when there are fewer).
size_t utf8_offset(const char* s, size_t len, size_t chars);

// A wire text (len bytes, stops at a NUL) as UTF-8 into out (cap bytes with its NUL, cut on a
// character boundary). Returns how many characters were replaced by '?'.
size_t cp437_wire_to_utf8(const char* wire, size_t len, char* out, size_t cap);
std::string cp437_wire_to_utf8(const std::string& wire);
// UTF-8 to a wire text of at most max_bytes (without its NUL) into out (max_bytes + 1 bytes):
// code page 437 when every character has a form there, else 0xFF and the UTF-8. Returns the
// bytes written. Invalid UTF-8 and control characters become '?'.
size_t cp437_utf8_to_wire(const char* text, size_t len, char* out, size_t max_bytes);
std::string cp437_utf8_to_wire(const std::string& text, size_t max_bytes);
// A text of unknown form (a JSON string, a file name): kept when it is valid UTF-8, else read
// as code page 437. Control characters become '?' either way.
std::string text_to_utf8(const char* s, size_t len);

// A JSON document as a strict reader takes it: a string that is not valid UTF-8 is read as
// code page 437 (what old servers send), raw control bytes in strings and escapes of lone
// surrogates become '?', and a number too large for a double becomes null, so one bad field
// never costs the whole document. Everything else is kept byte for byte.
std::string json_repair(const char* body, size_t len);
