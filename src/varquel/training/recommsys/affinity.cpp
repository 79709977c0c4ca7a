// Collaborative-filtering recommenders for notebook use, on top of cornac:
// an experiment that compares models on one random train/test split, and a
// trainer that fits one model on the whole interaction table, ranks items for
// a user id and saves the model with its user index table.
//
// Library names are looked up in this module's namespace at every call, so
// rebinding one here (a stand-in data set builder, say) takes effect.
#include <vq.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

const char* const MODULE = "varquel.training.recommsys.affinity";

const char* const EXPERIMENT_DOC =
    "\n"
    "    Compares several recommender models on one random train/test split of an interaction "
    "table\n"
    "\n"
    "    :param models: List - untrained cornac models to compare (e.g. MF, PMF, BPR)\n"
    "    :param item_user_df: DataFrame - one row per interaction, columns in the order user, "
    "item, rating\n"
    "    :param metrics_list: List - cornac rating and ranking metric objects to compute\n"
    "    :param ratio_split: Float - share of the rows held out for testing (0 to 1)\n"
    "    :param df_formate: String - cornac format code of a row, \"UIR\" reads user, item, "
    "rating\n"
    "    ";

const char* const EXPERIMENT_RUN_DOC =
    "\n"
    "        Runs the cornac experiment to test the models on the split and prints their metrics\n"
    "        ";

const char* const TRAINER_DOC =
    "\n"
    "    Trains one recommender model on the whole interaction table, ranks items for a user and "
    "saves the model\n"
    "\n"
    "    :param model: cornac model - untrained recommender model (e.g. BPR, MF, PMF)\n"
    "    :param item_user_df: DataFrame - one row per interaction, columns in the order user, "
    "item, rating\n"
    "    :param use_id_name: String - name of the user id column, the first column of the table\n"
    "    :param df_formate: String - cornac format code of a row, \"UIR\" reads user, item, "
    "rating\n"
    "    ";

// The table's rows as plain tuples of their values, without the row labels.
py::list row_tuples(py::object table) {
    return py::list(table.attr("itertuples")(py::arg("index") = false, py::arg("name") = py::none()));
}

// ----------------------------------------------------- AffinityExperiment

void experiment_init(py::object self, py::object models, py::object item_user_df,
                     py::object metrics_list, py::object ratio_split, py::object df_formate) {
    self.attr("models") = models;
    self.attr("data") = row_tuples(item_user_df);
    self.attr("metrics") = metrics_list;
    // no seed: each experiment draws its own split
    self.attr("rs") = ns("RatioSplit")(py::arg("data") = self.attr("data"),
                                       py::arg("test_size") = ratio_split,
                                       py::arg("exclude_unknowns") = false,
                                       py::arg("verbose") = true, py::arg("fmt") = df_formate);
}

void experiment_run(py::object self) {
    py::object experiment = ns("cornac").attr("Experiment")(
        py::arg("eval_method") = self.attr("rs"), py::arg("models") = self.attr("models"),
        py::arg("metrics") = self.attr("metrics"), py::arg("user_based") = true);
    experiment.attr("run")();
}

py::object make_experiment() {
    py::object cls = vq::make_class("AffinityExperiment", py::make_tuple(vq::builtin("object")),
                                    MODULE, py::str(EXPERIMENT_DOC));
    using py::arg;
    vq::add_method(cls, "__init__", &experiment_init, arg("models"), arg("item_user_df"),
                   arg("metrics_list"), arg("ratio_split") = 0.2, arg("df_formate") = "UIR");
    vq::add_method(cls, "run", &experiment_run, EXPERIMENT_RUN_DOC);
    return cls;
}

// ----------------------------------------------------- TrainAffinityModel

void trainer_init(py::object self, py::object model, py::object item_user_df,
                  py::object use_id_name, py::object df_formate) {
    // The data set reads each row's first value as its user (every format
    // code starts with U), and usr_idx_map numbers the named column's ids in
    // the data set's order: the two agree only when that column comes first.
    py::object users = item_user_df[use_id_name];  // KeyError when there is no such column
    py::object first_column = item_user_df.attr("columns")[py::int_(0)];
    if (!vq::eq(first_column, use_id_name)) {
        throw py::value_error(vq::format(
            "The user id column {!r} must be the table's first column, which the data set "
            "reads as the user; the first column is {!r}",
            use_id_name, first_column));
    }
    // The data set numbers every row without an id as a user of its own, while
    // the user table counts the missing ids once: from the first such row on,
    // the two would hand each user another user's ranking.
    if (vq::truth(users.attr("isna")().attr("values").attr("any")())) {
        throw py::value_error(vq::format(
            "The user id column {!r} holds missing ids: a user without an id cannot be ranked",
            use_id_name));
    }
    self.attr("model") = model;
    self.attr("data") = row_tuples(item_user_df);
    self.attr("dataset") =
        ns("Dataset").attr("build")(self.attr("data"), py::arg("fmt") = df_formate);
    self.attr("use_id_name") = use_id_name;
    // the data set numbers users from 0 in order of first appearance; so does this table
    self.attr("usr_idx_map") =
        users.attr("drop_duplicates")().attr("reset_index")(py::arg("drop") = true);
}

py::object trainer_run(py::object self) {
    py::object model = self.attr("model");
    model.attr("fit")(self.attr("dataset"));
    return self.attr("model");
}

py::dict user_not_found() {
    py::dict missing;
    missing[py::int_(404)] = py::str("User not found");
    return missing;
}

py::object trainer_predict(py::object self, py::object user_idx, py::object top_k) {
    // Only an id that is not in the training data reads as "User not found";
    // an untrained or failing model and an unusable top_k raise their error.
    // One id per call: a collection compared with the user column would
    // match element by element and rank whichever position happened to agree.
    if (vq::truth(py::module_::import("pandas.api.types").attr("is_list_like")(user_idx))) {
        throw py::type_error(vq::format(
            "user_idx must be a single user id, not a collection of ids: got {}",
            py::type::of(user_idx).attr("__name__")));
    }
    py::object users = self.attr("usr_idx_map");
    py::object matches = users[vq::compare(users, user_idx, Py_EQ)];
    if (py::len(matches) == 0) return user_not_found();
    py::object index = matches.attr("index")[py::int_(0)];

    py::object ranking = self.attr("model").attr("rank")(py::arg("user_idx") = index);
    py::object cut =
        py::reinterpret_steal<py::object>(PySlice_New(Py_None, top_k.ptr(), Py_None));
    if (!cut) throw py::error_already_set();
    py::list items = py::list(ranking[py::int_(0)])[cut];
    // The ranking's scores are in item-index order, not in ranked order: look
    // each ranked item's own score up.
    py::object scores = ranking[py::int_(1)];
    py::list confidence;
    for (py::handle item : items) confidence.append(scores[item]);

    py::dict result;
    result["Items"] = items;
    result["Confidence"] = confidence;
    return std::move(result);
}

// Removes the files of a save that did not finish. A file that cannot be
// removed is left: the save's own error is the one to report.
void remove_unfinished(const std::vector<py::object>& paths) {
    for (const py::object& path : paths) {
        try {
            py::module_::import("os").attr("remove")(path);
        } catch (py::error_already_set&) {
        }
    }
}

// The permission bits of the file at `path` (followed through links, as the
// save writes through them), or None when there is no such file yet.
py::object existing_mode(const py::object& path) {
    try {
        py::object st_mode = py::module_::import("os").attr("stat")(path).attr("st_mode");
        return py::module_::import("stat").attr("S_IMODE")(st_mode);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
        return py::none();
    }
}

// Whether `mode` lets the owner write: a file meant to be read-only is
// written with the owner's write bit and given its own mode when whole.
bool owner_writes(const py::object& mode) {
    py::object writable = mode & py::module_::import("stat").attr("S_IWUSR");
    return vq::truth(writable);
}

// A new, empty file beside `target`, under a name no other file has; its
// name. It gets `mode` (None: the permissions a new file written in its
// place would get) before anything is written into it, so the contents of
// a private file are never readable by others; the mode is set on the open
// file, since the one given to open is narrowed by the umask.
py::object create_beside(const py::object& target, const py::object& mode) {
    py::object os = py::module_::import("os");
    py::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
    py::object token_hex = py::module_::import("secrets").attr("token_hex");
    for (int attempt = 0;; ++attempt) {
        py::object path = target + py::str(".") + token_hex(4) + py::str(".tmp");
        py::object fd;
        try {
            fd = os.attr("open")(path, flags, 0666);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt == 10) throw;
            continue;
        }
        try {
            if (!mode.is_none()) {
                os.attr("fchmod")(fd, mode | py::module_::import("stat").attr("S_IWUSR"));
            }
            os.attr("close")(fd);
        } catch (...) {
            try {
                os.attr("close")(fd);
            } catch (py::error_already_set&) {
            }
            remove_unfinished({path});
            throw;
        }
        return path;
    }
}

// Gives a file written whole the read-only mode of the file it replaces.
void finish_mode(const py::object& path, const py::object& mode) {
    if (!mode.is_none() && !owner_writes(mode)) {
        py::module_::import("os").attr("chmod")(path, mode);
    }
}

// A second name for the file at `path`, beside it, so that this file can be
// put back after another has been moved over it: a hard link, or a copy
// where the file system allows no link. Its name; the copy's error when
// neither can be made.
py::object keep_beside(const py::object& path, const py::object& mode) {
    py::object os = py::module_::import("os");
    py::object token_hex = py::module_::import("secrets").attr("token_hex");
    for (int attempt = 0; attempt <= 10; ++attempt) {
        py::object kept = path + py::str(".") + token_hex(4) + py::str(".tmp");
        try {
            os.attr("link")(path, kept);
            return kept;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            if (!e.matches(PyExc_FileExistsError)) break;
        }
    }
    py::object kept = create_beside(path, mode);
    try {
        py::module_::import("shutil").attr("copy2")(path, kept);
    } catch (...) {
        remove_unfinished({kept});
        throw;
    }
    return kept;
}

// The file, in each folder a save moves files into, whose lock the save
// holds from before the earlier model is kept until the table is in place
// or the earlier model put back. It stays once made: removed while one save
// waits on it, it would let a third take a new one, and two saves would
// then hold "the" lock at once.
const char* const SAVE_LOCK = ".varquel-save.lock";

[[noreturn]] void raise_os_error(int error, const std::string& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// The lock file at `path`, opened (made when there is none) for a lock of
// its own: each save opens it anew, since a flock is held by one open file,
// and two opens exclude each other, in one process too. Read-only where the
// file is another user's.
int open_lock_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, path);
    return fd;
}

// Exclusive locks on the lock files of one save's folders, held while it
// lives. Taken one folder at a time in the order of the lock files' device
// and inode numbers, the same for every save in every process, so two saves
// that share two folders never each hold one and wait for the other; a
// folder reached under two names is locked once.
class SaveLocks {
public:
    explicit SaveLocks(const std::vector<std::string>& paths) {
        try {
            for (const std::string& path : paths) {
                struct stat st;
                int fd = open_lock_file(path);
                if (::fstat(fd, &st) != 0) {
                    int error = errno;
                    ::close(fd);
                    raise_os_error(error, path);
                }
                bool again = std::any_of(held_.begin(), held_.end(), [&](const Held& h) {
                    return h.device == st.st_dev && h.inode == st.st_ino;
                });
                if (again) {
                    ::close(fd);
                    continue;
                }
                held_.push_back({fd, path, st.st_dev, st.st_ino});
            }
            std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
                return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
            });
            for (Held& h : held_) lock(h);
        } catch (...) {
            release();
            throw;
        }
    }
    SaveLocks(const SaveLocks&) = delete;
    SaveLocks& operator=(const SaveLocks&) = delete;
    ~SaveLocks() { release(); }

private:
    struct Held {
        int fd;
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Held> held_;

    void release() {
        for (Held& h : held_) {
            if (h.fd >= 0) ::close(h.fd);  // closing lets the lock go
            h.fd = -1;
        }
        held_.clear();
    }

    // Waits for the lock without the GIL, so that the thread that holds it
    // can finish its save; an interrupt while waiting goes to the caller.
    // Locked, the file must still be the one at its name: one removed or
    // replaced in between is no lock the next save sees, so the name's
    // file is opened and locked again.
    static void lock(Held& h) {
        for (;;) {
            int result;
            int error;
            {
                py::gil_scoped_release unlocked;
                result = ::flock(h.fd, LOCK_EX);
                error = errno;
            }
            if (result != 0) {
                if (error != EINTR) raise_os_error(error, h.path);
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                continue;
            }
            struct stat now;
            if (::stat(h.path.c_str(), &now) == 0 && now.st_dev == h.device &&
                now.st_ino == h.inode) {
                return;
            }
            ::close(h.fd);
            h.fd = -1;
            h.fd = open_lock_file(h.path);
            struct stat st;
            if (::fstat(h.fd, &st) != 0) raise_os_error(errno, h.path);
            h.device = st.st_dev;
            h.inode = st.st_ino;
        }
    }
};

// The lock files of the folders that hold `targets`, as bytes paths.
std::vector<std::string> lock_files(std::initializer_list<py::object> targets) {
    py::object os = py::module_::import("os");
    std::vector<std::string> paths;
    for (const py::object& target : targets) {
        py::object folder = os.attr("path").attr("dirname")(target);
        py::object path = os.attr("path").attr("join")(folder, py::str(SAVE_LOCK));
        paths.push_back(os.attr("fsencode")(path).cast<std::string>());
    }
    return paths;
}

// Refuses a model name and a table name that are one file, through a
// symbolic link either way or a hard link: the table would be written over
// the model. Before anything is written.
void refuse_one_file(const py::object& model_file, const py::object& table_file,
                     const py::object& model_target, const py::object& table_target) {
    py::object os_path = py::module_::import("os").attr("path");
    bool one = vq::eq(model_target, table_target);
    if (!one && vq::truth(os_path.attr("exists")(model_target)) &&
        vq::truth(os_path.attr("exists")(table_target))) {
        one = vq::truth(os_path.attr("samefile")(model_target, table_target));
    }
    if (!one) return;
    throw py::value_error(vq::format(
        "The model file {!r} and the user index table {!r} are one file (a link makes one "
        "name the other's): the table would be written over the model. Save under a prefix "
        "whose two names are two files",
        model_file, table_file));
}

void trainer_save_model(py::object self, py::object filename) {
    // Python's + so that a prefix that is not text fails before anything is written
    py::object model_file = filename + py::str(".pkl");
    py::object table_file = filename + py::str("_user_idx_map.csv");
    py::object os = py::module_::import("os");
    // A name that is a symbolic link is written through: the file it names
    // gets the new contents and the link stays. Each file is written whole
    // beside the file it replaces (so the move stays on one file system),
    // with that file's mode, and only then moved into place, the model
    // first: a save that fails (a model that cannot be pickled, a full disk,
    // a table that cannot be moved into place, an interrupt) leaves the files
    // of the save before as they were, a model and the user table it was
    // saved with. For that the earlier model is kept under a second name
    // until the table is in place, and put back if it does not get there.
    // Saves to one name at once each move their pair under the locks of
    // both folders, from keeping the earlier model to the table's move or
    // the put-back, so the two files in place always come from one save.
    py::object model_target = os.attr("path").attr("realpath")(model_file);
    py::object table_target = os.attr("path").attr("realpath")(table_file);
    refuse_one_file(model_file, table_file, model_target, table_target);
    std::vector<py::object> unfinished;
    py::object kept = py::none();
    bool model_moved = false;
    std::optional<SaveLocks> locks;
    // Undoes a save that failed; a note for the caller when the earlier
    // model could not be put back, which then keeps its second name.
    auto undo = [&]() -> py::object {
        py::object note = py::none();
        if (model_moved) {
            try {
                if (kept.is_none()) {
                    os.attr("remove")(model_target);
                } else {
                    os.attr("replace")(kept, model_target);
                }
            } catch (py::error_already_set& e) {
                note = kept.is_none()
                           ? vq::format("The new model could not be removed from {} ({})",
                                        model_target, vq::describe(e))
                           : vq::format("The earlier model could not be put back in {} ({}); "
                                        "it is kept as {}",
                                        model_target, vq::describe(e), kept);
            }
        } else if (!kept.is_none()) {
            unfinished.push_back(kept);
        }
        remove_unfinished(unfinished);
        return note;
    };
    try {
        py::object model_mode = existing_mode(model_target);
        unfinished.push_back(create_beside(model_target, model_mode));
        ns("joblib").attr("dump")(self.attr("model"), unfinished.back());
        finish_mode(unfinished.back(), model_mode);
        py::object table_mode = existing_mode(table_target);
        unfinished.push_back(create_beside(table_target, table_mode));
        self.attr("usr_idx_map").attr("to_csv")(unfinished.back());
        finish_mode(unfinished.back(), table_mode);
        locks.emplace(lock_files({model_target, table_target}));
        // nothing is moved while the earlier model cannot be kept; the one
        // in place now, which another save may have put there meanwhile
        py::object earlier_mode = existing_mode(model_target);
        if (!earlier_mode.is_none()) kept = keep_beside(model_target, earlier_mode);
        os.attr("replace")(unfinished[0], model_target);
        model_moved = true;
        unfinished.erase(unfinished.begin());
        os.attr("replace")(unfinished[0], table_target);
        unfinished.clear();
    } catch (py::error_already_set& e) {
        py::object note = undo();
        if (!note.is_none()) e.value().attr("add_note")(note);
        throw;
    } catch (...) {
        undo();
        throw;
    }
    if (!kept.is_none()) remove_unfinished({kept});
    locks.reset();
    vq::print(py::str("\n"), model_file,
              filename + py::str("_user_idx_map.csv files had been saved !"));
}

py::object make_trainer() {
    py::object cls = vq::make_class("TrainAffinityModel", py::make_tuple(vq::builtin("object")),
                                    MODULE, py::str(TRAINER_DOC));
    using py::arg;
    vq::add_method(cls, "__init__", &trainer_init, arg("model"), arg("item_user_df"),
                   arg("use_id_name"), arg("df_formate") = "UIR");
    vq::add_method(cls, "run", &trainer_run);
    vq::add_method(cls, "predict", &trainer_predict, arg("user_idx"), arg("top_k") = 10);
    vq::add_method(cls, "save_model", &trainer_save_model, arg("filename"));
    return cls;
}

}  // namespace

VQ_MODULE(affinity, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::from_import(ns, "cornac.models", {"MF", "PMF", "BPR"});
    vq::from_import_as(ns, "cornac", "metrics", "recomm_metrics");
    vq::import_module(ns, "joblib");
    vq::import_module(ns, "cornac");
    vq::from_import(ns, "cornac.eval_methods", {"RatioSplit"});
    vq::from_import(ns, "cornac.data", {"Dataset"});

    m.attr("AffinityExperiment") = make_experiment();
    m.attr("TrainAffinityModel") = make_trainer();
}
