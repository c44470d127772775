#include "constraints/payload/payload_check.hpp"

#include <utility>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"

namespace drift::constraints {

std::optional<NativeCheck> check_builtin(py::handle constraint, PayloadColumnCache& columns) {
    const BuiltinKind kind = builtin_kind(constraint);
    if (kind == BuiltinKind::None) return std::nullopt;
    // As the kind's own check_violations does first; the caller has judged
    // the columns already, before it looked them up.
    validate_stored_content(constraint, kind);
    const CheckFields fields = check_fields_of(constraint, kind);
    if (!PyList_CheckExact(fields.columns.ptr()) || py::len(fields.columns) == 0) return std::nullopt;
    for (py::handle label : fields.columns)
        if (!columns.has_single(label)) return std::nullopt;
    // The pair kinds select rows by their name fields.
    if (fields.source && (!columns.has_single(fields.source) || !columns.has_single(fields.target)))
        return std::nullopt;
    const bool categorical_value =
        kind == BuiltinKind::CategoricalValueBounds || kind == BuiltinKind::CategoricalValueProfile;
    if (categorical_value && !PyDict_CheckExact(fields.content.ptr())) return std::nullopt;

    // The check protocol: rows missing a value in one of the columns are not tested.
    const Present present = columns.present(fields.columns);
    if (!present.any) return NativeCheck{};
    Violations found;
    check_kind(kind, columns, present, fields, found);
    if (found.rows.empty()) return NativeCheck{};
    py::object record = constraint.attr("get_violation_info")(found.code, found.parameters);
    return NativeCheck{std::move(found.rows), std::move(record)};
}

}  // namespace drift::constraints
