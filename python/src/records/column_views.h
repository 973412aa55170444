#pragma once

#include <cstddef>
#include <type_traits>

#include "records/block_table.h"

namespace vek::python {

// Points the columns of `columns` (visited in their for_each_column order) at
// their rows of `table`: the i-th visited column is the table's column at
// `position_of(i)`. False when a column's element size does not match.
template <typename Columns, typename PositionOf>
bool view_columns(Columns& columns, BlockTable& table, std::size_t capacity,
                  PositionOf&& position_of) {
  bool matched = true;
  std::size_t visited = 0;
  columns.for_each_column([&](auto& column) {
    using Buffer = std::remove_reference_t<decltype(column)>;
    using T = typename Buffer::value_type;
    T* rows = table.column<T>(position_of(visited++));
    matched = matched && rows != nullptr;
    column = Buffer::view(rows, capacity);
  });
  return matched;
}

}  // namespace vek::python
