// CategoricalValueBounds: per frequent category of a source column, the value
// ranges of a numeric target column; payload rows outside every buffered
// range of their category violate.
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/rules/categorical_value_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

// The macro's name has to equal the extension's file name, since Python looks the module up as
// segment_bounds when it imports it.
PYBIND11_MODULE(segment_bounds, m) {
    m.doc() = "CategoricalValueBounds: value ranges of a numeric column per category of another.";
    // These modules are imported before the kind is registered, so anything the registration looks
    // up in them is already loaded when it runs.
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    // The shared registrar builds the whole class from the kind tag and these texts.
    // segment_profile makes the same call with the profile kind, so the two classes differ only in
    // kind and documentation. The designated initializers must keep the declaration order of the
    // options struct's fields; C++ rejects them in any other order.
    constraints::register_categorical_value_kind(
        m, constraints::BuiltinKind::CategoricalValueBounds,
        {
            .class_name = "CategoricalValueBounds",
            .class_doc =
                "Two-column constraint: for each frequent category of the source column, the value ranges of "
                "the numeric target column; payload rows outside all buffered ranges of their category "
                "violate.\n\n"
                "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
                "\"target_column\", and the \"min\" and \"max\" of each range record in its \"ranges\" map; the "
                "rest (a range's \"count\", keys it does not know) is carried as it stands and never judged.",
            .learn_doc = "Learn the target's value ranges for each source category holding at least 2% of the rows.",
            .check_doc = "Mark the payload rows outside every buffered range of their category; the violation "
                         "record or an empty map.",
            .from_json_doc =
                "Restore the constraint from its constraint JSON, with both column names from the content.",
        });
}
