#pragma once

#include "common/KwxError.h"

#include <QString>

#include <array>
#include <concepts>
#include <cstddef>
#include <span>

namespace kwx {

// A fixed array of records with lower bound 0 in every dimension, read and
// written as `array(g)`, `array(g, u)` or `array(g, u, f)`. Every index is
// checked before any element is touched: an index outside its dimension
// raises KwxError 9 "Subscript out of range" to the caller's trap.
template <typename Record, int... Extents>
class RecordArray {
    static_assert(sizeof...(Extents) > 0 && ((Extents > 0) && ...));

public:
    static constexpr int kDimensions = sizeof...(Extents);
    static constexpr int kSize = (Extents * ...);

    template <std::integral... Index>
        requires(sizeof...(Index) == sizeof...(Extents))
    Record &operator()(Index... index)
    {
        return records_[offset(static_cast<long>(index)...)];
    }

    template <std::integral... Index>
        requires(sizeof...(Index) == sizeof...(Extents))
    const Record &operator()(Index... index) const
    {
        return records_[offset(static_cast<long>(index)...)];
    }

    // Number of elements of dimension `dimension` (0-based).
    static constexpr int extent(int dimension)
    {
        constexpr std::array<int, sizeof...(Extents)> extents{Extents...};
        return extents[static_cast<std::size_t>(dimension)];
    }

    // Every element, last index fastest.
    std::span<Record> all() { return records_; }
    std::span<const Record> all() const { return records_; }

private:
    template <typename... Index>
    static std::size_t offset(Index... index)
    {
        constexpr std::array<long, sizeof...(Extents)> extents{Extents...};
        const std::array<long, sizeof...(Index)> indexes{index...};
        long position = 0;
        for (std::size_t dimension = 0; dimension < extents.size(); ++dimension) {
            checkIndex(indexes[dimension], extents[dimension]);
            position = position * extents[dimension] + indexes[dimension];
        }
        return static_cast<std::size_t>(position);
    }

    std::array<Record, kSize> records_{};
};

// One database column of a record kind: its exact column name and the text
// field that holds it, in table column order. Run-time fields have no column.
template <typename Record>
struct RecordColumn {
    const char *name;
    QString Record::*field;
};

} // namespace kwx
