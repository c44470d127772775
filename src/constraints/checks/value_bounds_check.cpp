// The check of ValueBounds: payload values outside every buffered range.
#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

// Narrows the column's tested, non-missing rows to those outside every buffered range. The range
// test runs only when rows remain, so faulty range records raise nothing for an empty column.
void check_value_bounds(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                        Violations& found) {
    py::object column = fields.columns[py::int_(0)];
    py::object ranges = fields.content[py::str("ranges")];
    const ColumnBuffer& values = payload.buffer(column);
    std::vector<std::size_t> rows = present.rows_of(values);
    if (!rows.empty()) keep_range_outliers(payload.tests(), values, ranges, rows);
    if (rows.empty()) return;
    py::list parameters;
    parameters.append(column);
    // Reports the ends the range test accepted, with integer ends as exact Python ints.
    parameters.append(buffered_pairs(ranges));
    found = Violations{std::move(rows), "KVRDD9003E", parameters};
}

}  // namespace drift::constraints
