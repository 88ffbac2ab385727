// First-in first-out queue between threads: a ring buffer that doubles when full and
// halves when at most a quarter full (never below its initial capacity). Takers block
// while it is empty; every put wakes one taker and every take passes the wake-up on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/log.h"

template <typename T>
struct Channel {
    static_assert(std::is_trivially_copyable_v<T>, "Channel elements are copied as bytes");
    size_t element_size = sizeof(T);
    size_t initial_capacity = 0;
    size_t capacity = 0;
    size_t count = 0;
    size_t write_index = 0;
    size_t read_index = 0;
    T* data = nullptr;
    std::mutex mutex;
    std::condition_variable cond;
};

// Returns 1 on success, 0 when the storage cannot be allocated.
template <typename T>
int channel_create(Channel<T>* ch, size_t initial_capacity) {
    if (initial_capacity < 1)
        initial_capacity = 1;
    ch->data = static_cast<T*>(malloc(sizeof(T) * initial_capacity));
    if (!ch->data)
        return 0;
    ch->element_size = sizeof(T);
    ch->initial_capacity = initial_capacity;
    ch->capacity = initial_capacity;
    ch->count = 0;
    ch->write_index = 0;
    ch->read_index = 0;
    return 1;
}

template <typename T>
void channel_put(Channel<T>* ch, const T& element) {
    std::unique_lock<std::mutex> guard(ch->mutex);
    if (ch->count >= ch->capacity) {
        size_t old_capacity = ch->capacity;
        size_t new_capacity = old_capacity * 2;
        void* data = realloc(ch->data, sizeof(T) * new_capacity);
        if (!data)
            log_alloc_failure("channel_put", __LINE__);
        ch->data = static_cast<T*>(data);
        // The queue wraps (or the ring is full): the segment from the read index to the
        // old end moves to the end of the new storage.
        if (ch->read_index >= ch->write_index) {
            size_t tail = old_capacity - ch->read_index;
            memmove(&ch->data[new_capacity - tail], &ch->data[ch->read_index], tail * sizeof(T));
            ch->read_index += new_capacity - old_capacity;
        }
        ch->capacity = new_capacity;
    }
    memcpy(&ch->data[ch->write_index], &element, sizeof(T));
    ch->count++;
    ch->write_index = (ch->write_index + 1) % ch->capacity;
    guard.unlock();
    ch->cond.notify_one();
}

template <typename T>
void channel_take(Channel<T>* ch, T* destination) {
    std::unique_lock<std::mutex> guard(ch->mutex);
    ch->cond.wait(guard, [ch] { return ch->count > 0; });

    memcpy(destination, &ch->data[ch->read_index], sizeof(T));
    ch->count--;
    ch->read_index = (ch->read_index + 1) % ch->capacity;

    if (ch->capacity / 2 >= ch->initial_capacity && ch->capacity / 4 >= ch->count) {
        size_t half = ch->capacity / 2;
        if (ch->write_index > half && ch->write_index > ch->read_index) {
            memmove(ch->data, &ch->data[ch->read_index], ch->count * sizeof(T));
            ch->read_index = 0;
            ch->write_index = ch->count;
        } else if (ch->write_index < ch->read_index) {
            size_t tail = ch->capacity - ch->read_index;
            memmove(&ch->data[half - tail], &ch->data[ch->read_index], tail * sizeof(T));
            ch->read_index -= ch->capacity - half;
        }
        ch->capacity = half;
        // A failed shrink keeps the larger storage, which still holds everything.
        void* data = realloc(ch->data, sizeof(T) * half);
        if (data)
            ch->data = static_cast<T*>(data);
        ch->read_index %= half;
        ch->write_index %= half;
    }
    guard.unlock();
    ch->cond.notify_one();
}

template <typename T>
size_t channel_size(Channel<T>* ch) {
    std::lock_guard<std::mutex> guard(ch->mutex);
    return ch->count;
}

// Drops every queued element; storage and capacity stay.
template <typename T>
void channel_clear(Channel<T>* ch) {
    {
        std::lock_guard<std::mutex> guard(ch->mutex);
        ch->count = 0;
        ch->read_index = 0;
        ch->write_index = 0;
    }
    ch->cond.notify_one();
}
