// Grouping that keeps the order things were first met in, for the words
// that list them ("A.dll and B.dll are missing ...; C.dll ...", "2 crashed,
// 1 error").
#pragma once

#include <utility>
#include <vector>

// Items grouped by a key, the groups in the order their keys were first met.
template <typename Key, typename Item, typename KeyOf>
std::vector<std::pair<Key, std::vector<Item>>> GroupedInOrder(const std::vector<Item>& items,
                                                              KeyOf keyOf) {
    std::vector<std::pair<Key, std::vector<Item>>> groups;
    for (const Item& item : items) {
        Key key = keyOf(item);
        auto group = groups.begin();
        while (group != groups.end() && !(group->first == key)) {
            ++group;
        }
        if (group == groups.end()) {
            group = groups.insert(group, {key, {}});
        }
        group->second.push_back(item);
    }
    return groups;
}
