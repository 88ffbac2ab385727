/*
 * Reads time from clock_source when one is set, else from a steady clock started at its first use.
 */
#include "core/clock.h"

#include <chrono>

float (*clock_source)() = nullptr;

static float monotonic_now() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

float clock_now() {
    return clock_source ? clock_source() : monotonic_now();
}
