/*
 * Tests a reference-counted, copy-on-write wide and narrow string through its public calls, and
 * checks the block fields that Block() exposes: refs, capacity and length. Copies share one block
 * until a writer takes a private copy. Capacity doubles on single-character appends but is exact
 * on Assign, Reserve and a first Append. A stored length of -1 means the length is measured on the
 * next Length() call and then cached.
 */
#include <gtest/gtest.h>

#include "foundation/counted_string.h"

namespace {

// Refs reports 0 for a null string, which has no block; Capacity and StoredLength dereference
// Block(), so they need a non-null string.
int Refs(const CCountedStringW& s) {
    return s.Block() ? s.Block()->refs : 0;
}
int Capacity(const CCountedStringW& s) {
    return s.Block()->capacity;
}
int StoredLength(const CCountedStringW& s) {
    return s.Block()->length;
}

TEST(CountedString, NullIsEmptyAndOwnsNothing) {
    CCountedStringW s;
    EXPECT_EQ(s.Get(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    // Inserting zero characters into a null string succeeds without allocating a block.
    EXPECT_TRUE(s.Insert(0, L"abc", 0));
    EXPECT_EQ(s.Get(), nullptr);
    s.Release();
    EXPECT_EQ(s.Get(), nullptr);
}

TEST(CountedString, CopiesShareAndWritersCopyFirst) {
    CCountedStringW a;
    ASSERT_TRUE(a.Assign(L"ab", 2));
    CCountedStringW b = a;
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(Refs(a), 2);

    ASSERT_TRUE(b.Append(L"c"));
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_STREQ(a.Get(), L"ab");
    EXPECT_STREQ(b.Get(), L"abc");
    // After b's append, a's block is back to one holder and b owns a fresh block with one.
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(Refs(b), 1);

    CCountedStringW c = a;
    // Releasing one of two holders lowers the count to 1 and leaves that holder null.
    c.Release();
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(c.Get(), nullptr);

    CCountedStringW moved = std::move(a);
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(Refs(moved), 1);
    a = moved;
    EXPECT_EQ(Refs(moved), 2);
    // Self-assignment must leave the count at 2, not drop a reference and add it back.
    a = a;
    EXPECT_EQ(Refs(moved), 2);
}

TEST(CountedString, AppendingOneCharacterAtATimeDoublesCapacity) {
    CCountedStringW s;
    // The first append to null takes exactly 1; after that a full block doubles: the 3rd character
    // needs 3 > 2, giving 4; the 5th needs 5 > 4, giving 8; the 17th gives 32.
    const int expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(s.Append(wchar_t(L'a' + i)));
        EXPECT_EQ(Capacity(s), expected[i]) << "after " << (i + 1) << " characters";
        EXPECT_EQ(s.Length(), i + 1);
    }
    EXPECT_STREQ(s.Get(), L"abcdefghijklmnopq");
}

TEST(CountedString, AppendToNullTakesExactCapacity) {
    CCountedStringW s;
    ASSERT_TRUE(s.Append(L"xy"));
    EXPECT_EQ(Capacity(s), 2);
    EXPECT_EQ(s.Length(), 2);
    EXPECT_EQ(StoredLength(s), 2);
}

TEST(CountedString, ReserveOnSharedUnsharedLargeAndUnsharedSmallBlocks) {
    // Shared: a private copy of exactly n, the other holder untouched.
    CCountedStringW a;
    a.Assign(L"hello", 5);
    CCountedStringW b = a;
    wchar_t* buffer = b.Reserve(3);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(b.Get(), a.Get());
    EXPECT_EQ(Capacity(b), 3);
    EXPECT_STREQ(b.Get(), L"hel");  // cut text stays terminated inside the block
    EXPECT_STREQ(a.Get(), L"hello");
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(Refs(b), 1);

    // Shared, growing: the old text comes along.
    CCountedStringW c = a;
    ASSERT_NE(c.Reserve(10), nullptr);
    EXPECT_EQ(Capacity(c), 10);
    EXPECT_STREQ(c.Get(), L"hello");

    // Unshared, large enough: nothing moves, only the length is forgotten.
    const wchar_t* before = a.Get();
    EXPECT_EQ(a.Reserve(4), before);
    EXPECT_EQ(Capacity(a), 5);
    // Reserve hands out a writable buffer, so the cached length is dropped to -1; Length then
    // measures 5 again.
    EXPECT_EQ(StoredLength(a), -1);
    EXPECT_EQ(a.Length(), 5);

    // Unshared, too small: resized to exactly n, contents kept.
    ASSERT_NE(a.Reserve(40), nullptr);
    EXPECT_EQ(Capacity(a), 40);
    EXPECT_EQ(StoredLength(a), -1);
    EXPECT_STREQ(a.Get(), L"hello");

    // Negative n on a value means its current length.
    CCountedStringW d;
    d.Assign(L"abc", 3);
    CCountedStringW e = d;
    // e shares d's block, so Reserve(-1) makes a private copy whose capacity is d's length, 3.
    ASSERT_NE(e.Reserve(-1), nullptr);
    EXPECT_EQ(Capacity(e), 3);
}

TEST(CountedString, InsertMovesTheTail) {
    struct Case {
        const wchar_t* start;
        int pos;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"ac", 1, L"b", L"abc"},   {L"bc", 0, L"a", L"abc"}, {L"ab", -1, L"cd", L"abcd"},
        {L"ad", 1, L"bc", L"abcd"}, {L"", 0, L"x", L"x"},
    };
    // Position -1 inserts at the end, so "ab" with "cd" at -1 becomes "abcd".
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start '" << c.start << "' pos " << c.pos);
        CCountedStringW s;
        s.Assign(c.start, static_cast<int>(wcslen(c.start)));
        // A text length of -1 makes Insert measure the text up to its terminator.
        ASSERT_TRUE(s.Insert(c.pos, c.text, -1));
        EXPECT_STREQ(s.Get(), c.expected);
        EXPECT_EQ(s.Length(), static_cast<int>(wcslen(c.expected)));
    }
}

TEST(CountedString, LengthIsMeasuredLazilyAndCached) {
    CCountedStringW s;
    wchar_t* buffer = s.Reserve(10);
    wcscpy(buffer, L"four");
    // Writing through the reserved buffer leaves the stored length at -1 until Length scans for
    // the terminator.
    EXPECT_EQ(StoredLength(s), -1);
    EXPECT_EQ(s.Length(), 4);
    EXPECT_EQ(StoredLength(s), 4);
}

TEST(CountedString, AssignCopiesExactlyNCharacters) {
    CCountedStringA s;
    ASSERT_TRUE(s.Assign("abcdef", 3));
    EXPECT_STREQ(s.Get(), "abc");
    EXPECT_EQ(s.Block()->capacity, 3);
    EXPECT_EQ(s.Block()->length, 3);
    // Assigning zero characters still gives a non-null, empty block, unlike the default null
    // string.
    ASSERT_TRUE(s.Assign("", 0));
    ASSERT_NE(s.Get(), nullptr);
    EXPECT_EQ(s.Length(), 0);
}

}  // namespace
