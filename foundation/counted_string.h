// Reference-counted, copy-on-write string whose value is a single pointer to
// terminated characters, so it can be handed to any API taking a C string.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <typename TChar>
class CCountedString {
  public:
    // Lives immediately before the first character of every block.
    struct Header {
        int32_t refs;
        int32_t capacity;
        int32_t length;  // -1 until measured
    };

    CCountedString() = default;
    CCountedString(const CCountedString& other) : chars_(other.chars_) {
        if (chars_) {
            ++HeaderOf()->refs;
        }
    }
    CCountedString(CCountedString&& other) noexcept : chars_(other.chars_) {
        other.chars_ = nullptr;
    }
    CCountedString& operator=(const CCountedString& other) {
        if (this != &other) {
            CCountedString copy(other);
            Swap(copy);
        }
        return *this;
    }
    CCountedString& operator=(CCountedString&& other) noexcept {
        if (this != &other) {
            Release();
            Swap(other);
        }
        return *this;
    }
    ~CCountedString() { Release(); }

    // Null for the empty string without a block.
    const TChar* Get() const { return chars_; }
    bool IsEmpty() const { return !chars_ || chars_[0] == 0; }

    void Release() {
        if (!chars_) {
            return;
        }
        Header* header = HeaderOf();
        if (header->refs <= 1) {
            std::free(header);
        } else {
            --header->refs;
        }
        chars_ = nullptr;
    }

    int Length() const {
        if (!chars_) {
            return 0;
        }
        Header* header = HeaderOf();
        if (header->length < 0) {
            int n = 0;
            while (chars_[n]) {
                ++n;
            }
            header->length = n;
        }
        return header->length;
    }

    // A private, writable buffer with room for at least n characters, or null
    // when memory is exhausted (the value is then left as it was).
    TChar* Reserve(int n) {
        if (n < 0) {
            n = Length();
        }
        if (!chars_) {
            Header* block = Allocate(n);
            if (!block) {
                return nullptr;
            }
            chars_ = CharsOf(block);
            chars_[n] = 0;
            return chars_;
        }
        Header* old = HeaderOf();
        if (old->refs >= 2) {
            Header* block = Allocate(n);
            if (!block) {
                return nullptr;
            }
            int keep = old->capacity < n ? old->capacity : n;
            std::memcpy(CharsOf(block), chars_, (keep + 1) * sizeof(TChar));
            --old->refs;
            chars_ = CharsOf(block);
            chars_[n] = 0;  // the copied slot may hold a character when n cut the text
            return chars_;
        }
        if (old->capacity >= n) {
            old->length = -1;
            return chars_;
        }
        void* grown = std::realloc(old, BlockBytes(n));
        if (!grown) {
            return nullptr;
        }
        Header* block = static_cast<Header*>(grown);
        *block = Header{1, n, -1};
        chars_ = CharsOf(block);
        chars_[n] = 0;
        return chars_;
    }

    bool Assign(const TChar* text, int n) {
        Release();
        TChar* buffer = Reserve(n);
        if (!buffer) {
            return false;
        }
        if (n > 0) {
            std::memcpy(buffer, text, n * sizeof(TChar));
        }
        buffer[n] = 0;
        HeaderOf()->length = n;
        return true;
    }

    // A negative count takes text up to its terminator; a negative position
    // means the end.
    bool Insert(int pos, const TChar* text, int count) {
        if (count == 0) {
            return true;
        }
        if (count < 0) {
            count = MeasureText(text);
            if (count == 0) {
                return true;
            }
        }
        int oldLength = Length();
        if (pos < 0) {
            pos = oldLength;
        }
        int needed = oldLength + count;
        if (chars_ && HeaderOf()->refs < 2) {
            int capacity = HeaderOf()->capacity;
            if (capacity < needed) {
                int grow = capacity * 2 > needed ? capacity * 2 : needed;
                if (!Reserve(grow)) {
                    return false;
                }
                HeaderOf()->length = oldLength;
            }
        } else if (!Reserve(needed)) {
            return false;
        }
        if (pos < oldLength) {
            std::memmove(chars_ + pos + count, chars_ + pos, (oldLength - pos) * sizeof(TChar));
        }
        std::memcpy(chars_ + pos, text, count * sizeof(TChar));
        chars_[needed] = 0;
        HeaderOf()->length = needed;
        return true;
    }

    bool Append(const TChar* text, int count = -1) { return Insert(-1, text, count); }
    bool Append(TChar c) { return Insert(-1, &c, 1); }

    // Records the length of text written through a Reserve buffer.
    void SetLength(int n) { HeaderOf()->length = n; }

    // Block header, for callers and tests that inspect sharing and growth.
    const Header* Block() const { return chars_ ? HeaderOf() : nullptr; }

  private:
    static size_t BlockBytes(int n) { return sizeof(Header) + (size_t(n) + 1) * sizeof(TChar); }
    static TChar* CharsOf(Header* block) { return reinterpret_cast<TChar*>(block + 1); }
    static int MeasureText(const TChar* text) {
        int n = 0;
        while (text && text[n]) {
            ++n;
        }
        return n;
    }
    static Header* Allocate(int n) {
        Header* block = static_cast<Header*>(std::malloc(BlockBytes(n)));
        if (block) {
            *block = Header{1, n, -1};
        }
        return block;
    }
    Header* HeaderOf() const { return reinterpret_cast<Header*>(chars_) - 1; }
    void Swap(CCountedString& other) {
        TChar* t = chars_;
        chars_ = other.chars_;
        other.chars_ = t;
    }

    TChar* chars_ = nullptr;
};

using CCountedStringW = CCountedString<wchar_t>;
using CCountedStringA = CCountedString<char>;
