#include "constraints/payload/payload_check.hpp"

#include <utility>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/rules/builtin_kinds.hpp"

namespace drift::constraints {

// ---- the kinds -------------------------------------------------------------------

std::optional<NativeCheck> check_builtin(py::handle ct, PayloadColumnCache& cols) {
    const BuiltinKind kind = builtin_kind(ct);
    if (kind == BuiltinKind::None) return std::nullopt;
    // As the kind's own check_violations does first; the caller has judged
    // the columns already, before it looked them up.
    validate_stored_content(ct, kind);
    py::object columns = ct.attr("columns");
    if (!PyList_CheckExact(columns.ptr()) || py::len(columns) == 0) return std::nullopt;
    for (py::handle label : columns)
        if (!cols.has_single(label)) return std::nullopt;
    switch (kind) {
        case BuiltinKind::PairFrequency:
            if (!cols.has_single(ct.attr("src_col_name")) || !cols.has_single(ct.attr("trgt_col_name")))
                return std::nullopt;
            break;
        case BuiltinKind::CategoricalValueBounds:
        case BuiltinKind::CategoricalValueProfile:
            if (!cols.has_single(ct.attr("source_column")) || !cols.has_single(ct.attr("target_column")) ||
                !PyDict_CheckExact(py::object(ct.attr("content")).ptr()))
                return std::nullopt;
            break;
        default: break;
    }

    // The check protocol: rows missing a value in one of the columns are not tested.
    const Present p = cols.present(columns);
    if (!p.any) return NativeCheck{};
    py::object content = ct.attr("content");
    Violations found;
    switch (kind) {
        case BuiltinKind::ValueBounds: check_value_bounds(cols, p, columns, content, found); break;
        case BuiltinKind::ValueProfile: check_value_profile(cols, p, columns, content, found); break;
        case BuiltinKind::FrequencyProfile: check_frequency_profile(cols, p, columns, content, found); break;
        case BuiltinKind::PairFrequency:
            check_pair_frequency(cols, p, columns, ct.attr("rare_combinations"), ct.attr("src_col_name"),
                                 ct.attr("trgt_col_name"), found);
            break;
        case BuiltinKind::CategoricalValueBounds:
            check_categorical_value_bounds(cols, p, columns, content, ct.attr("source_column"),
                                           ct.attr("target_column"), found);
            break;
        case BuiltinKind::CategoricalValueProfile:
            check_categorical_value_profile(cols, p, columns, content, ct.attr("source_column"),
                                            ct.attr("target_column"), found);
            break;
        case BuiltinKind::None: return std::nullopt;
    }
    if (found.rows.empty()) return NativeCheck{};
    py::object record = ct.attr("get_violation_info")(found.code, found.parameters);
    return NativeCheck{std::move(found.rows), std::move(record)};
}

}  // namespace drift::constraints
