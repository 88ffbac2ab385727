// Chained hash table with byte-copied keys and values and pluggable hash and equality.
// Doubles when it holds as many entries as buckets; falls back to 8 buckets when emptied.
// No locking: each table belongs to one thread or to the lock of its owner.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using HashFunction = uint32_t (*)(const void* key, size_t key_size);
// 0 when equal, non-zero otherwise.
using EqualFunction = int (*)(const void* key, const void* stored_key, size_t key_size);

uint32_t ht_hash_bytes(const void* key, size_t key_size);
uint32_t ht_hash_int(const void* key, size_t key_size);
int ht_equal_bytes(const void* key, const void* stored_key, size_t key_size);
int ht_equal_int(const void* key, const void* stored_key, size_t key_size);

template <typename K, typename V>
struct HashNode {
    HashNode* next;
    K key;
    V value;
};

template <typename K, typename V>
struct HashTable {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "hash table keys and values are copied as bytes");
    size_t count = 0;
    size_t bucket_count = 0;
    size_t key_size = sizeof(K);
    size_t value_size = sizeof(V);
    EqualFunction equal = ht_equal_bytes;
    HashFunction hash = ht_hash_bytes;
    HashNode<K, V>** buckets = nullptr;
};

// Returns 0, or -1 when the buckets cannot be allocated.
template <typename K, typename V>
int ht_create(HashTable<K, V>* table, size_t bucket_count, HashFunction hash = ht_hash_bytes,
              EqualFunction equal = ht_equal_bytes) {
    if (bucket_count < 1)
        bucket_count = 1;
    table->buckets = static_cast<HashNode<K, V>**>(calloc(bucket_count, sizeof(HashNode<K, V>*)));
    if (!table->buckets)
        return -1;
    table->bucket_count = bucket_count;
    table->count = 0;
    table->key_size = sizeof(K);
    table->value_size = sizeof(V);
    table->hash = hash;
    table->equal = equal;
    return 0;
}

template <typename K, typename V>
size_t ht_bucket_of(const HashTable<K, V>* table, const K* key, size_t bucket_count) {
    return table->hash(key, sizeof(K)) % bucket_count;
}

// Requests above 7 are taken as they are; smaller ones shrink a table of 9 or more
// buckets to 8 and leave a smaller one alone.
template <typename K, typename V>
int ht_resize(HashTable<K, V>* table, size_t requested) {
    size_t new_count;
    if (requested > 7) {
        new_count = requested;
    } else {
        if (table->bucket_count < 9)
            return 0;
        new_count = 8;
    }
    auto** buckets = static_cast<HashNode<K, V>**>(calloc(new_count, sizeof(HashNode<K, V>*)));
    if (!buckets)
        return -1;
    for (size_t i = 0; i < table->bucket_count; i++) {
        HashNode<K, V>* node = table->buckets[i];
        while (node) {
            HashNode<K, V>* next = node->next;
            size_t b = ht_bucket_of(table, &node->key, new_count);
            node->next = buckets[b];
            buckets[b] = node;
            node = next;
        }
    }
    free(table->buckets);
    table->buckets = buckets;
    table->bucket_count = new_count;
    return 0;
}

// 1 when an equal key existed (value overwritten), 0 when added, -1 when out of memory.
template <typename K, typename V>
int ht_put(HashTable<K, V>* table, const K& key, const V& value) {
    if (table->count == table->bucket_count)
        ht_resize(table, table->bucket_count * 2); // a failed resize only costs speed
    size_t b = ht_bucket_of(table, &key, table->bucket_count);
    for (HashNode<K, V>* node = table->buckets[b]; node; node = node->next) {
        if (table->equal(&key, &node->key, sizeof(K)) == 0) {
            memcpy(&node->value, &value, sizeof(V));
            return 1;
        }
    }
    auto* node = static_cast<HashNode<K, V>*>(malloc(sizeof(HashNode<K, V>)));
    if (!node)
        return -1;
    memcpy(&node->key, &key, sizeof(K));
    memcpy(&node->value, &value, sizeof(V));
    node->next = table->buckets[b];
    table->buckets[b] = node;
    table->count++;
    return 0;
}

template <typename K, typename V>
V* ht_get(HashTable<K, V>* table, const K& key) {
    size_t b = ht_bucket_of(table, &key, table->bucket_count);
    for (HashNode<K, V>* node = table->buckets[b]; node; node = node->next) {
        if (table->equal(&key, &node->key, sizeof(K)) == 0)
            return &node->value;
    }
    return nullptr;
}

// Returns 0, or -1 when the shrink after the last removal failed.
template <typename K, typename V>
int ht_remove(HashTable<K, V>* table, const K& key) {
    size_t b = ht_bucket_of(table, &key, table->bucket_count);
    HashNode<K, V>** link = &table->buckets[b];
    while (*link) {
        HashNode<K, V>* node = *link;
        if (table->equal(&key, &node->key, sizeof(K)) == 0) {
            *link = node->next;
            free(node);
            table->count--;
            if (table->count == 0)
                return ht_resize(table, 0);
            return 0;
        }
        link = &node->next;
    }
    return 0;
}

// Calls fn(key, value) for every entry, bucket by bucket in chain order.
template <typename K, typename V, typename Fn>
void ht_for_each(HashTable<K, V>* table, Fn&& fn) {
    for (size_t i = 0; i < table->bucket_count; i++) {
        for (HashNode<K, V>* node = table->buckets[i]; node; node = node->next)
            fn(node->key, node->value);
    }
}

// Frees every entry and shrinks the table to its minimum.
template <typename K, typename V>
void ht_clear(HashTable<K, V>* table) {
    for (size_t i = 0; i < table->bucket_count; i++) {
        HashNode<K, V>* node = table->buckets[i];
        while (node) {
            HashNode<K, V>* next = node->next;
            free(node);
            node = next;
        }
        table->buckets[i] = nullptr;
    }
    table->count = 0;
    ht_resize(table, 0);
}

template <typename K, typename V>
void ht_free(HashTable<K, V>* table) {
    ht_clear(table);
    free(table->buckets);
    table->buckets = nullptr;
    table->bucket_count = 0;
}
