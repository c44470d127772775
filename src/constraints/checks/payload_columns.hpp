#pragma once
// The payload columns a built-in kind's check reads. Each kind's check is
// written once against PayloadColumns and runs on either of two sources:
//   - PayloadColumnCache (payload_column_cache.hpp): the manager's, over the whole
//     payload frame, each column converted once and shared by every
//     constraint; the rows the check protocol would drop are left out by a
//     Present mask instead of a new frame per constraint;
//   - FrameColumns (below): a one-off view over the frame a kind's own
//     check_violations was given, after the protocol dropped those rows.
// The check returns the violating rows; each path does its own marking.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "constraints/checks/category_keys.hpp"
#include "constraints/checks/category_match.hpp"
#include "constraints/checks/value_tests.hpp"
#include "constraints/kernels/grouping.hpp"

namespace drift::constraints {
namespace py = pybind11;

// The rows a check tests: those where none of the constraint's columns is
// missing. A view over a frame the check protocol has already filtered tests
// every row (no masks).
struct Present {
    std::vector<const std::vector<std::uint8_t>*> missing;  // one per column
    const std::uint8_t* first = nullptr;                     // the first two columns' masks
    const std::uint8_t* second = nullptr;                    // (a constraint has one or two)
    bool any = true;

    static Present every_row() { return Present{}; }
    bool every() const { return missing.empty(); }

    bool at(std::size_t r) const {
        if (first && first[r]) return false;
        if (second && second[r]) return false;
        for (std::size_t i = 2; i < missing.size(); ++i)
            if ((*missing[i])[r]) return false;
        return true;
    }

    // The rows of `col` that hold a value and are tested.
    std::vector<std::size_t> rows_of(const ColumnBuffer& col) const {
        std::vector<std::size_t> rows;
        rows.reserve(col.size - col.n_missing);
        if (every()) {
            for (std::size_t r = 0; r < col.size; ++r)
                if (!col.missing[r]) rows.push_back(r);
        } else {
            for (std::size_t r = 0; r < col.size; ++r)
                if (!col.missing[r] && at(r)) rows.push_back(r);
        }
        return rows;
    }
};

// A column's distinct non-missing values as a buffer of its own kind, and for
// each row the position of its value there (-1: missing).
struct Distinct {
    ColumnBuffer values;
    std::vector<std::int32_t> code;
};

// The rows equal to each of a list of values (match_values): the rows of
// value v are the groups groups_of_value[v] of `groups`, each ascending,
// disjoint from one another.
struct ValueRows {
    std::vector<std::vector<std::size_t>> groups_of_value;
    const RowGroups* groups = nullptr;  // a column's, or else `own`
    RowGroups own;

    // The rows of each class of equal values, one group per class.
    static ValueRows of_match(const ValueMatch& match);

    std::optional<std::size_t> first_row(std::size_t v) const {
        const RowGroups& g = groups ? *groups : own;
        for (std::size_t i : groups_of_value[v])
            if (!g.group(i).empty()) return g.group(i).front();
        return std::nullopt;
    }
    template <class F>
    void for_each_row(std::size_t v, F f) const {
        const RowGroups& g = groups ? *groups : own;
        for (std::size_t i : groups_of_value[v])
            for (std::size_t r : g.group(i)) f(r);
    }
};

class PayloadColumns {
public:
    virtual ~PayloadColumns() = default;

    // The module lookups behind the range and distribution tests.
    virtual const OutlierTests& tests() = 0;
    virtual const ColumnBuffer& buffer(py::handle label) = 0;
    // Only for columns whose values are told apart exactly by their bits or
    // text (numbers, booleans, plain texts); nothing otherwise, or when the
    // source does not group values.
    virtual const Distinct* distinct(py::handle label) = 0;
    // The rows equal to each of `values`.
    virtual ValueRows rows_per_value(py::handle label, const std::vector<py::object>& values) = 0;
    // The same as classes of equal values: value_class is -1 for a value
    // that no row equals; row_class is -1 for a row equal to no value.
    virtual ValueMatch value_classes(py::handle label, const std::vector<py::object>& values) = 0;
    // The conversion that the column asks of stored `keys` (key_type_of), as
    // the column's rows in `present` would ask it.
    virtual KeyType key_type(py::handle label, const std::vector<py::object>& keys, const Present& present) = 0;
};

// A one-off view over a frame: each column looked up and converted when a
// check first reads it, as the check reads it, and kept for the check.
class FrameColumns final : public PayloadColumns {
public:
    explicit FrameColumns(py::handle frame);
    ~FrameColumns() override;

    const OutlierTests& tests() override;
    const ColumnBuffer& buffer(py::handle label) override;
    const Distinct* distinct(py::handle) override { return nullptr; }
    ValueRows rows_per_value(py::handle label, const std::vector<py::object>& values) override;
    ValueMatch value_classes(py::handle label, const std::vector<py::object>& values) override;
    KeyType key_type(py::handle label, const std::vector<py::object>& keys, const Present& present) override;

private:
    struct Column;
    Column& column(py::handle label);

    py::object frame_;
    std::optional<OutlierTests> tests_;
    std::vector<std::unique_ptr<Column>> columns_;
};

// What a built-in kind's check finds.
struct Violations {
    // The violating payload rows: ascending and distinct once the check has
    // returned. A check that fails part-way leaves here the rows it had found.
    std::vector<std::size_t> rows;
    // The violation record's code and parameters, set when `rows` is not empty.
    const char* code = nullptr;
    py::object parameters;
};

}  // namespace drift::constraints
