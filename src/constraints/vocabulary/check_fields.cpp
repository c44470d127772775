/*
 * Gathers the fields each kind's check reads into a CheckFields, leaving the fields a kind lacks
 * empty. check_fields_of picks the overload from the BuiltinKind and casts the Python object to
 * the matching C++ type.
 */
#include "constraints/vocabulary/check_fields.hpp"

namespace drift::constraints {

// The empty braces leave source, target and rare_combinations as null handles, not Python None.
CheckFields check_fields(const StatRuleObject& rule) { return {rule.columns, rule.content, {}, {}, {}}; }

CheckFields check_fields(const PairFrequencyObject& rule) {
    return {rule.columns, rule.content, rule.src_col_name, rule.trgt_col_name, rule.rare_combinations};
}

CheckFields check_fields(const CategoricalValueObject& rule) {
    return {rule.columns, rule.content, rule.source_column, rule.target_column, {}};
}

CheckFields check_fields_of(py::handle constraint, BuiltinKind kind) {
    switch (kind) {
        // py::cast throws when the object is not of that registered type, so `kind` must match the
        // object.
        case BuiltinKind::PairFrequency: return check_fields(py::cast<const PairFrequencyObject&>(constraint));
        case BuiltinKind::CategoricalValueBounds:
            return check_fields(py::cast<const CategoricalValueBoundsObject&>(constraint));
        case BuiltinKind::CategoricalValueProfile:
            return check_fields(py::cast<const CategoricalValueProfileObject&>(constraint));
        // ValueBounds, ValueProfile and FrequencyProfile all take the base fields here.
        default: return check_fields(py::cast<const StatRuleObject&>(constraint));
    }
}

}  // namespace drift::constraints
