/*
 * Dispatches each built-in constraint kind to its check function. run_own_check runs one check
 * over a whole payload frame, with every row counted as present, and writes the rows it finds into
 * the results frame. It then builds the violation info through the Python object.
 */
#include "constraints/checks/kind_checks.hpp"

#include <stdexcept>

#include "constraints/checks/row_marking.hpp"

namespace drift::constraints {

void check_kind(BuiltinKind kind, PayloadColumns& payload, const Present& present, const CheckFields& fields,
                Violations& found) {
    switch (kind) {
        case BuiltinKind::ValueBounds: return check_value_bounds(payload, present, fields, found);
        case BuiltinKind::ValueProfile: return check_value_profile(payload, present, fields, found);
        case BuiltinKind::FrequencyProfile: return check_frequency_profile(payload, present, fields, found);
        case BuiltinKind::PairFrequency: return check_pair_frequency(payload, present, fields, found);
        case BuiltinKind::CategoricalValueBounds:
            return check_categorical_value_bounds(payload, present, fields, found);
        case BuiltinKind::CategoricalValueProfile:
            return check_categorical_value_profile(payload, present, fields, found);
        case BuiltinKind::None: break;
    }
    // BuiltinKind::None has no check. Reaching this line, or passing any value outside the enum,
    // raises a logic_error.
    throw std::logic_error("check_kind: no check for BuiltinKind::None");
}

py::object run_own_check(py::handle self, BuiltinKind kind, const CheckFields& fields, py::handle id,
                         py::handle payload, py::handle result_df) {
    FrameColumns columns(payload);
    Violations found;
    // Marking is shared by the normal path and the error path so that both write the same rows.
    const auto mark = [&] { mark_violations(result_df, id, payload, found.rows); };
    try {
        check_kind(kind, columns, Present::every_row(), fields, found);
    } catch (py::error_already_set&) {
        // A check can append rows to found before it raises; those rows are still marked before
        // the error propagates.
        if (!found.rows.empty()) mark();
        throw;
    }
    // With no violation nothing is marked, and an empty dict is returned.
    if (found.rows.empty()) return py::dict();
    mark();
    // Through the Python object, so a subclass's get_violation_info is honoured.
    return self.attr("get_violation_info")(found.code, found.parameters);
}

}  // namespace drift::constraints
