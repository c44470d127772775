// The check of ValueProfile: payload values outside the fitted distribution.
#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

void check_value_profile(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                         Violations& found) {
    py::object column = fields.columns[py::int_(0)];
    // No record: the outlier test's own failure, once there is a row to test.
    py::object record = fields.content.attr("get")("distribution");
    const ColumnBuffer& values = payload.buffer(column);
    std::vector<std::size_t> rows = present.rows_of(values);
    if (!rows.empty()) keep_distribution_outliers(payload.tests(), values, record, rows);
    if (rows.empty()) return;
    found = Violations{std::move(rows), "KVRDD9002E", fields.columns};
}

}  // namespace drift::constraints
