// CategoricalValueProfile: per frequent category of a source column, the
// best-fitting distribution of a numeric target column; payload rows whose
// target value the distribution of their category does not cover violate.
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/rules/categorical_value_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

// The macro's name has to equal the extension's file name, because Python imports the module as
// segment_profile.
PYBIND11_MODULE(segment_profile, m) {
    m.doc() = "CategoricalValueProfile: fitted distributions of a numeric column per category of another.";
    // These modules are loaded first, so the registration below finds their classes and helpers
    // already present.
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    // This is the same registrar as CategoricalValueBounds with another kind tag. Both kinds learn
    // only categories with at least 2% of the rows. This kind also trims each category's values by
    // their own quartile fences before fitting. Its restore also differs: here the passed columns
    // are ignored and both names come from the content. The designated initializers follow the
    // declaration order of the options struct, as C++ requires.
    constraints::register_categorical_value_kind(
        m, constraints::BuiltinKind::CategoricalValueProfile,
        {
            .class_name = "CategoricalValueProfile",
            .class_doc =
                "Two-column constraint: for each frequent category of the source column, the best-fitting "
                "distribution of the numeric target column; payload rows outside it violate.\n\n"
                "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
                "\"target_column\", and of each record in its \"distribution\" map \"name\" and the \"loc\" "
                "and \"scale\" of its \"parameters\"; the rest (the \"p-value\", keys it does not know) is "
                "carried as it stands and never judged.",
            .learn_doc = "Fit the target's distribution for each source category holding at least 2% of the rows, "
                         "on the category's values trimmed by their own quartile fences.",
            .check_doc = "Mark the payload rows outside the distribution of their category; the violation record "
                         "or an empty map.",
            .from_json_doc = "Restore the constraint from its constraint JSON; `columns` is accepted and ignored.",
        });
}
