// Growable array whose ownership policy decides what happens to its elements
// when the vector goes away.
#pragma once

#include <cstdint>
#include <cstdlib>

// Elements are plain values: nothing to destroy.
struct SValue {
    template <typename T>
    static void Destroy(T&) {}
};

// Elements are pointers to objects the vector owns.
struct SOwnedPtr {
    template <typename T>
    static void Destroy(T*& item) {
        delete item;
        item = nullptr;
    }
};

template <typename TItem, typename TPolicy, typename TArg = TItem>
class CVector {
  public:
    CVector() = default;
    CVector(const CVector&) = delete;
    CVector& operator=(const CVector&) = delete;
    virtual ~CVector() { Clear(); }

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    TItem& operator[](int index) { return items_[index]; }
    const TItem& operator[](int index) const { return items_[index]; }

    // Grows to twice the needed count, at least 16 slots: 16, 34, 70, 142...
    // Returns false when memory runs out; the item then stays the caller's.
    bool Add(TArg item) {
        int needed = count_ + 1;
        if (needed > capacity_) {
            int capacity = needed * 2 < 16 ? 16 : needed * 2;
            void* grown = std::realloc(items_, sizeof(TItem) * capacity);
            if (!grown) {
                return false;
            }
            items_ = static_cast<TItem*>(grown);
            capacity_ = capacity;
        }
        items_[count_++] = item;
        return true;
    }

    void Clear() {
        for (int i = 0; i < count_; ++i) {
            TPolicy::Destroy(items_[i]);
        }
        count_ = 0;
        capacity_ = 0;
        std::free(items_);
        items_ = nullptr;
    }

  private:
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    TItem* items_ = nullptr;
};
