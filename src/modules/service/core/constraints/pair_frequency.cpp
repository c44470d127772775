// PairFrequency: rare combinations of the categories of two columns.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::PairFrequencyObject;

PYBIND11_MODULE(pair_frequency, m) {
    m.doc() = "PairFrequency: rare category combinations of a column pair.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");

    // The C++ threshold is republished as a Python float, so Python code reading the attribute
    // sees the same value the learning uses.
    m.attr("CATEGORY_PROPORTION_THRESHOLD") = py::float_(constraints::kCategoryProportionThreshold);

    // The base type is loaded by the stat_rule import above; pybind11 must know it before it can
    // be named as this class's base.
    py::class_<PairFrequencyObject, constraints::StatRuleObject> cls(
        m, "PairFrequency", py::dynamic_attr(),
        "Rare combinations of a source and a target category: pairs that occur together far less "
        "often than independent columns would.\n\n"
        "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
        "\"target_column\", and the \"source_value\" and \"target_values\" of each record in its "
        "\"rare_combinations\"; keys it does not know are carried as they stand and never judged. An "
        "empty list of records, or of a record's targets, holds nothing rare: it finds no violation there.");
    // The three pair fields start as None and are filled by learning or from_json.
    drift::add_init(cls, "A new, unlearned pair-frequency constraint with a fresh id.",
                    &constraints::new_rule<PairFrequencyObject>);
    // These three fields are separate from `content`. to_json writes the columns list from them
    // through own_columns_json rather than reading the base `columns` field.
    cls.def_readwrite("src_col_name", &PairFrequencyObject::src_col_name, "Name of the source column, or None.")
        .def_readwrite("trgt_col_name", &PairFrequencyObject::trgt_col_name, "Name of the target column, or None.")
        .def_readwrite("rare_combinations", &PairFrequencyObject::rare_combinations,
                       "Records {\"source_value\", \"target_values\"} of the rare pairs, by source value.");
    drift::add_method(
        cls, "learn_constraints",
        "Learn the rare category pairs of two categorical columns from their value counts and the "
        "training frame.",
        [](PairFrequencyObject& rule, py::object source_column, py::object target_column, py::object training_data) {
            // self_of passes the rule's own Python wrapper, so learning can set attributes on it,
            // dynamic ones included, rather than on a detached copy.
            constraints::learn_pair_frequency(constraints::self_of(rule), source_column, target_column,
                                              training_data);
        },
        py::arg("source_column"), py::arg("target_column"), py::arg("training_data"));
    // own_columns_json writes `columns` as [source, target] from src_col_name and trgt_col_name,
    // not from the base field.
    drift::add_method(cls, "to_json", "The constraint JSON: name, id, kind, columns, content.",
                      [](PairFrequencyObject& rule) { return constraints::own_columns_json(rule); });
    drift::add_method(cls, "_check_violations",
                      "Mark the payload rows holding a rare pair; the violation record or an empty map.",
                      &constraints::own_check<PairFrequencyObject>, py::arg("payload"), py::arg("result_df"));
    // Unlike FrequencyProfile, this kind needs its own from_json, because the pair fields must be
    // restored besides the base fields.
    drift::add_method(cls, "from_json", "Restore the constraint from its constraint JSON.",
                      &constraints::pair_frequency_from_json, py::arg("json_obj"));
    // The name is bound in Python's mangled form, so code inside class PairFrequency that calls
    // self.__get_support finds it. The first lambda parameter receives the instance and is
    // ignored, so the helper depends only on its arguments.
    drift::add_method(
        cls, "_PairFrequency__get_support", nullptr,
        [](py::object, py::object category_counts, py::object totals_rows) {
            return constraints::pair_support(category_counts, totals_rows);
        },
        py::arg("category_counts"), py::arg("totals_rows"));
    // The lift comes from the two support values alone; like the other helpers, it does not read
    // the instance.
    drift::add_method(
        cls, "_PairFrequency__get_lift", nullptr,
        [](py::object, py::object src_col_support, py::object trgt_col_support) {
            return constraints::pair_lift(src_col_support, trgt_col_support);
        },
        py::arg("src_col_support"), py::arg("trgt_col_support"));
    // The expected joint counts are built from the two columns' unique-value counts and the row
    // total. The instance argument is again ignored.
    drift::add_method(
        cls, "_PairFrequency__get_expected_joint_counts", nullptr,
        [](py::object, py::object src_unique_counts, py::object trgt_unique_counts, py::object total_rows) {
            return constraints::expected_joint_counts(src_unique_counts, trgt_unique_counts, total_rows);
        },
        py::arg("src_unique_counts"), py::arg("trgt_unique_counts"), py::arg("total_rows"));
}
