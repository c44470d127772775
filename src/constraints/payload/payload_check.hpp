#pragma once
// The check of a whole constraint set against one payload frame, with each
// payload column converted once and shared by every constraint. The built-in
// kinds run their one check (kind_checks.hpp) here on the full payload frame:
// the rows their check protocol would drop (a missing value in one of the
// constraint's columns) are left out by a mask instead of a new frame per
// constraint, and the violating rows come back as a list instead of marks in
// a results frame.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/column_buffer.hpp"
#include "constraints/payload/payload_columns.hpp"

namespace drift::constraints {
namespace py = pybind11;

class PayloadColumnCache final : public PayloadColumns {
public:
    explicit PayloadColumnCache(py::handle frame);
    ~PayloadColumnCache() override;
    PayloadColumnCache(const PayloadColumnCache&) = delete;
    PayloadColumnCache& operator=(const PayloadColumnCache&) = delete;

    std::size_t n_rows() const { return n_rows_; }
    // `label` names exactly one column of the frame.
    bool has_single(py::handle label) const;

    const OutlierTests& tests() override { return tests_; }
    const ColumnBuffer& buffer(py::handle label) override;
    const Distinct* distinct(py::handle label) override;
    ValueRows rows_per_value(py::handle label, const std::vector<py::object>& values) override;
    ValueMatch value_classes(py::handle label, const std::vector<py::object>& values) override;
    KeyType key_type(py::handle label, const std::vector<py::object>& keys, const Present& present) override;

    // The rows where none of a constraint's columns is missing.
    Present present(py::handle labels);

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

// Runs a built-in constraint's check as its own check_violations would,
// stored content of a shape learning never writes refused first
// (stored_content.hpp; the caller runs validate_stored_columns before it).
// Nothing when the constraint is not of a built-in kind or its columns are
// not plainly in the payload: its own check must run then (and raise what it
// raises).
std::optional<NativeCheck> check_builtin(py::handle constraint, PayloadColumnCache& columns);

}  // namespace drift::constraints
