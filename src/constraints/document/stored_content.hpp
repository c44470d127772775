#pragma once
// A stored constraint is judged by the members its check reads, in the form
// the check reads them, before the check tests a row, so that a damaged
// document cannot stop finding drift in silence. What each check reads:
//   "columns": a list of one column name (single-column kinds) or of the
//     source and target names, the same as the content's "source_column" and
//     "target_column" (pair kinds); a name is text (null for a column labelled so);
//   ValueBounds "ranges": a list of range records, of which "min" and "max"
//     (numbers);
//   ValueProfile "distribution": a fitted record, of which "name" and the
//     "parameters" map's "loc" and "scale" (numbers);
//   FrequencyProfile "frequency_distribution": the keys of a map;
//   PairFrequency "rare_combinations": a non-empty list of {"source_value":
//     category, "target_values": non-empty list of categories}, a category being
//     text, a number or a boolean;
//   CategoricalValueBounds "ranges": a map of category to range records;
//   CategoricalValueProfile "distribution": a map of category to fitted records.
// Everything else a stored constraint holds (a range's "count", a record's
// "p-value", the frequency counts, keys no check knows) is carried unjudged,
// so a document rewritten by another JSON tool keeps working.
// Only values a document can hold are judged (maps, lists, texts, numbers,
// booleans, null); other Python objects, which only a caller's own code can
// put into a constraint, are left to the check. Faults for which the check
// has its own failure (a missing "ranges", "min", "max", "loc", "scale" or
// "target_values", a record that is not exactly a map, an unknown or "beta"
// distribution, a frequency map that is not exactly a map) are left to it, so
// they fail where and as they always did.
//
// Failures name the constraint's id and the path of the key, e.g.
//   Stored constraint 'c1': "content"["ranges"][0]["min"] must be a number, got str.
// TypeError for a value of the wrong type, ValueError for a missing key, an
// empty list or a wrong number of columns.
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/builtin_kinds.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A learned constraint of a built-in kind (`kind`, from builtin_kind) is
// judged by the fields its check reads; an unlearned one, or BuiltinKind::None,
// is not judged.

// "columns" and, for the pair kinds, the source and target column names: what
// payload checking reads before it runs a constraint.
void validate_stored_columns(py::handle constraint, BuiltinKind kind);

// The kind's content.
void validate_stored_content(py::handle constraint, BuiltinKind kind);

// Both, in this order: what a constraint's own check runs first, before any
// row is tested.
void validate_stored(py::handle constraint, BuiltinKind kind);

}  // namespace drift::constraints
