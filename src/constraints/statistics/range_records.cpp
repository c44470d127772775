/*
 * Turns int64 or double value ranges into a Python list of dicts holding "min", "max" and "count",
 * one dict per range in input order.
 */
#include "constraints/statistics/range_records.hpp"

namespace drift::constraints {

namespace {

// Both public overloads share this template; an empty vector gives an empty list.
template <class T>
py::list records(const std::vector<ValueRange<T>>& ranges) {
    py::list out;
    for (const auto& r : ranges) {
        py::dict rec;
        rec["min"] = plain_number(r.min);
        rec["max"] = plain_number(r.max);
        rec["count"] = py::int_(r.count);
        out.append(std::move(rec));
    }
    return out;
}

}  // namespace

py::list range_records(const std::vector<ValueRange<std::int64_t>>& ranges) { return records(ranges); }
py::list range_records(const std::vector<ValueRange<double>>& ranges) { return records(ranges); }

}  // namespace drift::constraints
