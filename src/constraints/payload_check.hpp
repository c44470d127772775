#pragma once
// The check of a whole constraint set against one payload frame, with each
// payload column converted once and shared by every constraint. The built-in
// kinds run here step by step as their own checks do, on the same shared
// helpers (column_tests_py.hpp, category_keys.hpp, category_match.hpp), but
// on the full payload frame: the rows their check protocol would drop (a
// missing value in one of the constraint's columns) are left out by a mask
// instead of a new frame per constraint, and the violating rows come back as
// a list instead of marks in a results frame.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "constraints/category_keys.hpp"
#include "common/column_buffer.hpp"
#include "constraints/value_tests.hpp"
#include "constraints/kernels/grouping.hpp"

namespace drift {
namespace py = pybind11;

class PayloadColumns {
public:
    explicit PayloadColumns(py::handle frame);
    ~PayloadColumns();
    PayloadColumns(const PayloadColumns&) = delete;
    PayloadColumns& operator=(const PayloadColumns&) = delete;

    std::size_t n_rows() const { return n_rows_; }
    const OutlierTests& tests() const { return tests_; }
    // `label` names exactly one column of the frame.
    bool has_single(py::handle label) const;

    const ColumnBuffer& buffer(py::handle label);

    // The column's distinct non-missing values as a buffer of its own kind,
    // and for each row the position of its value there (-1: missing). Only
    // for columns whose values are told apart exactly by their bits or text
    // (numbers, booleans, plain texts); nothing for other object columns.
    struct Distinct {
        ColumnBuffer values;
        std::vector<std::int32_t> code;
    };
    const Distinct* distinct(py::handle label);

    // The rows equal to each of a list of values (match_values): the rows of
    // value v are the groups groups_of_value[v] of `groups`, each ascending,
    // disjoint from one another.
    struct ValueRows {
        std::vector<std::vector<std::size_t>> groups_of_value;
        const core::RowGroups* groups = nullptr;  // the column's, or else `own`
        core::RowGroups own;
        std::optional<std::size_t> first_row(std::size_t v) const {
            const core::RowGroups& g = groups ? *groups : own;
            for (std::size_t i : groups_of_value[v])
                if (!g.group(i).empty()) return g.group(i).front();
            return std::nullopt;
        }
        template <class F>
        void for_each_row(std::size_t v, F f) const {
            const core::RowGroups& g = groups ? *groups : own;
            for (std::size_t i : groups_of_value[v])
                for (std::size_t r : g.group(i)) f(r);
        }
    };
    ValueRows rows_per_value(py::handle label, const std::vector<py::object>& values);

    // The rows where none of a constraint's columns is missing.
    struct Present {
        std::vector<const std::vector<std::uint8_t>*> missing;  // one per column
        const std::uint8_t* first = nullptr;   // the first two columns' masks
        const std::uint8_t* second = nullptr;  // (a constraint has one or two)
        bool any = false;
        bool at(std::size_t r) const {
            if (first && first[r]) return false;
            if (second && second[r]) return false;
            for (std::size_t i = 2; i < missing.size(); ++i)
                if ((*missing[i])[r]) return false;
            return true;
        }
        std::vector<std::size_t> rows() const;
    };
    Present present(py::handle labels);

    // The conversion that the column asks of stored `keys` (key_type_of), as
    // the column's rows in `present` would ask it.
    KeyType key_type(py::handle label, const std::vector<py::object>& keys, const Present& present);

private:
    struct Column;
    Column& column(py::handle label);
    void group(Column& c, py::handle label);

    py::object frame_;
    std::size_t n_rows_ = 0;
    OutlierTests tests_ = OutlierTests::load();
    py::dict counts_;  // label -> number of columns carrying it
    py::dict index_;   // label -> position in columns_
    std::vector<std::unique_ptr<Column>> columns_;
};

// What a built-in constraint's check finds: the violating payload rows
// (ascending, distinct), and its violation record when there are any.
struct NativeCheck {
    std::vector<std::size_t> rows;
    py::object record;
};

// Runs a built-in constraint as its own check_violations would, stored
// content of a shape learning never writes refused first (stored_content.hpp;
// the caller runs validate_stored_columns before it). Nothing when the constraint is not of a built-in kind or its columns are not
// plainly in the payload: its own check must run then (and raise what it raises).
std::optional<NativeCheck> check_builtin(py::handle constraint, PayloadColumns& columns);

}  // namespace drift
