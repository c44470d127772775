#pragma once
// A pandas series as one contiguous typed buffer plus a missing-value mask.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace drift {
namespace py = pybind11;

struct ColumnBuffer {
    // Int: int64 values; Float: float64; Bool: numpy bool; Object: Python objects.
    enum class Kind { Int, Float, Bool, Object };
    Kind kind = Kind::Object;
    py::array data;                     // 1-D, contiguous, of the kind's element type
    std::vector<std::uint8_t> missing;  // 1 where the value is null / NaN / NA
    std::size_t size = 0;
    std::size_t n_missing = 0;

    bool is_numeric() const { return kind == Kind::Int || kind == Kind::Float; }
    const std::int64_t* ints() const { return static_cast<const std::int64_t*>(data.data()); }
    const double* floats() const { return static_cast<const double*>(data.data()); }
    const bool* bools() const { return static_cast<const bool*>(data.data()); }
    PyObject* const* objects() const { return static_cast<PyObject* const*>(data.data()); }
};

// Convert once at the boundary. Integer columns keep int64 (uint64 beyond the
// int64 range and nullable booleans fall back to objects); every float width
// becomes float64; text, categories and anything else become objects.
ColumnBuffer column_buffer(py::handle series);

}  // namespace drift
