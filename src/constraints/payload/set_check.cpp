#include "constraints/payload/set_check.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "constraints/checks/row_marking.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/kernels/grouping.hpp"
#include "constraints/payload/payload_check.hpp"
#include "constraints/payload/payload_frame.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

namespace {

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
    IdMarker(py::object scoring_ids, PayloadColumnCache& columns) : ids_(std::move(scoring_ids)) {
        const py::str label("scoring_id");
        const ColumnBuffer& ids = columns.buffer(label);
        if (ids.n_missing > 0 || (ids.kind != ColumnBuffer::Kind::Int && ids.kind != ColumnBuffer::Kind::Object))
            return;
        const Distinct* distinct = columns.distinct(label);
        if (!distinct) return;  // objects other than plain texts
        codes_ = &distinct->code;
        unique_ = distinct->values.size == distinct->code.size();
        if (!unique_) groups_ = group_rows(distinct->code, distinct->values.size);
    }

    // `violating`: ascending payload rows. Returns ascending rows.
    std::vector<std::size_t> rows(const std::vector<std::size_t>& violating) const {
        std::vector<std::size_t> out;
        if (codes_) {
            if (unique_) return violating;  // a row shares its id with no other row
            std::vector<std::size_t> hit;
            hit.reserve(violating.size());
            for (std::size_t r : violating) hit.push_back(static_cast<std::size_t>((*codes_)[r]));
            sort_distinct_rows(hit);
            for (std::size_t code : hit) {
                const auto group = groups_.group(code);
                out.insert(out.end(), group.begin(), group.end());
            }
            if (hit.size() > 1) sort_distinct_rows(out);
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
    RowGroups groups_;                     // rows of each distinct id
};

// The results frame of a check: one int64 column per constraint id, then
// "scoring_id". While only built-in kinds run, the marks are kept as the rows
// of each column that hold a 1, and only the flagged rows are ever built into
// a frame. A constraint of another kind gets the whole results frame to mark,
// which from then on holds the marks.
class Results {
public:
    Results(py::object payload_df, py::list ids, PayloadColumnCache& columns)
        : payload_df_(std::move(payload_df)), ids_(std::move(ids)) {
        n_rows_ = static_cast<std::size_t>(py::len(payload_df_));
        n_columns_ = static_cast<std::size_t>(py::len(ids_));
        marked_.resize(n_columns_);
        for (std::size_t j = 0; j < n_columns_; ++j) column_of_[ids_[j]] = py::int_(j);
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
            mark_violations(frame(), id, payload_df_, violating);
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
            py::array_t<std::int64_t> marks = zeros(n_rows_);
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
        std::vector<std::uint8_t> any(n_rows_, 0);
        for (const auto& column : marked_)
            for (std::size_t r : column) any[r] = 1;
        std::vector<std::size_t> position(n_rows_, 0);
        py::array_t<std::int64_t> selected(static_cast<py::ssize_t>(std::count(any.begin(), any.end(), 1)));
        std::size_t n_flagged = 0;
        for (std::size_t r = 0; r < n_rows_; ++r)
            if (any[r]) {
                position[r] = n_flagged;
                selected.mutable_data()[n_flagged++] = static_cast<std::int64_t>(r);
            }
        py::array_t<std::int64_t> marks = zeros(n_flagged);
        fill(marks, [&](std::size_t r) { return position[r]; });
        return results_frame(marks, payload_df_.attr("index").attr("take")(selected),
                             payload_df_["scoring_id"].attr("take")(selected));
    }

private:
    // The marks of `rows` rows, one contiguous row of the array per constraint
    // column: the layout the frame keeps its integer columns in, so the frame
    // takes the array as it is. Pages of columns never marked stay untouched.
    py::array_t<std::int64_t> zeros(std::size_t rows) const {
        return py::module_::import("numpy").attr("zeros")(py::make_tuple(n_columns_, rows), py::arg("dtype") = "int64");
    }

    // Sets marks[j, row_of(r)] = 1 for every marked row r of column j.
    template <class RowOf>
    void fill(py::array_t<std::int64_t>& marks, RowOf row_of) const {
        auto cells = marks.mutable_unchecked<2>();
        for (std::size_t j = 0; j < n_columns_; ++j)
            for (std::size_t r : marked_[j])
                cells(static_cast<py::ssize_t>(j), static_cast<py::ssize_t>(row_of(r))) = 1;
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
    std::size_t n_rows_ = 0, n_columns_ = 0;
    std::vector<std::vector<std::size_t>> marked_;  // per constraint column: rows holding 1, ascending
    py::dict column_of_;                            // constraint id -> column
    std::optional<IdMarker> marker_;
    py::object frame_;
};

}  // namespace

py::tuple check_payload(py::object constraints_set, py::object payload) {
    py::object payload_df = payload_frame(payload);
    py::dict violations;

    PayloadColumnCache columns(payload_df);
    Results results(payload_df, py::list(constraints_set.attr("constraints").attr("keys")()), columns);
    auto run = [&](py::handle constraint) {
        if (auto native = check_builtin(constraint, columns)) {
            if (native->rows.empty()) return;
            py::object id = constraint.attr("id");
            results.mark(id, native->rows);
            merge(violations, native->record);
            return;
        }
        merge(violations, constraint.attr("check_violations")(payload_df, results.frame()));
    };

    py::object value_bounds = constraint_name("VALUE_BOUNDS"), value_profile = constraint_name("VALUE_PROFILE");
    py::object categorical_value_profile = constraint_name("SEGMENT_PROFILE");
    py::object categorical_value_bounds = constraint_name("SEGMENT_BOUNDS");
    py::object discrete = column_type("NUMERIC_DISCRETE");
    py::object set_columns = constraints_set.attr("columns");

    // The column names a built-in kind stores are judged before they are looked up.
    auto names_of = [](py::handle constraint) { validate_stored_columns(constraint, builtin_kind(constraint)); };
    for (py::handle constraint : constraints_set.attr("single_column_constraints")()) {
        names_of(constraint);
        py::object column = set_columns[constraint.attr("columns")[py::int_(0)]];
        py::object name = constraint.attr("name");
        if (name.is(value_bounds) && py::object(column.attr("dtype")).is(discrete)) continue;
        if (name.is(value_profile) && py::bool_(column.attr("sparse"))) continue;
        run(constraint);
    }
    for (py::handle constraint : constraints_set.attr("two_column_constraints")()) {
        names_of(constraint);
        py::object name = constraint.attr("name");
        // Only the categorical value kinds have a target_column to look up.
        auto target = [&] { return py::object(set_columns[constraint.attr("target_column")]); };
        if (name.is(categorical_value_profile) && py::bool_(target().attr("sparse"))) continue;
        if (name.is(categorical_value_bounds) && py::object(target().attr("dtype")).is(discrete)) continue;
        run(constraint);
    }
    return py::make_tuple(violations, results.flagged());
}


}  // namespace drift::constraints
