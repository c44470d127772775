#pragma once
// The C++ side of each built-in kind's class: the fields it holds beyond
// StatRule's, and its constructor. Each class is registered once, by its own
// module (value_bounds, value_profile, ...), deriving from StatRule.
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

struct ValueBoundsObject : StatRuleObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::ValueBounds;
    void init_own_fields() {}
};

struct ValueProfileObject : StatRuleObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::ValueProfile;
    py::object distribution;  // the fitted record; {} when new, None when learning found none
    void init_own_fields() { distribution = py::dict(); }
};

struct FrequencyProfileObject : StatRuleObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::FrequencyProfile;
    void init_own_fields() {}
};

struct PairFrequencyObject : StatRuleObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::PairFrequency;
    py::object src_col_name;
    py::object trgt_col_name;
    py::object rare_combinations;
    void init_own_fields() {
        src_col_name = py::none();
        trgt_col_name = py::none();
        rare_combinations = py::list();
    }
};

// The two categorical value kinds: per category of a source column, what a
// numeric target column holds.
struct CategoricalValueObject : StatRuleObject {
    py::object source_column;
    py::object target_column;
    void init_own_fields() {
        source_column = py::none();
        target_column = py::none();
    }
};

struct CategoricalValueBoundsObject : CategoricalValueObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::CategoricalValueBounds;
};

struct CategoricalValueProfileObject : CategoricalValueObject {
    static constexpr BuiltinKind kBuiltin = BuiltinKind::CategoricalValueProfile;
};

// A new, unlearned constraint of the kind: the base fields for the kind's
// ConstraintName and ConstraintKind members (a fresh id, [], {}, not
// learned), then the starting values of its own fields.
template <class Rule>
std::unique_ptr<Rule> new_rule() {
    auto rule = std::make_unique<Rule>();
    py::object name = builtin_kind_name(Rule::kBuiltin);
    init_stat_rule(*rule, std::move(name), builtin_kind_arity(Rule::kBuiltin));
    rule->init_own_fields();
    return rule;
}

}  // namespace drift::constraints
