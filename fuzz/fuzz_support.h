// What the fuzz targets share: a quiet log, a reader that cuts the input into messages, and
// the checks of what must hold after every input (a failed one aborts, so libFuzzer keeps
// the input as a finding).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/log.h"

#define FUZZ_REQUIRE(condition)                                                                  \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            fprintf(stderr, "%s:%d: broken after this input: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                             \
        }                                                                                        \
    } while (0)

// The log formats every line as in play but writes it nowhere; warnings are the bulk of
// what garbage produces.
inline void fuzz_quiet_log() {
    static FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
}

// A folder of its own as the working folder (the client writes cache/ and logs there).
// It goes when the run ends (a run that breaks leaves it for a look).
inline void fuzz_enter_temp_folder() {
    static char folder[] = "/tmp/kestrava-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    std::filesystem::current_path(folder);
    std::filesystem::create_directory("cache");
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

// Texts kept in fixed arrays end inside them.
inline bool fuzz_terminated(const char* text, size_t size) {
    return memchr(text, 0, size) != nullptr;
}

inline bool fuzz_finite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Takes the input apart front to back; past the end every read gives zeros.
struct FuzzReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() {
        uint16_t lo = byte();
        return (uint16_t)(lo | byte() << 8);
    }
    // A message length: one byte, or 255 and then two more for longer ones.
    size_t length() {
        size_t n = byte();
        return n == 255 ? u16() : n;
    }
    // Up to n bytes as an exact-size heap copy, so that a read past them is caught.
    std::string take(size_t n) {
        n = n < size - at ? n : size - at;
        std::string out((const char*)data + at, n);
        at += n;
        return out;
    }
};

// An exact-size heap block of the bytes (null for none): the sanitizers see a read past it.
struct FuzzBlock {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    FuzzBlock(const void* from, size_t n) : size(n) {
        if (n) {
            bytes = (uint8_t*)malloc(n);
            memcpy(bytes, from, n);
        }
    }
    explicit FuzzBlock(const std::string& s) : FuzzBlock(s.data(), s.size()) {}
    ~FuzzBlock() { free(bytes); }
    FuzzBlock(const FuzzBlock&) = delete;
    FuzzBlock& operator=(const FuzzBlock&) = delete;
};
