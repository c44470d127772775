// PairFrequency: rare combinations of the categories of two columns.
#include <pybind11/pybind11.h>

#include "common/errors.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/rules/kind_json.hpp"
#include "constraints/rules/stat_rule_object.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct PairFrequencyObject : constraints::StatRuleObject {
    py::object src_col_name;
    py::object trgt_col_name;
    py::object rare_combinations;
};

py::dict to_json(PairFrequencyObject& self) { return constraints::constraint_json(self, self.columns); }

py::object self_of(PairFrequencyObject& rule) { return py::cast(&rule, py::return_value_policy::reference); }

void from_json(PairFrequencyObject& rule, py::object json_obj) {
    drift::check_dict_arg(json_obj, "json_obj");
    constraints::base_from_json(self_of(rule), json_obj);
    py::object get = rule.content.attr("get");
    rule.src_col_name = get("source_column");
    rule.trgt_col_name = get("target_column");
    rule.rare_combinations = get("rare_combinations");
}

py::object check_violations(PairFrequencyObject& rule, py::object payload, py::object result_df) {
    py::object self = self_of(rule);
    return constraints::run_own_check(
        self, rule.id, payload, result_df, [&](auto& columns, auto& present, auto& found) {
            constraints::check_pair_frequency(columns, present, rule.columns, rule.rare_combinations, rule.src_col_name,
                                              rule.trgt_col_name, found);
        });
}

// The private learning steps, with Python's arithmetic on the given maps.
py::dict get_support(py::object, py::object category_counts, py::object totals_rows) {
    drift::check_dict_arg(category_counts, "category_counts");
    py::dict out;
    for (py::handle item : category_counts.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        PyObject* q = PyNumber_TrueDivide(kv[1].ptr(), totals_rows.ptr());
        if (!q) throw py::error_already_set();
        out[kv[0]] = py::reinterpret_steal<py::object>(q);
    }
    return out;
}

py::dict get_lift(py::object, py::object src_col_support, py::object trgt_col_support) {
    drift::check_dict_arg(src_col_support, "src_col_support");
    drift::check_dict_arg(trgt_col_support, "trgt_col_support");
    py::dict out;
    for (py::handle s : src_col_support.attr("items")()) {
        py::tuple sv = py::reinterpret_borrow<py::tuple>(s);
        py::dict row;
        for (py::handle t : trgt_col_support.attr("items")()) {
            py::tuple tv = py::reinterpret_borrow<py::tuple>(t);
            PyObject* p = PyNumber_Multiply(sv[1].ptr(), tv[1].ptr());
            if (!p) throw py::error_already_set();
            row[tv[0]] = py::reinterpret_steal<py::object>(p);
        }
        out[sv[0]] = row;
    }
    return out;
}

py::dict get_expected_joint_counts(py::object self, py::object src_unique_counts, py::object trgt_unique_counts,
                                   py::object total_rows) {
    drift::check_dict_arg(src_unique_counts, "src_unique_counts");
    drift::check_dict_arg(trgt_unique_counts, "trgt_unique_counts");
    py::dict lift = get_lift(self, get_support(self, src_unique_counts, total_rows),
                             get_support(self, trgt_unique_counts, total_rows));
    py::object threshold = py::float_(constraints::kCategoryProportionThreshold);
    py::object to_int = py::module_::import("builtins").attr("int");
    py::dict out;
    for (auto [s, row] : lift) {
        py::dict expected;
        for (auto [t, product] : py::reinterpret_borrow<py::dict>(row))
            expected[t] = to_int((product * threshold) * total_rows);
        out[s] = expected;
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(pair_frequency, m) {
    m.doc() = "PairFrequency: rare category combinations of a column pair.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::object constants = py::module_::import("service.core.constraints.constants");

    m.attr("CATEGORY_PROPORTION_THRESHOLD") = py::float_(constraints::kCategoryProportionThreshold);

    py::class_<PairFrequencyObject, constraints::StatRuleObject>(
        m, "PairFrequency", py::dynamic_attr(),
        "Rare combinations of a source and a target category: pairs that occur together far less "
        "often than independent columns would.\n\n"
        "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
        "\"target_column\", and the \"source_value\" and \"target_values\" of each record in its "
        "\"rare_combinations\"; keys it does not know are carried as they stand and never judged.")
        .def(py::init([constants]() {
                 auto p = std::make_unique<PairFrequencyObject>();
                 constraints::init_stat_rule(*p, constants.attr("ConstraintName").attr("PAIR_FREQUENCY"),
                                             constants.attr("ConstraintKind").attr("TWO_COLUMN"));
                 p->src_col_name = py::none();
                 p->trgt_col_name = py::none();
                 p->rare_combinations = py::list();
                 return p;
             }),
             "A new, unlearned pair-frequency constraint with a fresh id.")
        .def_readwrite("src_col_name", &PairFrequencyObject::src_col_name, "Name of the source column, or None.")
        .def_readwrite("trgt_col_name", &PairFrequencyObject::trgt_col_name, "Name of the target column, or None.")
        .def_readwrite("rare_combinations", &PairFrequencyObject::rare_combinations,
                       "Records {\"source_value\", \"target_values\"} of the rare pairs, by source value.")
        .def(
            "learn_constraints",
            [](PairFrequencyObject& rule, py::object source_column, py::object target_column,
               py::object training_data) {
                constraints::learn_pair_frequency(self_of(rule), source_column, target_column, training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
            "Learn the rare category pairs of two categorical columns from their value counts and the "
            "training frame.")
        .def("to_json", &to_json, "The constraint JSON: name, id, kind, columns, content.")
        .def("_check_violations", &check_violations, py::arg("payload"), py::arg("result_df"),
             "Mark the payload rows holding a rare pair; the violation record or an empty map.")
        .def("from_json", &from_json, py::arg("json_obj"), "Restore the constraint from its constraint JSON.")
        .def("_PairFrequency__get_support", &get_support, py::arg("category_counts"), py::arg("totals_rows"))
        .def("_PairFrequency__get_lift", &get_lift, py::arg("src_col_support"), py::arg("trgt_col_support"))
        .def("_PairFrequency__get_expected_joint_counts", &get_expected_joint_counts, py::arg("src_unique_counts"),
             py::arg("trgt_unique_counts"), py::arg("total_rows"));
}
