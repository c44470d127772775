#include "bindings/accuracy_archive.hpp"

#include <string>

#include "bindings/accuracy_common.hpp"

namespace drift::accuracy {

namespace {

constexpr const char* kArchiveFailed = "There was a problem creating tar file for accuracy sentinel.";

// A fresh name in the target's own directory, so the final move stays on one
// file system and is atomic.
py::object temporary_path(py::object os, py::object target) {
    py::object path = os.attr("path");
    py::str suffix = py::str(".") + py::str(os.attr("urandom")(8).attr("hex")()) + py::str(".tmp");
    py::str name = py::str(".") + py::str(path.attr("basename")(target)) + suffix;
    return path.attr("join")(path.attr("dirname")(target), name);
}

void add_member(py::object tar, const Libs& l, const char* name, py::bytes data) {
    py::object info = l.tarfile.attr("TarInfo")(name);
    info.attr("size") = py::len(data);
    tar.attr("addfile")(info, l.io.attr("BytesIO")(data));
}

// Close quietly on the way out of a failure; the temporary file is dropped anyway.
void close_quietly(py::handle closable) {
    if (!closable) return;
    try {
        closable.attr("close")();
    } catch (py::error_already_set&) {
    }
}

void write_archive(const Libs& l, py::object target, py::object file, py::object accuracy_sentinel,
                   py::object constraints, bool& pickling) {
    // Named after the target, so the gzip header carries its name, not the temporary one.
    py::object tar = l.tarfile.attr("open")(py::arg("name") = target, py::arg("mode") = "w:gz",
                                            py::arg("fileobj") = file);
    try {
        if (truthy(accuracy_sentinel)) {
            pickling = true;
            py::bytes data = l.pickle.attr("dumps")(accuracy_sentinel);
            pickling = false;
            add_member(tar, l, "accuracy_sentinel.pkl", data);
        }
        if (truthy(constraints)) {
            py::object text = l.json.attr("dumps")(constraints, py::arg("indent") = 4);
            add_member(tar, l, "data_drift_constraints.json", text.attr("encode")("utf-8"));
        }
    } catch (...) {
        // As a failed `with tarfile.open(...)` does: finish the gzip stream, skip the tar trailer.
        close_quietly(tar.attr("fileobj"));
        throw;
    }
    tar.attr("close")();
}

}  // namespace

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name) {
    const Libs& l = libs();
    py::object os = l.os;
    py::object tmp = py::none();
    py::object file = py::none();
    bool pickling = false;
    try {
        os.attr("makedirs")(path_prefix, py::arg("exist_ok") = true);
        py::object target = os.attr("fsdecode")(os.attr("fspath")(file_name));
        tmp = temporary_path(os, target);
        file = l.io.attr("open")(tmp, "xb");  // exclusive: never follows or reuses an existing name
        write_archive(l, target, file, accuracy_sentinel, constraints, pickling);
        file.attr("flush")();
        os.attr("fsync")(file.attr("fileno")());
        file.attr("close")();
        file = py::none();
        os.attr("replace")(tmp, target);
    } catch (py::error_already_set& e) {
        if (!file.is_none()) close_quietly(file);
        if (!tmp.is_none()) {
            try {
                os.attr("remove")(tmp);
            } catch (py::error_already_set&) {
            }
        }
        // The pickler reports an object it cannot serialise as PicklingError or,
        // depending on the interpreter version, as TypeError or AttributeError.
        const bool unpicklable = e.matches(l.pickle.attr("PickleError")) ||
                                 (pickling && (e.matches(PyExc_TypeError) || e.matches(PyExc_AttributeError)));
        if (unpicklable || e.matches(l.tarfile.attr("TarError")) || e.matches(PyExc_OSError)) {
            raise_with_context(PyExc_Exception, kArchiveFailed, e);
        }
        throw;
    }
}

}  // namespace drift::accuracy
