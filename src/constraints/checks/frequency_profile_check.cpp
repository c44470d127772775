// The check of FrequencyProfile: payload values whose text form matches no
// learned category.
#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

// Collects the rows of the first listed column whose value is not among the learned categories
// under "frequency_distribution", and records them under KVRDD9006E. When the payload supplies
// distinct values for the column, each distinct value is tested once and each row takes its
// value's result through its code. Otherwise the present rows are tested one by one.
void check_frequency_profile(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                             Violations& found) {
    py::object column = fields.columns[py::int_(0)];
    py::object known = fields.content[py::str("frequency_distribution")];
    std::vector<std::size_t> rows;
    if (const Distinct* distinct = payload.distinct(column)) {
        // The text-form test runs once per distinct value.
        std::vector<std::size_t> values(distinct->values.size);
        for (std::size_t v = 0; v < values.size(); ++v) values[v] = v;
        keep_unknown_categories(distinct->values, known, values);
        std::vector<std::uint8_t> unknown(distinct->values.size, 0);
        for (std::size_t v : values) unknown[v] = 1;
        for (std::size_t r = 0; r < distinct->code.size(); ++r) {
            const std::int32_t code = distinct->code[r];
            // A row with a negative code has no distinct value and is never flagged. Rows that are
            // not present are skipped as well.
            if (code >= 0 && unknown[static_cast<std::size_t>(code)] && present.at(r)) rows.push_back(r);
        }
    } else {
        const ColumnBuffer& values = payload.buffer(column);
        // Only present rows go to the test, which narrows the list to the unknown ones.
        rows = present.rows_of(values);
        keep_unknown_categories(values, known, rows);
    }
    if (rows.empty()) return;
    found = Violations{std::move(rows), "KVRDD9006E", fields.columns};
}

}  // namespace drift::constraints
