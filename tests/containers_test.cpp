/*
 * Tests CVector's growth and its ownership of elements, and CMap's red-black tree, in-order node
 * chain and block pool. Tracked counts constructions and destructions, so an owning vector that
 * frees an element twice or not at all shows in the counts. BlackHeight walks the tree from the
 * root, checking each red-black rule.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "foundation/map.h"
#include "foundation/vector.h"

namespace {

// Counts live instances so ownership mistakes fail a test.
struct Tracked {
    // Static and shared by every Tracked, so a test resets them before counting.
    static inline int live = 0;
    static inline int destroyed = 0;
    explicit Tracked(int v) : value(v) { ++live; }
    ~Tracked() {
        --live;
        ++destroyed;
    }
    int value;
};

using TrackedVector = CVector<Tracked*, SOwnedPtr, Tracked*>;
using IdSet = CMap<int, bool>;

TEST(CVector, CapacityGrowsTo16Then34Then70) {
    CVector<int, SValue, int> v;
    EXPECT_EQ(v.Capacity(), 0);
    std::vector<std::pair<int, int>> seen;  // (count, capacity) at each change
    int last = 0;
    for (int i = 0; i < 71; ++i) {
        ASSERT_TRUE(v.Add(i));
        if (v.Capacity() != last) {
            seen.push_back({v.Count(), v.Capacity()});
            last = v.Capacity();
        }
    }
    // Each growth doubles the capacity and adds two: 16*2+2=34, 34*2+2=70, 70*2+2=142. Growth
    // happens on the add that finds the vector full.
    std::vector<std::pair<int, int>> expected = {{1, 16}, {17, 34}, {35, 70}, {71, 142}};
    EXPECT_EQ(seen, expected);
    for (int i = 0; i < 71; ++i) {
        ASSERT_EQ(v[i], i);
    }
}

TEST(CVector, DestroysEveryOwnedElementExactlyOnce) {
    Tracked::live = 0;
    Tracked::destroyed = 0;
    {
        TrackedVector v;
        for (int i = 0; i < 40; ++i) {
            v.Add(new Tracked(i));
        }
        v.Add(nullptr);  // an absent element is skipped
        EXPECT_EQ(Tracked::live, 40);
        EXPECT_EQ(v[39]->value, 39);
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(Tracked::destroyed, 40);
    { TrackedVector empty; }
    EXPECT_EQ(Tracked::destroyed, 40);
}

std::vector<int> KeysInOrder(const IdSet& map) {
    std::vector<int> keys;
    // Follows the next links from First, so this also checks that the chain visits keys in
    // ascending order.
    for (auto* node = map.First(); node; node = node->next) {
        keys.push_back(node->key);
    }
    return keys;
}

// Returns the black height, or -1 when a red-black property is broken.
int BlackHeight(const IdSet& map, const IdSet::Node* node, const IdSet::Node* parent) {
    // The sentinel stands for every leaf and counts as one black node.
    if (node == map.Sentinel()) {
        return 1;
    }
    if (node->parent != parent) {
        return -1;
    }
    if (node->red && (node->left->red || node->right->red)) {
        return -1;
    }
    // Only direct children are compared here, and strictly, so a duplicate key also fails; full
    // ordering is checked by KeysInOrder.
    if (node->left != map.Sentinel() && node->left->key >= node->key) {
        return -1;
    }
    if (node->right != map.Sentinel() && node->right->key <= node->key) {
        return -1;
    }
    int left = BlackHeight(map, node->left, node);
    int right = BlackHeight(map, node->right, node);
    if (left < 0 || left != right) {
        return -1;
    }
    // A black node with two sentinel children returns 1+1=2; a red one returns 1.
    return left + (node->red ? 0 : 1);
}

TEST(CMap, KeepsKeyOrderAndABlackRoot) {
    IdSet map;
    map.SetAt(3, true);
    map.SetAt(1, true);
    map.SetAt(2, false);
    EXPECT_EQ(KeysInOrder(map), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(map.Root()->red, 0);
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(map.Last()->key, 3);

    bool value = true;
    EXPECT_TRUE(map.Lookup(2, &value));
    EXPECT_FALSE(value);
    map.SetAt(2, true);
    EXPECT_EQ(map.Count(), 3);
    EXPECT_TRUE(map.Lookup(2, &value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(map.Lookup(4));
}

TEST(CMap, EmptyMapFindsNothing) {
    IdSet map;
    for (int key : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(map.Lookup(key));
    }
    EXPECT_EQ(map.Root(), map.Sentinel());
}

TEST(CMap, RedBlackPropertiesHoldAfterManyRandomInsertions) {
    std::mt19937 random(12345);
    IdSet map;
    std::set<int> reference;
    for (int i = 0; i < 3000; ++i) {
        int key = static_cast<int>(random() % 2000) - 1000;
        if (i % 7 == 0) {
            // random() yields 32-bit values, so the cast gives keys, negative ones too, far
            // outside -1000..999. Repeated keys take the overwrite path, which is why Count is
            // compared with the set's size.
            key = static_cast<int>(random());  // also top-bit keys
        }
        map.SetAt(key, true);
        reference.insert(key);
    }
    EXPECT_EQ(map.Root()->red, 0);
    EXPECT_GT(BlackHeight(map, map.Root(), nullptr), 0);
    EXPECT_EQ(map.Count(), static_cast<int>(reference.size()));
    EXPECT_EQ(KeysInOrder(map), std::vector<int>(reference.begin(), reference.end()));
    for (int key : reference) {
        ASSERT_TRUE(map.Lookup(key));
    }
}

TEST(CMap, PoolAllocatesBlocksOfFixedSizeAndReleasesThemAll) {
    // Block size depends on pointer width: 4 nodes per block on 64-bit, 7 on 32-bit, so a second
    // block opens at node blockSize+1.
    const int blockSize = sizeof(void*) == 8 ? 4 : 7;
    int before = CMapPoolStats::liveBlocks;
    {
        IdSet map;
        EXPECT_EQ(map.BlockSize(), blockSize);
        for (int i = 0; i < blockSize; ++i) {
            map.SetAt(i, true);
        }
        EXPECT_EQ(map.BlockCount(), 1);
        map.SetAt(blockSize, true);
        EXPECT_EQ(map.BlockCount(), 2);
        EXPECT_EQ(map.NodesInUse(), blockSize + 1);
        map.SetAt(0, false);  // overwrite takes no node
        EXPECT_EQ(map.NodesInUse(), blockSize + 1);
        EXPECT_EQ(CMapPoolStats::liveBlocks, before + 2);
    }
    EXPECT_EQ(CMapPoolStats::liveBlocks, before);
}

}  // namespace
