// Growable arrays: List for data owned by one thread, LockedList (with its own mutex)
// for the effect lists the main loop iterates while other code appends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/log.h"

// Elements are copied in and out byte for byte, so they must be trivially copyable.
template <typename T>
struct List {
    static_assert(std::is_trivially_copyable_v<T>, "List elements are copied as bytes");
    T* data = nullptr;
    int32_t count = 0;
    int32_t element_size = sizeof(T);
    int32_t capacity = 0; // in bytes, not elements
};

template <typename T>
void list_create(List<T>* list) {
    list->data = nullptr;
    list->count = 0;
    list->element_size = sizeof(T);
    list->capacity = 0;
}

// Grows 64 elements at a time; a failed allocation ends the program.
template <typename T>
T* list_add(List<T>* list, const T& element) {
    if (list->capacity < list->element_size * (list->count + 1)) {
        int32_t capacity = list->capacity + 64 * list->element_size;
        void* data = realloc(list->data, (size_t)capacity);
        if (!data)
            log_alloc_failure("list_add", __LINE__);
        list->data = static_cast<T*>(data);
        list->capacity = capacity;
    }
    memcpy(&list->data[list->count], &element, sizeof(T));
    return &list->data[list->count++];
}

// Empties the list and sizes its storage to exactly 64 elements (the old storage stays
// when that reallocation fails).
template <typename T>
void list_clear(List<T>* list) {
    int32_t capacity = 64 * list->element_size;
    void* data = realloc(list->data, (size_t)capacity);
    if (data) {
        list->data = static_cast<T*>(data);
        list->capacity = capacity;
    }
    list->count = 0;
}

template <typename T>
T* list_get(List<T>* list, int index) {
    return &list->data[index];
}

template <typename T>
const T* list_get(const List<T>* list, int index) {
    return &list->data[index];
}

template <typename T>
int list_size(const List<T>* list) {
    return list->count;
}

template <typename T>
void list_free(List<T>* list) {
    free(list->data);
    list_create(list);
}

template <typename T>
struct LockedList {
    static_assert(std::is_trivially_copyable_v<T>, "LockedList elements are copied as bytes");
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0; // in elements
    uint32_t element_size = sizeof(T);
    std::mutex mutex;
};

template <typename T>
void locked_list_create(LockedList<T>* list, uint32_t initial_capacity) {
    if (initial_capacity < 1)
        initial_capacity = 1;
    list->data = static_cast<T*>(malloc(sizeof(T) * initial_capacity));
    if (!list->data)
        log_alloc_failure("locked_list_create", __LINE__);
    list->count = 0;
    list->capacity = initial_capacity;
    list->element_size = sizeof(T);
}

// Caller holds the mutex.
template <typename T>
void locked_list_append(LockedList<T>* list, const T& element) {
    if (list->count == list->capacity) {
        void* data = realloc(list->data, sizeof(T) * list->capacity * 2);
        if (!data)
            log_alloc_failure("locked_list_add", __LINE__);
        list->data = static_cast<T*>(data);
        list->capacity *= 2;
    }
    memcpy(&list->data[list->count++], &element, sizeof(T));
}

// Appends under the list's mutex, doubling the storage when full. Growth keeps every
// element; when it cannot get memory the program ends like any failed allocation.
template <typename T>
void locked_list_add(LockedList<T>* list, const T& element) {
    std::lock_guard<std::mutex> guard(list->mutex);
    locked_list_append(list, element);
}

// Caller holds the mutex. Drops the first n elements, keeping the order of the others.
template <typename T>
void locked_list_drop_first(LockedList<T>* list, uint32_t n) {
    if (n >= list->count) {
        list->count = 0;
        return;
    }
    memmove(list->data, list->data + n, sizeof(T) * (list->count - n));
    list->count -= n;
}

// For a list kept in the order its elements were added (removals by locked_list_keep):
// appends under the mutex, holding at most limit elements. A full list first drops its
// oldest eighth, so that a flood moves the list once per limit / 8 additions.
template <typename T>
void locked_list_add_bounded(LockedList<T>* list, const T& element, uint32_t limit) {
    std::lock_guard<std::mutex> guard(list->mutex);
    if (limit > 0 && list->count >= limit)
        locked_list_drop_first(list, list->count - limit + (limit / 8 > 0 ? limit / 8 : 1));
    locked_list_append(list, element);
}

// Caller holds the mutex. Visits every element in order; those for which keep returns false
// are removed, and the rest stay in their order.
template <typename T, typename Keep>
void locked_list_keep(LockedList<T>* list, Keep keep) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        if (!keep(&list->data[i]))
            continue;
        if (kept != i)
            memcpy(&list->data[kept], &list->data[i], sizeof(T));
        kept++;
    }
    list->count = kept;
}

// Caller holds the mutex. The last element moves into the hole, so order is not kept and
// an iterating caller does not advance its index after a removal.
template <typename T>
void locked_list_remove(LockedList<T>* list, uint32_t index) {
    if (list->count > 1)
        memcpy(&list->data[index], &list->data[list->count - 1], sizeof(T));
    list->count--;
}

template <typename T>
void locked_list_lock(LockedList<T>* list) {
    list->mutex.lock();
}

template <typename T>
void locked_list_unlock(LockedList<T>* list) {
    list->mutex.unlock();
}
