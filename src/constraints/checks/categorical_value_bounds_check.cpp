// The check of CategoricalValueBounds: payload rows whose target value lies
// outside every buffered range of their category.
#include "constraints/checks/categorical_value_check.hpp"
#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

void check_categorical_value_bounds(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                                    Violations& found) {
    py::object ranges = fields.content.attr("__getitem__")("ranges");
    categorical_value_outliers(payload, present, fields.source, fields.target, ranges, &keep_range_outliers,
                               found.rows);
    if (found.rows.empty()) return;
    found.code = "KVRDD9005E";
    found.parameters = fields.columns;
}

}  // namespace drift::constraints
