// StatRuleMgr: learning a constraint set and checking scoring payloads against one.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/learning/learner_methods.hpp"
#include "constraints/payload/set_check.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

// An empty object: it holds no state, and both entry points are static methods that take
// everything as arguments.
struct StatRuleMgrObject {};

}  // namespace

PYBIND11_MODULE(manager, m) {
    m.doc() = "Entry points for learning constraint sets and checking payloads against them.";
    // Loading this module loads the constants, entity and learner modules, so StatRuleSet and the
    // learner classes are registered before either entry point runs.
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.entity");
    py::module_::import("service.core.constraints.learner");

    py::class_<StatRuleMgrObject> cls(m, "StatRuleMgr", py::dynamic_attr(),
                                      "Entry class: learn a constraint set, check a scoring payload against one.");
    // The instance serves only as a holder; both methods below can be called on the class without
    // one.
    drift::add_init(cls, "An entry object; both operations are static.", [] { return StatRuleMgrObject{}; });
    // With the defaults, learning shows no progress bar, has no callback and runs the two-column
    // phase. Only the frame, feature columns and categorical columns are required.
    drift::add_staticmethod(cls, "learn_constraints", "Learn a new StatRuleSet from a training frame.",
                            &constraints::learn_new_constraint_set, py::arg("training_data"),
                            py::arg("feature_columns"), py::arg("categorical_columns"),
                            py::arg("progress_bar") = false, py::arg("callback") = py::none(),
                            py::arg("enable_two_col_learner") = true);
    // check_payload refuses a field named twice before any check runs. A stored constraint whose
    // content has a shape learning never writes raises TypeError or ValueError, naming the
    // constraint's id and the key.
    drift::add_staticmethod(cls, "check_violations",
                            "Check a scoring payload {\"fields\", \"values\"} against a set; returns the violations "
                            "map and the flagged rows of the results frame. A field named twice is refused "
                            "(ValueError), and so is stored content of a shape that learning never writes (TypeError "
                            "or ValueError naming the constraint's id and the key).",
                            &constraints::check_payload, py::arg("constraints_set"), py::arg("payload"));
}
