#include "constraints/checks/row_marking.hpp"

#include <pybind11/numpy.h>

#include <algorithm>

namespace drift::constraints {

void mark_violations(py::handle result_df, py::handle constraint_id, py::handle payload_df,
                     const std::vector<std::size_t>& violating) {
    if (violating.empty()) return;
    py::array_t<bool> mask(static_cast<py::ssize_t>(py::len(payload_df)));
    std::fill(mask.mutable_data(), mask.mutable_data() + mask.size(), false);
    for (std::size_t r : violating) mask.mutable_data()[r] = true;
    // Subscripted as Python does, so a frame that is no frame fails as it would there.
    py::object ids = payload_df[py::str("scoring_id")].attr("to_numpy")()[mask];
    py::object rows = result_df[py::str("scoring_id")].attr("isin")(ids);
    result_df.attr("loc").attr("__setitem__")(py::make_tuple(rows, constraint_id), 1);
}

}  // namespace drift::constraints
