// The check of CategoricalValueProfile: payload rows whose target value lies
// outside the fitted distribution of their category.
#include "constraints/checks/categorical_value_check.hpp"
#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

void check_categorical_value_profile(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                                     Violations& found) {
    // No "distribution": no category, no violation.
    py::object distributions = fields.content.attr("get")("distribution", py::dict());
    categorical_value_outliers(payload, present, fields.source, fields.target, distributions,
                               &keep_distribution_outliers, found.rows);
    if (found.rows.empty()) return;
    found.code = "KVRDD9004E";
    found.parameters = fields.columns;
}

}  // namespace drift::constraints
