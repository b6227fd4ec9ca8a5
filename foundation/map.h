// Ordered map stored as a red-black tree threaded into a key-ordered list,
// with nodes taken from a block pool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "foundation/vector.h"

// Live pool blocks of every map in the process, so tests can see releases.
struct CMapPoolStats {
    // Incremented for each block allocated and decremented for each block freed, across every CMap
    // instantiation.
    static inline int liveBlocks = 0;
};

template <typename TKey, typename TValue, typename TKeyArg = TKey>
class CMap {
  public:
    // prev and next thread the nodes in key order apart from the tree links, so a walk from First
    // to Last needs no tree traversal.
    struct Node {
        TKey key;
        TValue value;
        Node* parent;
        Node* left;
        Node* right;
        Node* prev;
        Node* next;
        uint8_t red;
    };

    // Blocks stay near a fixed size: fewer, larger nodes on 64-bit.
    static constexpr int kBlockNodes = sizeof(void*) == 8 ? 4 : 7;

    // The sentinel stands for every empty child. It is black and its children point to itself, so
    // the insert fix-up can read an absent uncle's color. An empty map has root_ at the sentinel.
    CMap() {
        sentinel_.parent = nullptr;
        sentinel_.left = &sentinel_;
        sentinel_.right = &sentinel_;
        sentinel_.prev = nullptr;
        sentinel_.next = nullptr;
        sentinel_.red = 0;
        root_ = &sentinel_;
    }
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    virtual ~CMap() {
        FreeSubtree(root_);
        root_ = &sentinel_;
        FreeAllBlocks();
    }

    int Count() const { return count_; }

    // Descends with == and >, so TKey needs both, and a key is found only when it compares == to a
    // stored one.
    bool Lookup(TKeyArg key, TValue* value = nullptr) const {
        const Node* node = root_;
        while (node != &sentinel_) {
            if (key == node->key) {
                if (value) {
                    *value = node->value;
                }
                return true;
            }
            node = key > node->key ? node->right : node->left;
        }
        return false;
    }

    // Inserts the key, or overwrites its value when present. False only when
    // memory for a node cannot be had.
    bool SetAt(TKeyArg key, const TValue& value) {
        // parent and wentLeft remember where the search fell off the tree, and the fresh node
        // hangs there.
        Node* parent = nullptr;
        Node* node = root_;
        bool wentLeft = false;
        while (node != &sentinel_) {
            if (key == node->key) {
                node->value = value;
                return true;
            }
            parent = node;
            wentLeft = key < node->key;
            node = wentLeft ? node->left : node->right;
        }
        // A node is taken only after the search finds no equal key, so overwriting an existing key
        // never costs memory.
        Node* fresh = TakeNode();
        if (!fresh) {
            return false;
        }
        fresh->key = key;
        fresh->value = value;
        fresh->parent = parent;
        fresh->left = &sentinel_;
        fresh->right = &sentinel_;
        // Fresh nodes start red, and FixAfterInsert restores the color rules afterwards.
        fresh->red = 1;
        Thread(fresh, parent, wentLeft);
        FixAfterInsert(fresh);
        ++count_;
        return true;
    }

    // Read access for walking the tree and the ordered list.
    const Node* Root() const { return root_; }
    const Node* Sentinel() const { return &sentinel_; }
    const Node* First() const { return first_; }
    const Node* Last() const { return last_; }
    int NodesInUse() const { return nodesInUse_; }
    int BlockSize() const { return blockSize_; }
    int BlockCount() const {
        int n = 0;
        for (Block* b = blocks_; b; b = b->next) {
            ++n;
        }
        return n;
    }

  private:
    struct Block {
        Block* next;
        Node nodes[1];  // kBlockNodes follow
    };

    // A new leaf that is parent's left child sits just before parent in key order, between parent
    // and its old predecessor; as a right child it sits just after. No parent means the tree was
    // empty, so the node is the whole list.
    void Thread(Node* fresh, Node* parent, bool asLeft) {
        if (!parent) {
            root_ = fresh;
            fresh->prev = nullptr;
            fresh->next = nullptr;
            first_ = fresh;
            last_ = fresh;
            return;
        }
        if (asLeft) {
            parent->left = fresh;
            fresh->next = parent;
            fresh->prev = parent->prev;
            parent->prev = fresh;
        } else {
            parent->right = fresh;
            fresh->prev = parent;
            fresh->next = parent->next;
            parent->next = fresh;
        }
        // A null neighbor means the node holds the new smallest or largest key.
        if (fresh->prev) {
            fresh->prev->next = fresh;
        } else {
            first_ = fresh;
        }
        if (fresh->next) {
            fresh->next->prev = fresh;
        } else {
            last_ = fresh;
        }
    }

    // Rotations change only tree links. prev and next stay as they are, since key order does not
    // change.
    void RotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        // The guard means the sentinel's parent is never written.
        if (y->left != &sentinel_) {
            y->left->parent = x;
        }
        ReplaceChild(x, y);
        y->left = x;
        x->parent = y;
    }

    void RotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != &sentinel_) {
            y->right->parent = x;
        }
        ReplaceChild(x, y);
        y->right = x;
        x->parent = y;
    }

    // Puts y where x hangs from its parent.
    void ReplaceChild(Node* x, Node* y) {
        y->parent = x->parent;
        // A null parent marks the root.
        if (!x->parent) {
            root_ = y;
        } else if (x == x->parent->left) {
            x->parent->left = y;
        } else {
            x->parent->right = y;
        }
    }

    void FixAfterInsert(Node* node) {
        // A red parent is never the root, because the last line keeps the root black, so grand
        // always exists.
        while (node->parent && node->parent->red) {
            Node* parent = node->parent;
            Node* grand = parent->parent;
            bool parentIsLeft = parent == grand->left;
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            // Red uncle: recolor, then move the check up two levels.
            if (uncle->red) {
                parent->red = 0;
                uncle->red = 0;
                grand->red = 1;
                node = grand;
                continue;
            }
            // An inner grandchild is first rotated to the outside, so one rotation at grand
            // finishes.
            if (parentIsLeft && node == parent->right) {
                node = parent;
                RotateLeft(node);
            } else if (!parentIsLeft && node == parent->left) {
                node = parent;
                RotateRight(node);
            }
            node->parent->red = 0;
            grand->red = 1;
            if (parentIsLeft) {
                RotateRight(grand);
            } else {
                RotateLeft(grand);
            }
        }
        root_->red = 0;
    }

    Node* TakeNode() {
        if (!freeList_) {
            // Block declares one node, so blockSize_ - 1 more follow: 4 nodes in all on 64-bit, 7
            // on 32-bit.
            size_t bytes = sizeof(Block) + sizeof(Node) * (blockSize_ - 1);
            Block* block = static_cast<Block*>(std::malloc(bytes));
            if (!block) {
                return nullptr;
            }
            ++CMapPoolStats::liveBlocks;
            block->next = blocks_;
            blocks_ = block;
            // Chain in address order: a free node's first word is the link.
            for (int i = blockSize_ - 1; i >= 0; --i) {
                *reinterpret_cast<Node**>(&block->nodes[i]) = freeList_;
                // Filling from the last node down leaves nodes[0] at the head, so nodes are handed
                // out in address order.
                freeList_ = &block->nodes[i];
            }
        }
        Node* node = freeList_;
        // A free node's first word holds the next free node. The placement new below overwrites it
        // with a fresh Node.
        freeList_ = *reinterpret_cast<Node**>(node);
        ++nodesInUse_;
        return new (node) Node();
    }

    void GiveBack(Node* node) {
        node->~Node();
        // When the last node in use comes back, every block is freed, so a map emptied this way
        // holds no memory.
        if (nodesInUse_ <= 1) {
            FreeAllBlocks();
            return;
        }
        *reinterpret_cast<Node**>(node) = freeList_;
        freeList_ = node;
        --nodesInUse_;
    }

    // Post-order, so children are given back before the node that points to them.
    void FreeSubtree(Node* node) {
        if (node == &sentinel_) {
            return;
        }
        FreeSubtree(node->left);
        FreeSubtree(node->right);
        GiveBack(node);
    }

    // Leaves no blocks, an empty free list and a zero count of nodes in use.
    void FreeAllBlocks() {
        while (blocks_) {
            Block* next = blocks_->next;
            std::free(blocks_);
            --CMapPoolStats::liveBlocks;
            blocks_ = next;
        }
        freeList_ = nullptr;
        nodesInUse_ = 0;
    }

    // Blocks chain newest first through their next field.
    Block* blocks_ = nullptr;
    Node* freeList_ = nullptr;
    int32_t nodesInUse_ = 0;
    int32_t blockSize_ = kBlockNodes;
    Node* root_;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    // Owned by the map, so its address tells an empty child from a real node.
    Node sentinel_;
    int32_t count_ = 0;
};
