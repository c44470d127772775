#pragma once
// Training columns coded by their categories, and target values grouped by
// the categories of a source column. A source column is coded once
// (group_source) and the grouping serves every pair it takes part in: the
// categorical value-bounds and value-profile learning of each target, and the
// pair-frequency learning of each categorical partner.
//
//   drift::constraints::SourceGrouping grouping =
//       drift::constraints::group_source(training_data, source_record);
//   drift::constraints::learn_categorical_value_bounds(constraint, source_record, target_record,
//                                                      training_data, &grouping);
//
// Categories are matched with Python's equality and hashing, as pandas groups
// values (1, 1.0 and True are one category); missing values have no category.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "constraints/kernels/grouping.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A numpy scalar as the plain Python value it holds (its item()), so that
// categories write to JSON and print as Python's own numbers; anything else
// as it is.
py::object plain_scalar(py::handle value, py::handle numpy_generic);

// The (category, count) pairs of a column record's value counts, in their
// order. Accepts a pandas Series, a dict or a sequence of pairs; numpy
// scalars become plain Python values. Counts must be integers (TypeError).
struct CategoryCounts {
    py::list categories;
    std::vector<std::int64_t> counts;

    std::size_t size() const { return counts.size(); }
};
CategoryCounts category_counts(py::handle value_counts);

// One code per value of `series`: the position in `categories` of the first
// category equal to it, -1 for a missing value or one equal to no category.
// One scan of the column (category_match.hpp).
std::vector<std::int32_t> category_codes(py::handle series, py::handle categories);

// A source column of the training frame coded by its categories, with the
// rows of each category.
struct SourceGrouping {
    CategoryCounts counts;            // categories and their counts
    std::vector<std::int32_t> codes;  // one per training row

    std::size_t n_rows() const { return codes.size(); }
    // Rows of each category, training order kept; grouped on first use.
    const RowGroups& groups() const {
        if (!groups_) groups_ = group_rows(codes, counts.size());
        return *groups_;
    }

private:
    mutable std::optional<RowGroups> groups_;
};

// Codes training_data[column_name] by `counts.categories`.
SourceGrouping group_source(py::handle training_data, py::handle column_name, CategoryCounts counts);
// The same for a column record: its `name` and its `value_counts`.
SourceGrouping group_source(py::handle training_data, py::handle column_record);

// The non-missing values of a target column in the rows of chosen categories,
// in training order within each category. Integer and 64-bit float columns
// are held natively; for any other element type (narrower floats included)
// only the row positions are kept, and the values are taken through pandas
// (sample()).
struct GroupedTarget {
    ColumnBuffer::Kind kind = ColumnBuffer::Kind::Object;
    py::object series;                 // the training target column
    std::vector<std::size_t> offsets;  // one more than the chosen categories
    std::vector<std::size_t> rows;     // row positions of the values
    std::vector<std::int64_t> ints;    // kind Int: the values
    std::vector<double> floats;        // kind Float: the values

    bool native() const { return kind == ColumnBuffer::Kind::Int || kind == ColumnBuffer::Kind::Float; }
    std::size_t size(std::size_t i) const { return offsets[i + 1] - offsets[i]; }
    std::span<const std::int64_t> int_values(std::size_t i) const {
        return {ints.data() + offsets[i], size(i)};
    }
    std::span<const double> float_values(std::size_t i) const {
        return {floats.data() + offsets[i], size(i)};
    }
    // The values of chosen category i as a pandas Series (training labels kept).
    py::object sample(std::size_t i) const;
};

// `chosen` lists category positions of `source`.
GroupedTarget group_target(const SourceGrouping& source, const std::vector<std::size_t>& chosen,
                           py::handle target_series);

}  // namespace drift::constraints
