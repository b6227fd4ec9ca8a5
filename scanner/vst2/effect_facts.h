// What only a VST 2 effect's record holds, beside what every format
// describes: its identifier, its product, its category's number and two
// abilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct EffectFacts {
    std::optional<std::string> id;      // "45784479": the unique ID in hex
    std::optional<std::string> idText;  // "ExDy" when all four characters are printable
    std::optional<std::string> product;
    std::optional<int64_t> category;  // -1: never determined
    std::optional<bool> audio64;
    std::optional<bool> synthEdit;

    // The fields by their JSON names: those that say which plug-in it is
    // (written first), then the rest (after what every format describes).
    template <typename Self, typename Visit>
    static void EachIdentityField(Self& f, Visit&& visit) {
        visit("id", f.id);
        visit("idText", f.idText);
    }
    template <typename Self, typename Visit>
    static void EachDetailField(Self& f, Visit&& visit) {
        visit("product", f.product);
        visit("category", f.category);
        visit("audio64", f.audio64);
        visit("synthEdit", f.synthEdit);
    }
};
