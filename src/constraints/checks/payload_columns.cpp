#include "constraints/checks/payload_columns.hpp"

namespace drift::constraints {

ValueRows ValueRows::of_match(const ValueMatch& match) {
    ValueRows out;
    out.own = group_rows(match.row_class, match.n_classes);
    out.groups_of_value.resize(match.value_class.size());
    for (std::size_t v = 0; v < match.value_class.size(); ++v)
        out.groups_of_value[v].push_back(static_cast<std::size_t>(match.value_class[v]));
    return out;
}

// ---- a one-off view over a frame ------------------------------------------------

struct FrameColumns::Column {
    py::object label;
    py::object series;
    std::optional<ColumnBuffer> buffer;
};

FrameColumns::FrameColumns(py::handle frame) : frame_(py::reinterpret_borrow<py::object>(frame)) {}

FrameColumns::~FrameColumns() = default;

// A check reads its few labels from the constraint's own fields, so the same
// objects come back: kept by identity, which needs no hashing of the label.
FrameColumns::Column& FrameColumns::column(py::handle label) {
    for (auto& entry : columns_)
        if (entry->label.ptr() == label.ptr()) return *entry;
    auto entry = std::make_unique<Column>();
    entry->series = frame_[label];
    entry->label = py::reinterpret_borrow<py::object>(label);
    columns_.push_back(std::move(entry));
    return *columns_.back();
}

const OutlierTests& FrameColumns::tests() {
    if (!tests_) tests_ = OutlierTests::load();
    return *tests_;
}

const ColumnBuffer& FrameColumns::buffer(py::handle label) {
    Column& entry = column(label);
    if (!entry.buffer) entry.buffer = column_buffer(entry.series);
    return *entry.buffer;
}

ValueRows FrameColumns::rows_per_value(py::handle label, const std::vector<py::object>& values) {
    return ValueRows::of_match(match_values(column(label).series, values));
}

ValueMatch FrameColumns::value_classes(py::handle label, const std::vector<py::object>& values) {
    return match_values(column(label).series, values);
}

KeyType FrameColumns::key_type(py::handle label, const std::vector<py::object>& keys, const Present&) {
    // Every row of the view is tested.
    return key_type_of(column(label).series, keys);
}

}  // namespace drift::constraints
