/*
 * Builds a self-registering test runner around one shared State. TEST expands to a function plus a
 * static Register object, whose constructor appends the function to State before main runs. Each
 * check macro bumps State's check count and, on failure, calls fail, which reads the current test
 * name and ROW label from the same State. run_tests walks the tests in registration order, setting
 * the name and clearing the label before each one.
 */
#pragma once
// The assertion harness of the kernel test programs. TEST(name) registers a
// test; CHECK, CHECK_EQ, CHECK_SAME (doubles bit for bit: -0.0 is not 0.0,
// NaN is NaN) and CHECK_THROWS report the failing expression with its values,
// the test and the table row (ROW) it belongs to, and go on. run_tests()
// returns non-zero when any check failed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kernel_tests {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The vectors the tables are written in.
using Doubles = std::vector<double>;
using Ints = std::vector<std::int64_t>;
using Ends = std::vector<std::size_t>;

// A vector as the span the kernels take.
template <class T>
std::span<const T> view(const std::vector<T>& v) {
    // The span aliases v's storage, so it must not outlive v or be used after v reallocates.
    return {v.data(), v.size()};
}

struct State {
    std::vector<std::pair<const char*, void (*)()>> tests;
    const char* test = "";
    std::string row;
    int checks = 0, failures = 0;
};
// A function-local static is built on first use, so Register constructors running during static
// initialization always find a constructed State.
inline State& state() {
    static State s;
    return s;
}

struct Register {
    Register(const char* name, void (*run)()) { state().tests.emplace_back(name, run); }
};

// Labels the checks that follow, in failure reports, until the next ROW.
inline void row(const std::string& label) { state().row = label; }

// Failures are counted and reported on std::cerr but do not stop the test, so later checks still
// run.
inline void fail(const char* file, int line, const std::string& what) {
    ++state().failures;
    std::cerr << file << ":" << line << ": " << state().test;
    if (!state().row.empty()) std::cerr << " [" << state().row << "]";
    std::cerr << ": " << what << "\n";
}

template <class T>
std::string show(const T& v) {
    std::ostringstream out;
    // Strings are excluded here so they reach the quoted branch instead of printing as a list of
    // characters. Nested containers and tuples are printed recursively.
    if constexpr (requires { v.begin(); v.end(); } && !std::is_convertible_v<T, std::string>) {
        out << "{";
        const char* sep = "";
        for (const auto& x : v) out << sep << show(x), sep = ", ";
        out << "}";
    } else if constexpr (requires { std::tuple_size<T>::value; }) {
        out << "(";
        const char* sep = "";
        std::apply([&](const auto&... x) { ((out << sep << show(x), sep = ", "), ...); }, v);
        out << ")";
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, __int128>) {
        out << static_cast<long double>(v) << " (int128)";
    } else if constexpr (std::is_convertible_v<T, std::string>) {
        out << '"' << std::string(v) << '"';
    } else if constexpr (std::is_integral_v<T>) {
        // Unary plus promotes char-sized types such as std::uint8_t, so they print as numbers
        // rather than characters.
        out << +v;
    } else {
        // 17 significant digits tell any two distinct doubles apart in a report.
        out.precision(17);
        out << v;
    }
    return out.str();
}

template <class A, class B>
void check_eq(const char* file, int line, const char* text, const A& a, const B& b) {
    ++state().checks;
    // Only operator== is used, so mixed types such as a size_t count and 2u compare under the
    // usual conversions.
    if (!(a == b)) fail(file, line, std::string(text) + ": " + show(a) + " vs " + show(b));
}

inline void check_true(const char* file, int line, const char* text, bool ok) {
    ++state().checks;
    if (!ok) fail(file, line, std::string("CHECK(") + text + ")");
}

inline void check_same(const char* file, int line, const char* text, double a, double b) {
    ++state().checks;
    // Bit comparison makes -0.0 differ from 0.0 and lets NaNs with identical bits match, which ==
    // cannot do.
    if (std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b))
        fail(file, line, std::string(text) + ": " + show(a) + " vs " + show(b) + " (bits differ)");
}

inline int run_tests() {
    for (const auto& [name, run] : state().tests) {
        state().test = name;
        // Clearing the label keeps the previous test's row out of this test's reports.
        state().row.clear();
        try {
            run();
        } catch (const std::exception& e) {
            // The exception counts as one failure and ends only this test; exceptions not derived
            // from std::exception are not caught here.
            fail(__FILE__, __LINE__, std::string("uncaught exception: ") + e.what());
        }
    }
    std::cout << state().tests.size() << " tests, " << state().checks << " checks, " << state().failures
              << " failed\n";
    return state().failures == 0 ? 0 : 1;
}

}  // namespace kernel_tests

// The braces written after TEST(name) become the body of the declared function, so each name may
// be used only once per file.
#define TEST(name)                                                           \
    static void name();                                                      \
    static const kernel_tests::Register name##_registered{#name, &name};     \
    static void name()

#define ROW(label) kernel_tests::row(label)

#define CHECK(cond) kernel_tests::check_true(__FILE__, __LINE__, #cond, static_cast<bool>(cond))
// Each operand is evaluated once, in parentheses, and the report shows both source texts and both
// values.
#define CHECK_EQ(a, b) kernel_tests::check_eq(__FILE__, __LINE__, #a " == " #b, (a), (b))
#define CHECK_SAME(a, b) kernel_tests::check_same(__FILE__, __LINE__, #a " same as " #b, (a), (b))

// The check passes only if expr throws type or a type derived from it. Not throwing and throwing
// anything else each record a failure, and do/while makes the macro one statement.
#define CHECK_THROWS(expr, type)                                                                 \
    do {                                                                                         \
        ++kernel_tests::state().checks;                                                          \
        try {                                                                                    \
            (void)(expr);                                                                        \
            kernel_tests::fail(__FILE__, __LINE__, #expr " did not throw " #type);               \
        } catch (const type&) {                                                                  \
        } catch (...) {                                                                          \
            kernel_tests::fail(__FILE__, __LINE__, #expr " threw something other than " #type); \
        }                                                                                        \
    } while (false)
