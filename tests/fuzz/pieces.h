#pragma once
// A fuzz input read as bytes that arrive in pieces: its first byte says how many piece
// lengths follow (its low four bits) and leaves its high bits to the target; the lengths
// cut the rest, and what they leave over comes as one last piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct Pieces {
    std::uint8_t choice;   // the first byte's high four bits
    std::string_view sent; // every piece's bytes in order
    std::basic_string_view<std::uint8_t> lengths;

    static std::optional<Pieces> of(const std::uint8_t* data, std::size_t size) {
        if (size < 1 || size < 1u + data[0] % 16)
            return std::nullopt;
        const std::size_t cuts = data[0] % 16;
        return Pieces{static_cast<std::uint8_t>(data[0] / 16),
                      {reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts},
                      {data + 1, cuts}};
    }

    template <class Feed> void feed(Feed&& f) const {
        std::string_view rest = sent;
        for (std::size_t i = 0; !rest.empty(); ++i) {
            const std::size_t n =
                i < lengths.size() ? std::min<std::size_t>(lengths[i], rest.size()) : rest.size();
            f(rest.substr(0, n));
            rest.remove_prefix(n);
        }
    }
};
