/*
 * Checks the containers' observable contracts: growth and shrink sizes, element order, return
 * codes and hash values. Each test builds its own container, drives it through the free functions
 * and then compares both results and raw fields such as capacity, indexes and bucket counts, so
 * changing a growth policy breaks these tests even when the stored data stays right. Tests share
 * no state. Storage is released at the end of each test, for lists with a lock and channels by
 * freeing their data pointer directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/hashtable.h"
#include "core/list.h"

namespace {

// Reads the size once up front, because each take lowers it and a take on an empty channel blocks.
// It therefore needs to be the only taker while it runs.
std::vector<int> drain(Channel<int>* ch) {
    std::vector<int> out;
    size_t n = channel_size(ch);
    for (size_t i = 0; i < n; i++) {
        int v;
        channel_take(ch, &v);
        out.push_back(v);
    }
    return out;
}

} // namespace

TEST(List, GrowsBy64ElementsAndClearKeeps64) {
    List<int> list;
    list_create(&list);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.data, nullptr);
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(*list_add(&list, i), i);
    EXPECT_EQ(list_size(&list), 65);
    // This list counts capacity in bytes: the 65th element needs a second block of 64, giving 128
    // * sizeof(int).
    EXPECT_EQ(list.capacity, 128 * (int)sizeof(int));
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(*list_get(&list, i), i);
    list_clear(&list);
    EXPECT_EQ(list_size(&list), 0);
    EXPECT_EQ(list.capacity, 64 * (int)sizeof(int));
    list_add(&list, 7);
    EXPECT_EQ(*list_get(&list, 0), 7);
    list_free(&list);
}

TEST(LockedList, RemoveMovesLastElementIntoHole) {
    LockedList<int> list;
    locked_list_create(&list, 2);
    for (int v : {10, 20, 30})
        locked_list_add(&list, v);
    // Capacity here is in elements, not bytes as in List: the third add outgrows the initial 2.
    EXPECT_EQ(list.capacity, 4u);
    locked_list_lock(&list);
    locked_list_remove(&list, 0);
    locked_list_unlock(&list);
    ASSERT_EQ(list.count, 2u);
    // The last element, 30, fills slot 0 and 20 stays put, so removal does not preserve order.
    EXPECT_EQ(list.data[0], 30);
    EXPECT_EQ(list.data[1], 20);
    locked_list_remove(&list, 1);
    locked_list_remove(&list, 0);
    EXPECT_EQ(list.count, 0u);
    free(list.data);
}

TEST(Channel, GrowsTo64KeepingOrderWhenTheRingWrapped) {
    Channel<int> ch;
    ASSERT_EQ(channel_create(&ch, 16), 1);
    // Move the read index to the middle of the ring before it has to grow.
    for (int i = 0; i < 8; i++)
        channel_put(&ch, -1);
    for (int i = 0; i < 8; i++) {
        int v;
        channel_take(&ch, &v);
    }
    // With reading at 8, the first 16 puts fill slots 8 to 15 and then 0 to 7, so the next one has
    // to grow a wrapped ring.
    EXPECT_EQ(ch.read_index, 8u);
    for (int i = 0; i < 40; i++)
        channel_put(&ch, i);
    EXPECT_EQ(ch.capacity, 64u);
    std::vector<int> expected(40);
    for (int i = 0; i < 40; i++)
        expected[i] = i;
    EXPECT_EQ(drain(&ch), expected);
    free(ch.data);
}

TEST(Channel, ShrinksTo32Then16NeverBelowInitialAndKeepsOrder) {
    // Both a contiguous queue and one that wraps around the end of the storage.
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapping" : "contiguous");
        Channel<int> ch;
        ASSERT_EQ(channel_create(&ch, 16), 1);
        int next_put = 0, next_take = 0;
        for (int i = 0; i < 40; i++)
            channel_put(&ch, next_put++);
        ASSERT_EQ(ch.capacity, 64u);
        if (wrap) {
            // Rotate the ring so the queued elements straddle the end of the storage.
            for (int i = 0; i < 64 && ch.write_index >= ch.read_index; i++) {
                int v;
                channel_take(&ch, &v);
                ASSERT_EQ(v, next_take++);
                channel_put(&ch, next_put++);
            }
            // Each pass takes one element and puts one, so the count returns to 40 and the
            // rotation triggers no resize.
            ASSERT_EQ(ch.capacity, 64u);
            ASSERT_LT(ch.write_index, ch.read_index);
        }
        // Records a capacity only when it differs from the previous one, leaving the sequence of
        // sizes passed through.
        std::vector<size_t> capacities;
        while (channel_size(&ch) > 0) {
            int v;
            channel_take(&ch, &v);
            ASSERT_EQ(v, next_take++);
            if (capacities.empty() || capacities.back() != ch.capacity)
                capacities.push_back(ch.capacity);
            if (ch.count == 16) {
                EXPECT_EQ(ch.capacity, 32u);
            }
        }
        EXPECT_EQ(capacities, (std::vector<size_t>{64, 32, 16}));
        EXPECT_GE(ch.capacity, ch.initial_capacity);
        // Still a working queue after every shrink.
        for (int i = 0; i < 20; i++)
            channel_put(&ch, i);
        std::vector<int> expected(20);
        for (int i = 0; i < 20; i++)
            expected[i] = i;
        EXPECT_EQ(drain(&ch), expected);
        free(ch.data);
    }
}

TEST(Channel, BlockedTakersWakeOnPut) {
    Channel<int> ch;
    ASSERT_EQ(channel_create(&ch, 4), 1);
    std::atomic<int> woken{0};
    std::atomic<int> sum{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 2; i++) {
        takers.emplace_back([&] {
            int v;
            channel_take(&ch, &v);
            sum += v;
            woken++;
        });
    }
    // Gives both threads time to block in the take; without it the zero check could pass before
    // they had even started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken.load(), 0);
    channel_put(&ch, 5);
    channel_put(&ch, 7);
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(woken.load(), 2);
    // Either taker may get either value, so only the sum is predictable: 5 + 7 = 12.
    EXPECT_EQ(sum.load(), 12);
    EXPECT_EQ(channel_size(&ch), 0u);
    free(ch.data);
}

TEST(Channel, ClearEmptiesButKeepsStorage) {
    Channel<int> ch;
    ASSERT_EQ(channel_create(&ch, 4), 1);
    for (int i = 0; i < 10; i++)
        channel_put(&ch, i);
    channel_clear(&ch);
    EXPECT_EQ(channel_size(&ch), 0u);
    // Ten elements outgrew the initial 4, and clearing does not go back to it.
    EXPECT_EQ(ch.capacity, 16u);
    channel_put(&ch, 3);
    int v;
    channel_take(&ch, &v);
    EXPECT_EQ(v, 3);
    free(ch.data);
}

TEST(HashTable, PutReplacesGetRemoveAndResizeRules) {
    HashTable<int, int> table;
    // Success is 0 here, whereas channel_create reports it as 1.
    ASSERT_EQ(ht_create(&table, 64, ht_hash_int, ht_equal_int), 0);
    EXPECT_EQ(ht_put(&table, 1, 10), 0);
    // A return of 1 means the key existed and its value was overwritten, so the count stays at 1.
    EXPECT_EQ(ht_put(&table, 1, 11), 1);
    EXPECT_EQ(table.count, 1u);
    ASSERT_NE(ht_get(&table, 1), nullptr);
    EXPECT_EQ(*ht_get(&table, 1), 11);
    EXPECT_EQ(ht_get(&table, 2), nullptr);
    // Removing the last entry falls back to 8 buckets.
    EXPECT_EQ(ht_remove(&table, 1), 0);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.bucket_count, 8u);
    // A table of 8 stays at 8.
    ht_put(&table, 3, 30);
    ht_remove(&table, 3);
    EXPECT_EQ(table.bucket_count, 8u);
    ht_free(&table);
}

TEST(HashTable, DoublesWhenFullAndKeepsEveryEntry) {
    HashTable<int, int> table;
    ASSERT_EQ(ht_create(&table, 8, ht_hash_int, ht_equal_int), 0);
    for (int i = 0; i < 8; i++)
        ht_put(&table, i, i * 2);
    EXPECT_EQ(table.bucket_count, 8u);
    ht_put(&table, 8, 16); // count equals bucket count: doubles first
    EXPECT_EQ(table.bucket_count, 16u);
    for (int i = 0; i <= 8; i++) {
        ASSERT_NE(ht_get(&table, i), nullptr) << i;
        EXPECT_EQ(*ht_get(&table, i), i * 2);
    }
    // Explicit requests: above 7 taken as they are, smaller ones shrink to 8.
    EXPECT_EQ(ht_resize(&table, 100), 0);
    EXPECT_EQ(table.bucket_count, 100u);
    // Nine entries now live in 8 buckets, so lookups must cope with more entries than buckets.
    EXPECT_EQ(ht_resize(&table, 3), 0);
    EXPECT_EQ(table.bucket_count, 8u);
    EXPECT_EQ(*ht_get(&table, 5), 10);
    ht_free(&table);
}

TEST(HashFunctions, KnownValues) {
    unsigned char byte = 0x80;
    // Bytes are sign-extended before the XOR: 0x80 enters as 0xFFFFFF80, not as 128.
    EXPECT_EQ(ht_hash_bytes(&byte, 1), (5381u * 33u) ^ (uint32_t)-128);
    EXPECT_EQ(ht_hash_bytes("", 0), 5381u);
    unsigned char ab[2] = {'a', 'b'};
    EXPECT_EQ(ht_hash_bytes(ab, 2), ((5381u * 33u ^ 'a') * 33u) ^ 'b');
    uint32_t zero = 0;
    EXPECT_EQ(ht_hash_int(&zero, 4), 0u);
    uint32_t one = 1;
    uint32_t x = 1;
    // Repeats the expected mixing in wrapping 32-bit arithmetic; the first round turns 1 into
    // 0x45D9F3B. Zero stays zero through every round.
    x = ((x >> 16) ^ x) * 0x45D9F3B;
    x = ((x >> 16) ^ x) * 0x45D9F3B;
    x = (x >> 16) ^ x;
    EXPECT_EQ(ht_hash_int(&one, 4), x);
    // Integer equality looks at the first four bytes only.
    int64_t a = 0x100000005, b = 0x200000005;
    // Both values have 5 in their low half and differ only above it. Zero means equal, as with
    // memcmp.
    EXPECT_EQ(ht_equal_int(&a, &b, 8), 0);
    EXPECT_NE(ht_equal_bytes(&a, &b, 8), 0);
}
