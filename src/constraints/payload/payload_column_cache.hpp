#pragma once
// The manager's payload columns: each column of the payload frame converted
// once and shared by every constraint of the set. The rows a constraint's
// check protocol would drop (a missing value in one of its columns) are left
// out by a Present mask instead of a new frame per constraint.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "constraints/checks/payload_columns.hpp"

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
    void group(Column& entry, py::handle label);

    py::object frame_;
    std::size_t n_rows_ = 0;
    OutlierTests tests_ = OutlierTests::load();
    py::dict counts_;  // label -> number of columns carrying it
    py::dict index_;   // label -> position in columns_
    std::vector<std::unique_ptr<Column>> columns_;
};

}  // namespace drift::constraints
