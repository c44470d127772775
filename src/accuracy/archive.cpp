#include "accuracy/archive.hpp"

#include <cerrno>
#include <string>

#include "accuracy/common.hpp"
#include "common/py_errors.hpp"

namespace drift::accuracy {

namespace {

constexpr const char* kArchiveFailed = "There was a problem creating tar file for accuracy sentinel.";

// The file the archive ends up in: a symlink is followed, so the link stays and
// the file it points to gets the new archive, as open(file_name, "wb") would.
py::object destination_of(py::object os, py::object target) {
    py::object path = os.attr("path");
    py::object real = path.attr("realpath")(target);
    // a loop: realpath gives up on it, open() would fail
    if (truthy(path.attr("islink")(real))) raise_py_errno(ELOOP, target);
    return real;
}

// Permission bits of the regular file at `path`, or None when there is none.
py::object existing_mode(py::object os, py::object path) {
    py::object st;
    try {
        st = os.attr("stat")(path);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return py::none();
        throw;
    }
    py::object stat = py::module_::import("stat");
    py::object mode = st.attr("st_mode");
    if (!truthy(stat.attr("S_ISREG")(mode))) return py::none();
    return stat.attr("S_IMODE")(mode);
}

// A short name of fixed length in the destination's own directory: the final
// move stays on one file system and is atomic, and the name fits wherever the
// destination's does, however long that is.
py::object temporary_path(py::object os, py::object destination) {
    py::object path = os.attr("path");
    py::str name = py::str(".") + py::str(os.attr("urandom")(8).attr("hex")()) + py::str(".tmp");
    return path.attr("join")(path.attr("dirname")(destination), name);
}

void add_member(py::object tar, const Libs& lib, const char* name, py::bytes data) {
    py::object info = lib.tarfile.attr("TarInfo")(name);
    info.attr("size") = py::len(data);
    tar.attr("addfile")(info, lib.io.attr("BytesIO")(data));
}

// Close quietly on the way out of a failure; the temporary file is dropped anyway.
void close_quietly(py::handle closable) {
    if (!closable) return;
    try {
        closable.attr("close")();
    } catch (py::error_already_set&) {
    }
}

void write_archive(const Libs& lib, py::object target, py::object file, py::object accuracy_sentinel,
                   py::object constraints, bool& pickling) {
    // Named after the target, so the gzip header carries its name, not the temporary one.
    py::object tar = lib.tarfile.attr("open")(py::arg("name") = target, py::arg("mode") = "w:gz",
                                            py::arg("fileobj") = file);
    try {
        if (truthy(accuracy_sentinel)) {
            pickling = true;
            py::bytes data = lib.pickle.attr("dumps")(accuracy_sentinel);
            pickling = false;
            add_member(tar, lib, "accuracy_sentinel.pkl", data);
        }
        if (truthy(constraints)) {
            py::object text = lib.json.attr("dumps")(constraints, py::arg("indent") = 4);
            add_member(tar, lib, "data_drift_constraints.json", text.attr("encode")("utf-8"));
        }
    } catch (...) {
        // As a failed `with tarfile.open(...)` does: finish the gzip stream, skip the tar trailer.
        close_quietly(tar.attr("fileobj"));
        throw;
    }
    tar.attr("close")();
}

void remove_quietly(py::object os, py::object path) {
    try {
        os.attr("remove")(path);
    } catch (py::error_already_set&) {
    }
}

}  // namespace

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name) {
    const Libs& lib = libs();
    py::object os = lib.os;
    py::object tmp = py::none();
    py::object file = py::none();
    bool pickling = false;
    try {
        os.attr("makedirs")(path_prefix, py::arg("exist_ok") = true);
        py::object target = os.attr("fsdecode")(os.attr("fspath")(file_name));
        py::object destination = destination_of(os, target);
        py::object mode = existing_mode(os, destination);
        tmp = temporary_path(os, destination);
        file = lib.io.attr("open")(tmp, "xb");  // exclusive: never follows or reuses an existing name
        // A new archive keeps the mode open() gave it (0666 less the umask); a
        // rewritten one keeps its own, so a private archive stays private.
        if (!mode.is_none()) os.attr("fchmod")(file.attr("fileno")(), mode);
        write_archive(lib, target, file, accuracy_sentinel, constraints, pickling);
        file.attr("flush")();
        os.attr("fsync")(file.attr("fileno")());
        file.attr("close")();
        file = py::none();
        os.attr("replace")(tmp, destination);
    } catch (py::error_already_set& e) {
        if (!file.is_none()) close_quietly(file);
        if (!tmp.is_none()) remove_quietly(os, tmp);
        // Whatever stops the model from pickling (PicklingError, TypeError, a
        // RecursionError, an error raised by a __reduce__) means no archive.
        const bool unpicklable = e.matches(lib.pickle.attr("PickleError")) || (pickling && e.matches(PyExc_Exception));
        if (unpicklable || e.matches(lib.tarfile.attr("TarError")) || e.matches(PyExc_OSError)) {
            raise_py_from(PyExc_Exception, kArchiveFailed, e);
        }
        throw;
    } catch (...) {
        if (!file.is_none()) close_quietly(file);
        if (!tmp.is_none()) remove_quietly(os, tmp);
        throw;
    }
}

}  // namespace drift::accuracy
