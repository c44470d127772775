/*
 * Reads a column record's value counts into plain Python categories and int64 counts, codes each
 * training row by the first category equal to its value, and gathers a target column's non-missing
 * values for each chosen category. group_source builds the coding once. group_target walks the
 * rows of each chosen category from the grouping and stores either native values or only row
 * positions. For the latter, sample() turns the positions back into a pandas Series with take.
 */
#include "constraints/learning/category_groups.hpp"

#include <pybind11/numpy.h>

#include "common/py_errors.hpp"
#include "common/py_float_width.hpp"
#include "constraints/checks/category_match.hpp"

namespace drift::constraints {

namespace {

std::int64_t to_int64(py::handle h) {
    // PyNumber_Index accepts integer-like objects such as Python and numpy integers and raises
    // TypeError for floats; PyLong_AsLongLong raises OverflowError beyond long long, and the -1
    // check tells that error from a real -1.
    PyObject* idx = PyNumber_Index(h.ptr());
    if (!idx) throw py::error_already_set();
    const long long v = PyLong_AsLongLong(idx);
    Py_DECREF(idx);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

}  // namespace

py::object plain_scalar(py::handle value, py::handle numpy_generic) {
    if (py::isinstance(value, numpy_generic)) return value.attr("item")();
    return py::reinterpret_borrow<py::object>(value);
}

CategoryCounts category_counts(py::handle value_counts) {
    CategoryCounts out;
    py::object generic = py::module_::import("numpy").attr("generic");
    // A dict or Series yields its items(); anything else is iterated directly as pairs.
    py::object pairs = py::hasattr(value_counts, "items") ? value_counts.attr("items")()
                                                          : py::reinterpret_borrow<py::object>(value_counts);
    for (py::handle pair : py::iter(pairs)) {
        // Pairs are indexed with __getitem__, so tuples, lists and other sequences all work.
        py::object key = pair.attr("__getitem__")(0);
        py::object count = pair.attr("__getitem__")(1);
        out.categories.append(plain_scalar(key, generic));
        out.counts.push_back(to_int64(count));
    }
    return out;
}

std::vector<std::int32_t> category_codes(py::handle series, py::handle categories) {
    std::vector<py::object> values;
    for (py::handle c : py::iter(categories)) values.push_back(py::reinterpret_borrow<py::object>(c));
    const ValueMatch match = match_values(series, values);
    // Several categories can share one equality class (1 and 1.0); filling from the back leaves
    // each class at its lowest category position, and a class that holds no category stays -1.
    std::vector<std::int32_t> first(match.n_classes, -1);
    for (std::size_t v = values.size(); v-- > 0;)
        first[static_cast<std::size_t>(match.value_class[v])] = static_cast<std::int32_t>(v);
    std::vector<std::int32_t> codes(match.row_class.size(), -1);
    for (std::size_t r = 0; r < codes.size(); ++r)
        if (match.row_class[r] >= 0) codes[r] = first[static_cast<std::size_t>(match.row_class[r])];
    return codes;
}

SourceGrouping group_source(py::handle training_data, py::handle column_name, CategoryCounts counts) {
    SourceGrouping grouping;
    grouping.counts = std::move(counts);
    grouping.codes = category_codes(training_data.attr("__getitem__")(column_name), grouping.counts.categories);
    return grouping;
}

SourceGrouping group_source(py::handle training_data, py::handle column_record) {
    return group_source(training_data, column_record.attr("name"),
                        category_counts(column_record.attr("value_counts")));
}

GroupedTarget group_target(const SourceGrouping& source, const std::vector<std::size_t>& chosen,
                           py::handle target_series) {
    GroupedTarget grouped;
    grouped.series = py::reinterpret_borrow<py::object>(target_series);
    const ColumnBuffer buf = column_buffer(target_series);
    // Row positions from the source grouping index the target directly, so both columns must have
    // the same length.
    if (buf.size != source.n_rows())
        raise_py(PyExc_ValueError, "the source and target columns differ in length");
    // Narrower floats stay with numpy, as util's ranges and trimming keep them.
    const bool narrow_float = buf.kind == ColumnBuffer::Kind::Float && !holds_float64(target_series);
    // Such columns count as Object, so only row positions are stored and sample() fetches the
    // values through pandas.
    grouped.kind = narrow_float ? ColumnBuffer::Kind::Object : buf.kind;
    grouped.offsets.reserve(chosen.size() + 1);
    // Category i spans rows[offsets[i], offsets[i+1]); two chosen categories with 3 and 0 present
    // rows give offsets {0, 3, 3}.
    grouped.offsets.push_back(0);
    for (std::size_t c : chosen) {
        for (std::size_t r : source.groups().group(c)) {
            // Missing target rows are skipped, so the offsets count present values only.
            if (buf.missing[r]) continue;
            grouped.rows.push_back(r);
            if (grouped.kind == ColumnBuffer::Kind::Int) grouped.ints.push_back(buf.ints()[r]);
            else if (grouped.kind == ColumnBuffer::Kind::Float) grouped.floats.push_back(buf.floats()[r]);
        }
        grouped.offsets.push_back(grouped.rows.size());
    }
    return grouped;
}

py::object GroupedTarget::sample(std::size_t i) const {
    py::array_t<std::int64_t> positions(static_cast<py::ssize_t>(size(i)));
    auto out = positions.mutable_unchecked<1>();
    for (std::size_t k = 0; k < size(i); ++k)
        out(static_cast<py::ssize_t>(k)) = static_cast<std::int64_t>(rows[offsets[i] + k]);
    // take selects by position and keeps the Series' own labels.
    return series.attr("take")(positions);
}

}  // namespace drift::constraints
