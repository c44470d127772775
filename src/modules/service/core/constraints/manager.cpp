// StatRuleMgr: learning a constraint set and checking scoring payloads against one.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "constraints/checks/value_tests.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/kernels/grouping.hpp"
#include "constraints/learning/learner.hpp"
#include "constraints/payload/payload_check.hpp"
#include "constraints/rules/builtin_kinds.hpp"
#include "constraints/rules/stat_rule.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct StatRuleMgrObject {};

py::object constants() { return py::module_::import("service.core.constraints.constants"); }

// Rows of different lengths would be padded with missing values by the frame
// constructor; a payload row must carry exactly one value per field.
void check_row_lengths(py::handle values, py::handle fields) {
    if (!PyList_Check(values.ptr()) && !PyTuple_Check(values.ptr())) return;
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr())) return;
    const auto n_fields = py::len(fields);
    py::ssize_t i = 0;
    for (py::handle row : values) {
        if (PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) {
            const auto n = py::len(row);
            if (n != n_fields)
                drift::raise_py(PyExc_ValueError, "Row " + std::to_string(i) + " of the payload values has " +
                                                      std::to_string(n) + " values, expected one per field (" +
                                                      std::to_string(n_fields) + ")");
        }
        ++i;
    }
}

// A field named twice would give the payload frame two columns of one label,
// which no check can read as one column.
void check_unique_fields(py::handle fields) {
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr())) return;
    py::dict seen;
    for (py::handle field : fields) {
        const int found = PyDict_Contains(seen.ptr(), field.ptr());
        if (found < 0) {
            // An unhashable field: the frame's construction reports it.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            continue;
        }
        if (found == 1) {
            PyErr_Format(PyExc_ValueError, "The payload names the field %R more than once.", field.ptr());
            throw py::error_already_set();
        }
        seen[field] = py::none();
    }
}

// Entries of a kind's result go into `violations` in run order.
void merge(py::dict& violations, py::handle result) {
    for (auto item : py::reinterpret_borrow<py::dict>(result)) violations[item.first] = item.second;
}

// The rows to mark for violating rows: every row sharing a scoring id with a
// violating row. Integer ids, and text ids without missing values, are told
// apart by value natively; other ids take the membership test (isin) of the
// marking rule itself.
class IdMarker {
public:
    IdMarker(py::object scoring_ids, constraints::PayloadColumnCache& columns) : ids_(std::move(scoring_ids)) {
        const py::str label("scoring_id");
        const drift::ColumnBuffer& b = columns.buffer(label);
        if (b.n_missing > 0 ||
            (b.kind != drift::ColumnBuffer::Kind::Int && b.kind != drift::ColumnBuffer::Kind::Object))
            return;
        const constraints::Distinct* d = columns.distinct(label);
        if (!d) return;  // objects other than plain texts
        codes_ = &d->code;
        unique_ = d->values.size == d->code.size();
        if (!unique_) groups_ = constraints::group_rows(d->code, d->values.size);
    }

    // `violating`: ascending payload rows. Returns ascending rows.
    std::vector<std::size_t> rows(const std::vector<std::size_t>& violating) const {
        std::vector<std::size_t> out;
        if (codes_) {
            if (unique_) return violating;  // a row shares its id with no other row
            std::vector<std::size_t> hit;
            hit.reserve(violating.size());
            for (std::size_t r : violating) hit.push_back(static_cast<std::size_t>((*codes_)[r]));
            constraints::sort_distinct_rows(hit);
            for (std::size_t c : hit) {
                const auto g = groups_.group(c);
                out.insert(out.end(), g.begin(), g.end());
            }
            if (hit.size() > 1) constraints::sort_distinct_rows(out);
            return out;
        }
        const std::size_t n = codes_size();
        py::array_t<bool> mask(static_cast<py::ssize_t>(n));
        std::fill(mask.mutable_data(), mask.mutable_data() + n, false);
        for (std::size_t r : violating) mask.mutable_data()[r] = true;
        py::object ids = ids_.attr("to_numpy")()[mask];
        using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;
        BoolArray in = BoolArray::ensure(ids_.attr("isin")(ids).attr("to_numpy")(py::arg("dtype") = "bool"));
        if (!in) throw py::error_already_set();
        for (std::size_t r = 0; r < n; ++r)
            if (in.data()[r]) out.push_back(r);
        return out;
    }

private:
    std::size_t codes_size() const { return static_cast<std::size_t>(py::len(ids_)); }

    py::object ids_;
    const std::vector<std::int32_t>* codes_ = nullptr;  // distinct id of each row, when told apart natively
    bool unique_ = false;                               // every row's id its own
    constraints::RowGroups groups_;                     // rows of each distinct id
};

// The results frame of a check: one int64 column per constraint id, then
// "scoring_id". While only built-in kinds run, the marks are kept as the rows
// of each column that hold a 1, and only the flagged rows are ever built into
// a frame. A constraint of another kind gets the whole results frame to mark,
// which from then on holds the marks.
class Results {
public:
    Results(py::object payload_df, py::list ids, constraints::PayloadColumnCache& columns)
        : payload_df_(std::move(payload_df)), ids_(std::move(ids)) {
        n_ = static_cast<std::size_t>(py::len(payload_df_));
        k_ = static_cast<std::size_t>(py::len(ids_));
        marked_.resize(k_);
        for (std::size_t j = 0; j < k_; ++j) column_of_[ids_[j]] = py::int_(j);
        py::object sid = payload_df_["scoring_id"];
        // Repeated "scoring_id" fields, or an id that is "scoring_id" itself,
        // shape the frame in ways only the frame itself follows.
        const bool plain_layout =
            PyObject_IsInstance(sid.ptr(), py::module_::import("pandas").attr("Series").ptr()) == 1 &&
            !column_of_.contains("scoring_id");
        if (plain_layout)
            marker_.emplace(sid, columns);
        else
            frame();
    }

    // Marks the rows sharing a scoring id with a violating row, in the column `id`.
    void mark(py::handle id, const std::vector<std::size_t>& violating) {
        if (frame_ || !column_of_.contains(id)) {
            constraints::mark_violations(frame(), id, payload_df_, constraints::row_flags(n_, violating));
            return;
        }
        auto& column = marked_[py::cast<std::size_t>(column_of_[id])];
        std::vector<std::size_t> rows = marker_->rows(violating);
        if (!column.empty()) {
            rows.insert(rows.end(), column.begin(), column.end());
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        }
        column = std::move(rows);
    }

    // The whole results frame, for a kind's own check.
    py::object frame() {
        if (!frame_) {
            py::array_t<std::int64_t> marks = zeros(n_);
            fill(marks, [](std::size_t r) { return r; });
            frame_ = results_frame(marks, payload_df_.attr("index"), payload_df_["scoring_id"]);
        }
        return frame_;
    }

    // The rows marked by at least one constraint, all columns.
    py::object flagged() {
        if (frame_) {
            py::object marks = frame_.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                  py::slice(py::none(), py::int_(-1), py::none()))];
            return frame_.attr("loc")[marks.attr("sum")(py::arg("axis") = 1).attr("__gt__")(0)];
        }
        std::vector<std::uint8_t> any(n_, 0);
        for (const auto& column : marked_)
            for (std::size_t r : column) any[r] = 1;
        std::vector<std::size_t> position(n_, 0);
        py::array_t<std::int64_t> selected(static_cast<py::ssize_t>(std::count(any.begin(), any.end(), 1)));
        std::size_t m = 0;
        for (std::size_t r = 0; r < n_; ++r)
            if (any[r]) {
                position[r] = m;
                selected.mutable_data()[m++] = static_cast<std::int64_t>(r);
            }
        py::array_t<std::int64_t> marks = zeros(m);
        fill(marks, [&](std::size_t r) { return position[r]; });
        return results_frame(marks, payload_df_.attr("index").attr("take")(selected),
                             payload_df_["scoring_id"].attr("take")(selected));
    }

private:
    // The marks of `rows` rows, one contiguous row of the array per constraint
    // column: the layout the frame keeps its integer columns in, so the frame
    // takes the array as it is. Pages of columns never marked stay untouched.
    py::array_t<std::int64_t> zeros(std::size_t rows) const {
        return py::module_::import("numpy").attr("zeros")(py::make_tuple(k_, rows), py::arg("dtype") = "int64");
    }

    // Sets marks[j, row_of(r)] = 1 for every marked row r of column j.
    template <class RowOf>
    void fill(py::array_t<std::int64_t>& marks, RowOf row_of) const {
        auto m = marks.mutable_unchecked<2>();
        for (std::size_t j = 0; j < k_; ++j)
            for (std::size_t r : marked_[j]) m(static_cast<py::ssize_t>(j), static_cast<py::ssize_t>(row_of(r))) = 1;
    }

    // One frame over `marks` (constraint columns by rows), without a copy.
    py::object results_frame(const py::array_t<std::int64_t>& marks, py::handle index, py::handle scoring_ids) const {
        py::object frame = py::module_::import("pandas").attr("DataFrame")(
            marks.attr("T"), py::arg("columns") = ids_, py::arg("index") = index, py::arg("copy") = false);
        frame["scoring_id"] = scoring_ids;
        return frame;
    }

    py::object payload_df_;
    py::list ids_;
    std::size_t n_ = 0, k_ = 0;
    std::vector<std::vector<std::size_t>> marked_;  // per constraint column: rows holding 1, ascending
    py::dict column_of_;                            // constraint id -> column
    std::optional<IdMarker> marker_;
    py::object frame_;
};

py::tuple check_violations(py::object constraints_set, py::object payload) {
    drift::check_dict_arg(payload, "payload");
    if (payload.is_none()) drift::raise_py(PyExc_TypeError, "'NoneType' object is not subscriptable");
    py::dict violations;

    py::object values = payload["values"];
    py::object fields = payload["fields"];
    check_unique_fields(fields);
    check_row_lengths(values, fields);
    py::object payload_df = py::module_::import("pandas").attr("DataFrame")(values, py::arg("columns") = fields);

    constraints::PayloadColumnCache columns(payload_df);
    Results results(payload_df, py::list(constraints_set.attr("constraints").attr("keys")()), columns);
    auto run = [&](py::handle ct) {
        if (auto native = constraints::check_builtin(ct, columns)) {
            if (native->rows.empty()) return;
            py::object id = ct.attr("id");
            results.mark(id, native->rows);
            merge(violations, native->record);
            return;
        }
        merge(violations, ct.attr("check_violations")(payload_df, results.frame()));
    };

    py::object names = constants().attr("ConstraintName");
    py::object value_bounds = names.attr("VALUE_BOUNDS"), value_profile = names.attr("VALUE_PROFILE");
    py::object categorical_value_profile = names.attr("SEGMENT_PROFILE");
    py::object categorical_value_bounds = names.attr("SEGMENT_BOUNDS");
    py::object discrete = constants().attr("ColumnType").attr("NUMERIC_DISCRETE");
    py::object set_columns = constraints_set.attr("columns");

    // The column names a built-in kind stores are judged before they are looked up.
    auto names_of = [](py::handle ct) { constraints::validate_stored_columns(ct, constraints::builtin_kind(ct)); };
    for (py::handle ct : constraints_set.attr("single_column_constraints")()) {
        names_of(ct);
        py::object column = set_columns[ct.attr("columns")[py::int_(0)]];
        py::object name = ct.attr("name");
        if (name.is(value_bounds) && py::object(column.attr("dtype")).is(discrete)) continue;
        if (name.is(value_profile) && py::bool_(column.attr("sparse"))) continue;
        run(ct);
    }
    for (py::handle ct : constraints_set.attr("two_column_constraints")()) {
        names_of(ct);
        py::object name = ct.attr("name");
        if (name.is(categorical_value_profile) && py::bool_(set_columns[ct.attr("target_column")].attr("sparse")))
            continue;
        if (name.is(categorical_value_bounds) &&
            py::object(set_columns[ct.attr("target_column")].attr("dtype")).is(discrete))
            continue;
        run(ct);
    }
    return py::make_tuple(violations, results.flagged());
}

}  // namespace

PYBIND11_MODULE(manager, m) {
    m.doc() = "Entry points for learning constraint sets and checking payloads against them.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.entity");
    py::module_::import("service.core.constraints.learner");

    py::class_<StatRuleMgrObject>(m, "StatRuleMgr", py::dynamic_attr(),
                                  "Entry class: learn a constraint set, check a scoring payload against one.")
        .def(py::init<>(), "An entry object; both operations are static.")
        .def_static("learn_constraints", &constraints::learn_new_constraint_set, py::arg("training_data"), py::arg("feature_columns"),
                    py::arg("categorical_columns"), py::arg("progress_bar") = false,
                    py::arg("callback") = py::none(), py::arg("enable_two_col_learner") = true,
                    "Learn a new StatRuleSet from a training frame.")
        .def_static("check_violations", &check_violations, py::arg("constraints_set"), py::arg("payload"),
                    "Check a scoring payload {\"fields\", \"values\"} against a set; returns the violations "
                    "map and the flagged rows of the results frame. A field named twice is refused (ValueError), "
                    "and so is stored content of a shape that learning never writes (TypeError or ValueError "
                    "naming the constraint's id and the key).");
}
