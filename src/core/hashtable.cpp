/*
 * Supplies the hash and equality callbacks for HashTable; a table needs a matching pair, because
 * keys that compare equal must also hash to the same bucket.
 */
#include "core/hashtable.h"

uint32_t ht_hash_bytes(const void* key, size_t key_size) {
    const auto* bytes = static_cast<const int8_t*>(key);
    uint32_t h = 5381;
    // Bytes are taken as signed and sign-extended, so 0x80 contributes 0xFFFFFF80.
    for (size_t i = 0; i < key_size; i++)
        h = (h * 33) ^ (uint32_t)(int32_t)bytes[i];
    return h;
}

uint32_t ht_hash_int(const void* key, size_t key_size) {
    (void)key_size;
    uint32_t x;
    // Four bytes are read whatever key_size says, so the key type must have at least four.
    memcpy(&x, key, 4);
    x = ((x >> 16) ^ x) * 0x45D9F3B;
    x = ((x >> 16) ^ x) * 0x45D9F3B;
    x = (x >> 16) ^ x;
    return x;
}

int ht_equal_bytes(const void* key, const void* stored_key, size_t key_size) {
    return memcmp(key, stored_key, key_size) != 0;
}

int ht_equal_int(const void* key, const void* stored_key, size_t key_size) {
    (void)key_size;
    return memcmp(key, stored_key, 4) != 0;
}
