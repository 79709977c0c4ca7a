// Collaborative-filtering recommenders for notebook use, on top of cornac:
// an experiment that compares models on one random train/test split, and a
// trainer that fits one model on the whole interaction table, ranks items for
// a user id and saves the model with its user index table.
//
// Library names are looked up in this module's namespace at every call, so
// rebinding one here (a stand-in data set builder, say) takes effect. The
// trainer's save hands joblib's dump, and the table's to_csv, a binary file
// object open on the temporary file it made, never a path: a stand-in
// `dump` bound here gets a file object, and writes into it.
#include <vq.hpp>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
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

// The file, in each folder a save moves files into, whose lock the save
// holds from before the earlier model is kept until the table is in place
// or the earlier model put back. It stays once made: removed while one save
// waits on it, it would let a third take a new one, and two saves would
// then hold "the" lock at once.
const char* const SAVE_LOCK = ".varquel-save.lock";

// How many save locks this thread holds. A save begun while it holds one (a
// signal handler's save, code run inside the moves) would wait on its own
// lock for good. Per thread, and left as it is in a forked child: a table
// shared by threads would need a mutex a fork can leave taken.
thread_local int save_locks_held = 0;

[[noreturn]] void raise_os_error(int error, const std::string& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Sleeps about `ms` milliseconds without the GIL, then lets the handler of
// a signal that came meanwhile run (its error goes to the caller).
void pause_ms(int ms) {
    {
        py::gil_scoped_release unlocked;
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::str decoded(const std::string& path) {
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// The lock file's owner by name, or by number where the system has none.
py::object owner_of(uid_t uid) {
    try {
        return py::module_::import("pwd").attr("getpwuid")(uid).attr("pw_name");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::int_(uid);
    }
}

// A file's group by name, or by number where the system has none.
py::object group_of(gid_t gid) {
    try {
        return py::module_::import("grp").attr("getgrgid")(gid).attr("gr_name");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::int_(gid);
    }
}

// Refuses a lock file this user cannot lock, before anything is written.
// It is not removed: a lock file removed while a save holds it would let
// two saves in at once. Its owner can give it the mode a new one gets.
[[noreturn]] void refuse_unlockable(const std::string& path, const struct stat& st,
                                    mode_t new_mode, int error, const char* why) {
    py::object shlex_quote = py::module_::import("shlex").attr("quote");
    py::str text = vq::format(
        "The save lock file {} (mode {:04o}, owner {}) {}, so this save cannot lock it and "
        "has written nothing. Its owner can give it the mode a lock file made in this folder "
        "gets: chmod {:o} {}",
        decoded(path), st.st_mode & 07777, owner_of(st.st_uid), why, new_mode,
        shlex_quote(decoded(path)));
    PyErr_SetObject(PyExc_PermissionError, py::make_tuple(error, text).ptr());
    throw py::error_already_set();
}

// Refuses what is at the lock file's name when it is no regular file (a
// folder, a link, a FIFO): a save neither locks it nor follows it.
[[noreturn]] void refuse_not_a_file(const std::string& path, mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISLNK(mode)  ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "a device file";
    py::str text = vq::format(
        "{} is {}, not a save lock file (a regular file), so this save does not use it and "
        "has written nothing. Remove it, and the next save makes the lock file",
        decoded(path), kind);
    vq::raise(S_ISDIR(mode) ? PyExc_IsADirectoryError : PyExc_OSError, text);
}

// The lock file that is at its name in `folder`, opened without following
// a link and without making it: read-write, or read-only where that is
// refused. -1 where there is none.
int open_existing_lock(int folder, const std::string& path, mode_t new_mode, bool& read_only) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0;; ++attempt) {
        read_only = false;
        int fd = ::openat(folder, SAVE_LOCK, O_RDWR | flags);
        int error = errno;
        if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS || error == EISDIR ||
                       error == ETXTBSY)) {
            read_only = true;
            fd = ::openat(folder, SAVE_LOCK, O_RDONLY | flags);
            error = errno;
        }
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                error = errno;
                ::close(fd);
                raise_os_error(error, path);
            }
            if (!S_ISREG(st.st_mode)) {
                ::close(fd);
                refuse_not_a_file(path, st.st_mode);
            }
            return fd;
        }
        if (error == ENOENT) return -1;
        // a file server's lease, or a lock file being made at its name
        // and given its mode on a file system without hard links
        if ((error == EAGAIN || error == EACCES) && attempt < 20) {
            pause_ms(50);
            continue;
        }
        struct stat st;
        if (::fstatat(folder, SAVE_LOCK, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) refuse_not_a_file(path, st.st_mode);
            if (error == EACCES || error == EPERM) {
                refuse_unlockable(path, st, new_mode, error, "cannot be opened by this user");
            }
        }
        raise_os_error(error, path);
    }
}

bool no_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// A new lock file in `folder` with `mode`, whatever the umask, which
// appears at its name only with that mode: made and given it under a
// temporary name beside it, then linked into place. -1 where another
// save's lock file got there first.
int make_lock(int folder, const std::string& path, mode_t mode) {
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC;
    py::object token_hex = py::module_::import("secrets").attr("token_hex");
    for (int attempt = 0;; ++attempt) {
        std::string temp = std::string(SAVE_LOCK) + "." + token_hex(4).cast<std::string>();
        int fd = ::openat(folder, temp.c_str(), flags, mode);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 10) continue;
            raise_os_error(errno, path);
        }
        if (::fchmod(fd, mode) != 0) {
            int error = errno;
            ::close(fd);
            ::unlinkat(folder, temp.c_str(), 0);
            raise_os_error(error, path);
        }
        int linked = ::linkat(folder, temp.c_str(), folder, SAVE_LOCK, 0);
        int error = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        if (linked == 0) return fd;
        ::close(fd);
        if (error == EEXIST) return -1;
        if (error == ENOENT && attempt < 10) continue;  // the temporary name removed meanwhile
        if (!no_hard_links(error)) raise_os_error(error, path);
        // no hard links here: made at its name, its mode given at once
        fd = ::openat(folder, SAVE_LOCK, flags, mode);
        if (fd < 0) {
            if (errno == EEXIST) return -1;
            raise_os_error(errno, path);
        }
        if (::fchmod(fd, mode) != 0) {
            error = errno;
            ::close(fd);
            raise_os_error(error, path);
        }
        return fd;
    }
}

// The line a save writes on sys.stderr (as it is then) once it has waited
// about five seconds for the lock file at `path`.
void say_waiting(const py::str& path) {
    py::object stderr_ = py::module_::import("sys").attr("stderr");
    if (stderr_.is_none()) return;
    vq::guarded([&] {
        stderr_.attr("write")(vq::format(
            "Waiting for the save lock {}: another save or a reader of this folder (this "
            "process included) holds it\n",
            path));
        stderr_.attr("flush")();
    });
}

// Blocks the signals sent to a process in this thread while it lives, so
// that a thread started meanwhile, which keeps this mask, takes none of
// them: an interrupt is to end the wait of the thread blocked in the lock,
// not to land in the waiting line's timer. The signals of a fault stay as
// they are, for a fault handler to report.
class SignalsHeldBack {
public:
    SignalsHeldBack() {
        sigset_t sent;
        sigfillset(&sent);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&sent, fault);
        }
        held_ = ::pthread_sigmask(SIG_BLOCK, &sent, &before_) == 0;
    }
    ~SignalsHeldBack() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    sigset_t before_;
    bool held_ = false;
};

// A timer (a daemon thread) that writes the waiting line for the lock file
// at `path` in about five seconds, unless stopped first. A timer rather
// than a signal: SIGALRM and the interval timers are the user's.
py::object start_waiting_line(const std::string& path) {
    py::str name = decoded(path);
    py::object say = py::cpp_function([name]() { say_waiting(name); });
    py::object timer = py::module_::import("threading").attr("Timer")(5.0, say);
    timer.attr("daemon") = true;
    timer.attr("name") = py::str("varquel save lock wait");
    try {
        SignalsHeldBack held_back;
        timer.attr("start")();
    } catch (py::error_already_set&) {
        // an interrupt's handler run inside start: whether or not its
        // thread began, the line is not to come
        vq::guarded([&] { timer.attr("cancel")(); });
        throw;
    }
    return timer;
}

// Stops the waiting line's timer and waits for its thread to end (it may
// be writing the line), so that no thread of the save outlives it.
void stop_waiting_line(const py::object& timer) {
    timer.attr("cancel")();
    timer.attr("join")();
}

// The lock file of `folder` (an open descriptor of the folder, the lock
// file's name `path` for messages), opened for a lock of its own: each
// save opens it anew, since a flock is held by one open file, and two
// opens exclude each other, in one process too. Made where there is none,
// with the mode 0644 plus the folder's own group and others' write bits
// (`new_mode`): readable by all, writable by whoever may write the folder,
// which a network file system needs for an exclusive lock. A file this
// save did not make keeps its mode.
int open_lock_file(int folder, const std::string& path, mode_t new_mode, bool& read_only) {
    for (int attempt = 0;; ++attempt) {
        int fd = open_existing_lock(folder, path, new_mode, read_only);
        if (fd >= 0) return fd;
        read_only = false;
        fd = make_lock(folder, path, new_mode);
        if (fd >= 0) return fd;
        // made and removed again, over and over: leave it to the caller
        if (attempt == 100) raise_os_error(ENOENT, path);
    }
}

// Exclusive locks on the lock files of one save's folders. Opened first,
// before the save writes anything, so that a lock file it cannot use
// stops it with nothing left behind; locked when the save is about to
// move its files. Taken one folder at a time in the order of the lock
// files' device and inode numbers, the same for every save in every
// process, so two saves that share two folders never each hold one and
// wait for the other; a folder reached under two names is locked once.
class SaveLocks {
public:
    // `folders`: a descriptor of each folder (borrowed: each is duplicated
    // here) and the folder's path, for messages.
    explicit SaveLocks(const std::vector<std::pair<int, std::string>>& folders) {
        try {
            for (const auto& [folder, folder_path] : folders) {
                Held h;
                h.path = (folder_path == "/" ? std::string() : folder_path) + "/" + SAVE_LOCK;
                h.folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
                if (h.folder < 0) raise_os_error(errno, folder_path);
                held_.push_back(h);
                Held& added = held_.back();
                struct stat st;
                if (::fstat(added.folder, &st) != 0) raise_os_error(errno, folder_path);
                added.new_mode = 0644 | (st.st_mode & 0022);
                open_and_identify(added);
                bool again = std::any_of(held_.begin(), held_.end() - 1, [&](const Held& o) {
                    return o.device == added.device && o.inode == added.inode;
                });
                if (again) {
                    close_one(added);
                    ::close(added.folder);
                    held_.pop_back();
                }
            }
            std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
                return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
            });
        } catch (...) {
            release();
            throw;
        }
    }
    SaveLocks(const SaveLocks&) = delete;
    SaveLocks& operator=(const SaveLocks&) = delete;
    ~SaveLocks() { release(); }

    // Locks every lock file, in order.
    void take() {
        for (Held& h : held_) lock(h);
    }

private:
    struct Held {
        int fd = -1;
        int folder = -1;
        std::string path;
        mode_t new_mode = 0644;
        bool read_only = false;
        bool locked = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Held> held_;

    // Opens the lock file; one opened read-only is tried for a lock at
    // once, since a network file system locks only files open for writing
    // (and then says so here, before the save writes anything).
    static void open_and_identify(Held& h) {
        h.fd = open_lock_file(h.folder, h.path, h.new_mode, h.read_only);
        struct stat st;
        if (::fstat(h.fd, &st) != 0) raise_os_error(errno, h.path);
        h.device = st.st_dev;
        h.inode = st.st_ino;
        if (!h.read_only) return;
        if (::flock(h.fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(h.fd, LOCK_UN);
        } else if (errno == EBADF) {
            lock_failed(h, EBADF);
        }
    }

    // Lets the lock go for every copy of the descriptor (a process forked
    // meanwhile has one: closing ours alone would leave it the lock), then
    // closes it.
    static void close_one(Held& h) {
        if (h.locked) {
            --save_locks_held;
            h.locked = false;
            ::flock(h.fd, LOCK_UN);
        }
        if (h.fd >= 0) ::close(h.fd);
        h.fd = -1;
    }

    void release() {
        for (Held& h : held_) {
            close_one(h);
            if (h.folder >= 0) ::close(h.folder);
            h.folder = -1;
        }
        held_.clear();
    }

    [[noreturn]] static void lock_failed(const Held& h, int error) {
        struct stat st;
        if (error == EBADF && h.read_only && ::fstat(h.fd, &st) == 0) {
            refuse_unlockable(h.path, st, h.new_mode, EBADF,
                              "can be opened only for reading by this user, and its file "
                              "system locks only files open for writing");
        }
        raise_os_error(error, h.path);
    }

    // The lock at once: false where another open file holds it.
    static bool try_lock(Held& h) {
        if (::flock(h.fd, LOCK_EX | LOCK_NB) == 0) return true;
        int error = errno;
        if (error == EWOULDBLOCK || error == EINTR) return false;
        lock_failed(h, error);
    }

    // Marks the lock taken: from here on, closing the file lets it go.
    static void mark_locked(Held& h) {
        h.locked = true;
        ++save_locks_held;
    }

    // Waits for the lock, blocked in the kernel without the GIL, so that the
    // lock is had the moment its holder lets it go and the thread that
    // holds it can finish its save. A signal ends the block (Python's
    // handlers are installed without SA_RESTART): its handler runs, and an
    // interrupt goes to the caller. Returns with the lock marked taken.
    static void wait_for(Held& h) {
        if (try_lock(h)) {
            mark_locked(h);
            return;
        }
        py::object line = start_waiting_line(h.path);
        try {
            for (;;) {
                int result;
                int error;
                {
                    py::gil_scoped_release unlocked;
                    result = ::flock(h.fd, LOCK_EX);
                    error = errno;
                }
                if (result == 0) break;
                if (error != EINTR) lock_failed(h, error);
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            }
        } catch (...) {
            // the error on its way out is the one to report
            try {
                stop_waiting_line(line);
            } catch (py::error_already_set&) {
            }
            throw;
        }
        mark_locked(h);
        stop_waiting_line(line);
    }

    // Locked, the file must still be the one at its name: one removed or
    // replaced in between is no lock the next save sees, so the name's
    // file is opened and locked again.
    static void lock(Held& h) {
        for (;;) {
            wait_for(h);
            struct stat now;
            if (::fstatat(h.folder, SAVE_LOCK, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_dev == h.device && now.st_ino == h.inode) {
                return;
            }
            close_one(h);
            open_and_identify(h);
        }
    }
};

std::string fs_bytes(const py::object& path) {
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// An open descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string joined(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// Where a name leads: the folder that holds its file, open, and the file's
// name in it. The file itself may not be there yet.
struct Place {
    Fd folder;
    std::string folder_path;  // as walked, for messages (bytes)
    std::string name;
    dev_t device = 0;  // the folder's
    ino_t inode = 0;

    std::string path() const { return joined(folder_path, name); }
    bool same(const Place& other) const {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

// The parts of a path, without empty ones; `trailing` where it ends in a
// slash (its last part is then a folder).
std::deque<std::string> path_parts(const std::string& path, bool& trailing) {
    std::deque<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    trailing = part.empty() && !path.empty();
    if (!part.empty()) parts.push_back(part);
    return parts;
}

Fd open_root() {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, "/");
    return Fd(fd);
}

// Whether this process may replace another user's file in a sticky folder
// (root's CAP_FOWNER).
bool may_replace_others_files() {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[0].effective & (1u << CAP_FOWNER)) != 0;
}

// Refuses a link made by another user: a member of a shared folder could
// otherwise point the save's files at any file the saver may write.
[[noreturn]] void refuse_others_link(const std::string& folder_path, const std::string& name,
                                     uid_t owner) {
    py::str link = decoded(joined(folder_path, name));
    py::object resolved = py::module_::import("os").attr("path").attr("realpath")(link);
    py::str text = vq::format(
        "{} is a symbolic link owned by {}, in the folder {}: a save follows only links that "
        "its own user or root made, so this save has written nothing. If the link is meant, "
        "pass the path it resolves to in its place: {}",
        link, owner_of(owner), decoded(folder_path), resolved);
    vq::raise(PyExc_PermissionError, text);
}

// Walks `given` from descriptors, one part at a time, never by a name a
// part could change under it: each folder is opened without following a
// link, and a link is followed only where its own user or root made it
// (its owner and its target read from the link itself, so both are the
// same link's). The place its file is at.
Place walk(const py::object& given) {
    const std::string text = fs_bytes(given);
    bool trailing = false;
    std::deque<std::string> parts = path_parts(text, trailing);
    Place place;
    if (!text.empty() && text[0] == '/') {
        place.folder = open_root();
        place.folder_path = "/";
    } else {
        int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) raise_os_error(errno, ".");
        place.folder = Fd(fd);
        place.folder_path = fs_bytes(py::module_::import("os").attr("getcwd")());
    }
    if (trailing || parts.empty()) parts.push_back(".");
    const uid_t me = ::geteuid();
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (last && (part == "." || part == "..")) {
            vq::raise(PyExc_IsADirectoryError,
                      vq::format("{} names a folder, not a file", decoded(text)));
        }
        if (part == ".") continue;
        if (part == "..") {
            int fd = ::openat(place.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) raise_os_error(errno, joined(place.folder_path, ".."));
            place.folder = Fd(fd);
            auto slash = place.folder_path.rfind('/');
            place.folder_path = slash == 0 || slash == std::string::npos
                                    ? std::string("/")
                                    : place.folder_path.substr(0, slash);
            continue;
        }
        const std::string at = joined(place.folder_path, part);
        if (!last) {
            int fd = ::openat(place.folder.get(), part.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                place.folder = Fd(fd);
                place.folder_path = at;
                continue;
            }
            if (errno != ENOTDIR && errno != ELOOP) raise_os_error(errno, at);
        }
        // the part itself, a link not followed
        Fd entry(::openat(place.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            if (last && errno == ENOENT) {
                place.name = part;
                break;
            }
            raise_os_error(errno, at);
        }
        struct stat st;
        if (::fstat(entry.get(), &st) != 0) raise_os_error(errno, at);
        if (!S_ISLNK(st.st_mode)) {
            if (last) {
                place.name = part;
                break;
            }
            if (!S_ISDIR(st.st_mode)) raise_os_error(ENOTDIR, at);
            // made a folder meanwhile: opened as one, a bounded number of times
            if (++links > 40) raise_os_error(ELOOP, text);
            parts.push_front(part);
            continue;
        }
        if (++links > 40) raise_os_error(ELOOP, text);
        if (st.st_uid != me && st.st_uid != 0) {
            refuse_others_link(place.folder_path, part, st.st_uid);
        }
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        ssize_t size = ::readlinkat(entry.get(), "", target.data(), target.size());
        if (size < 0) raise_os_error(errno, at);
        if (static_cast<size_t>(size) >= target.size()) raise_os_error(ENAMETOOLONG, at);
        target.resize(static_cast<size_t>(size));
        bool ends_in_slash = false;
        std::deque<std::string> more = path_parts(target, ends_in_slash);
        if ((last && ends_in_slash) || more.empty()) more.push_back(".");
        parts.insert(parts.begin(), more.begin(), more.end());
        if (!target.empty() && target[0] == '/') {
            place.folder = open_root();
            place.folder_path = "/";
        }
    }
    struct stat folder;
    if (::fstat(place.folder.get(), &folder) != 0) raise_os_error(errno, place.folder_path);
    place.device = folder.st_dev;
    place.inode = folder.st_ino;
    return place;
}

// Refuses to replace another user's file in a sticky folder, where only the
// file's owner, the folder's owner or root may: the move would fail, and
// the earlier model kept beside it could not be removed. Before anything is
// made.
void refuse_others_file_in_sticky(const Place& place) {
    struct stat folder;
    struct stat file;
    if (::fstat(place.folder.get(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return;
    if (::fstatat(place.folder.get(), place.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return;
    const uid_t me = ::geteuid();
    if (file.st_uid == me || folder.st_uid == me || may_replace_others_files()) return;
    py::str text = vq::format(
        "{} belongs to {}, and its folder {} is sticky (mode {:04o}): only the file's owner, "
        "the folder's owner or root may replace it there, so this save cannot put its file in "
        "its place and has written nothing. Save under another name, or ask {} to remove it",
        decoded(place.path()), owner_of(file.st_uid), decoded(place.folder_path),
        folder.st_mode & 07777, owner_of(file.st_uid));
    vq::raise(PyExc_PermissionError, text);
}

// Refuses a model name and a table name that are one file, through a
// symbolic link either way or a hard link: the table would be written over
// the model. Before anything is written.
void refuse_one_file(const py::object& model_file, const py::object& table_file,
                     const Place& model, const Place& table) {
    bool one = model.same(table);
    struct stat a;
    struct stat b;
    if (!one &&
        ::fstatat(model.folder.get(), model.name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(table.folder.get(), table.name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0) {
        one = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    if (!one) return;
    throw py::value_error(vq::format(
        "The model file {!r} and the user index table {!r} are one file (a link makes one "
        "name the other's): the table would be written over the model. Save under a prefix "
        "whose two names are two files",
        model_file, table_file));
}

using Identity = std::pair<dev_t, ino_t>;

// What is at `name` in `folder`, not followed through a link.
std::optional<Identity> identity_at(int folder, const std::string& name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return Identity(st.st_dev, st.st_ino);
}

// A file of this save's own beside a place: its name in the place's folder
// and the file's identity, by which it is known there.
struct Own {
    int folder;  // the place's, borrowed
    std::string name;
    Identity identity;
};

// Removes `own` from `folder` where its name still holds it: a file that
// took its place is someone else's. An error is dropped: the save's own
// error is the one to report.
void remove_own(const Own& own) {
    if (identity_at(own.folder, own.name) == own.identity) {
        ::unlinkat(own.folder, own.name.c_str(), 0);
    }
}

// The permission bits of the file at a place, or None when there is none
// (or a link is there now, which the walk before the moves sees).
py::object existing_mode(const Place& place) {
    struct stat st;
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return py::none();
        raise_os_error(errno, place.path());
    }
    if (S_ISLNK(st.st_mode)) return py::none();
    return py::int_(st.st_mode & 07777);
}

// Whether `mode` lets the owner write: a file meant to be read-only is
// written with the owner's write bit and given its own mode when whole.
bool owner_writes(const py::object& mode) {
    return (mode.cast<unsigned>() & S_IWUSR) != 0;
}

// A new, empty file beside the place's file, under a name no other file
// has, made through the folder's descriptor and never through a link; its
// open descriptor in `fd`. It gets `mode` (None: the permissions a new file
// written in its place would get) before anything is written into it, so
// the contents of a private file are never readable by others; the mode is
// set on the open file, since the one given to open is narrowed by the umask.
Own create_beside(const Place& place, const py::object& mode, Fd& fd) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    py::object token_hex = py::module_::import("secrets").attr("token_hex");
    for (int attempt = 0;; ++attempt) {
        std::string name = place.name + "." + token_hex(4).cast<std::string>() + ".tmp";
        fd = Fd(::openat(place.folder.get(), name.c_str(), flags, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST && attempt < 10) continue;
            raise_os_error(errno, joined(place.folder_path, name));
        }
        struct stat st;
        int failed = ::fstat(fd.get(), &st);
        if (failed == 0 && !mode.is_none()) {
            failed = ::fchmod(fd.get(), mode.cast<mode_t>() | S_IWUSR);
        }
        if (failed != 0) {
            int error = errno;
            fd.reset();
            ::unlinkat(place.folder.get(), name.c_str(), 0);
            raise_os_error(error, joined(place.folder_path, name));
        }
        return Own{place.folder.get(), name, Identity(st.st_dev, st.st_ino)};
    }
}

// Writes a new file through its descriptor, `fd` (taken over), as a binary
// file object handed to `write`: flushed, given `mode` where that is
// read-only, and closed, any error of which fails the save (a full disk
// may show only there).
void write_through(Fd& fd, const py::object& mode, const std::function<void(py::object)>& write) {
    const int raw = fd.get();
    py::object file = py::module_::import("os").attr("fdopen")(raw, "wb");
    fd.release();
    try {
        write(file);
        file.attr("flush")();
        if (!mode.is_none() && !owner_writes(mode) && ::fchmod(raw, mode.cast<mode_t>()) != 0) {
            raise_os_error(errno, "fchmod");
        }
        file.attr("close")();
    } catch (...) {
        vq::guarded([&] { file.attr("close")(); });
        throw;
    }
}

// Refuses an earlier model this user can neither link to nor read (another
// user's private file, where the kernel lets only a file's owner, or a user
// who may read and write it, link to it): without a second name for it, it
// could not be put back should the table fail. Before anything is moved.
[[noreturn]] void refuse_unkeepable(const Place& place, int error) {
    struct stat st;
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        raise_os_error(error, place.path());
    }
    py::str path = decoded(place.path());
    py::object owner = owner_of(st.st_uid);
    // the owner's command where this user is in the file's group
    bool in_group = st.st_gid == ::getegid();
    if (!in_group) {
        std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(static_cast<size_t>(std::max(n, 0)));
        in_group = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
    py::str way = in_group ? vq::format(": chmod g+r {}",
                                        py::module_::import("shlex").attr("quote")(path))
                           : py::str("");
    py::str text = vq::format(
        "{} (owner {}, group {}, mode {:04o}) is the earlier model, which a save keeps under a "
        "second name until the user index table is in place, to put it back should the table "
        "fail; this user can neither link to it nor read it, so this save has moved nothing, "
        "and the files saved before are as they were. Save under another name, or ask {} to "
        "let this user read it{}",
        path, owner, group_of(st.st_gid), st.st_mode & 07777, owner, way);
    PyErr_SetObject(PyExc_PermissionError, py::make_tuple(error, text).ptr());
    throw py::error_already_set();
}

// A second name for the earlier model, beside it, so that it can be put
// back after another has been moved over it: a hard link, or a copy made
// through descriptors where the file system allows no link. Nothing where
// no file is there; the copy's error when neither can be made.
std::optional<Own> keep_beside(const Place& place, const py::object& mode) {
    py::object os = py::module_::import("os");
    py::object token_hex = py::module_::import("secrets").attr("token_hex");
    const int folder = place.folder.get();
    auto earlier = identity_at(folder, place.name);
    if (!earlier) return std::nullopt;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        std::string kept = place.name + "." + token_hex(4).cast<std::string>() + ".tmp";
        try {
            os.attr("link")(decoded(place.name), decoded(kept), py::arg("src_dir_fd") = folder,
                            py::arg("dst_dir_fd") = folder, py::arg("follow_symlinks") = false);
            return Own{folder, kept, *earlier};
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            if (!e.matches(PyExc_FileExistsError)) break;
        }
    }
    // not blocking on a FIFO put at the name meanwhile
    Fd source(::openat(folder, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) {
        const int error = errno;
        if (error == EACCES) refuse_unkeepable(place, error);
        raise_os_error(error, place.path());
    }
    struct stat st;
    if (::fstat(source.get(), &st) != 0) raise_os_error(errno, place.path());
    if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, place.path());
    if (!S_ISREG(st.st_mode)) {
        vq::raise(PyExc_OSError,
                  vq::format("{} is no regular file: this save cannot keep it to put it back "
                             "should the save fail, and has moved nothing",
                             decoded(place.path())));
    }
    const auto ns = [](const struct timespec& t) {
        return py::int_(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    };
    py::tuple times = py::make_tuple(ns(st.st_atim), ns(st.st_mtim));
    Fd copy_fd;
    Own kept = create_beside(place, mode, copy_fd);
    try {
        py::object reader = os.attr("fdopen")(source.get(), "rb");
        source.release();
        try {
            write_through(copy_fd, mode, [&](py::object copy) {
                py::module_::import("shutil").attr("copyfileobj")(reader, copy);
                copy.attr("flush")();
                os.attr("utime")(copy.attr("fileno")(), py::arg("ns") = times);
            });
        } catch (...) {
            vq::guarded([&] { reader.attr("close")(); });
            throw;
        }
        reader.attr("close")();
    } catch (...) {
        remove_own(kept);
        throw;
    }
    return kept;
}

const char* const MOVED_NOTE =
    "The move raised this error after it had moved its file: the new model and user index "
    "table are in place";

// Raised where a save's own temporary file is no longer at its name when
// it is to be moved.
[[noreturn]] void refuse_replaced_temporary(const Place& place, const Own& own) {
    vq::raise(PyExc_OSError,
              vq::format("The temporary file {} that this save wrote is no longer at its name: "
                         "another file took its place (another user's, or a clean-up's), or it "
                         "was removed. This save moved nothing into place, or put back what it "
                         "had moved; the files saved before are as they were",
                         decoded(joined(place.folder_path, own.name))));
}

// Where a save that starts over goes back to: its temporary files removed,
// its locks let go.
struct StartOver {};

// Says where `file` led when the save began and where it leads now, under
// the locks (nowhere: its folder removed), for a save that started over once
// for the same reason.
py::str walked_elsewhere(const py::object& file, const Place& first,
                         const Place* now) {
    py::str where = !now                        ? py::str("to no folder now, its folder removed")
                    : now->path() == first.path() ? py::str("to a new folder at that path now")
                                                  : vq::format("to {} now", decoded(now->path()));
    return vq::format(
        "{!r} led to {} when this save began, and {}: a folder on its way was renamed, removed "
        "or replaced, or a link repointed, while the save ran, and again after the save "
        "started over. This save moved nothing; the files saved before are as they were. Save "
        "again once the folders stay where they are",
        file, decoded(first.path()), where);
}

// Whether a folder the save writes into has been removed since it was walked.
bool removed(const Place& place) {
    struct stat st;
    return ::fstat(place.folder.get(), &st) == 0 && st.st_nlink == 0;
}

void trainer_save_model(py::object self, py::object filename) {
    // A save started while this thread's own save holds its locks (from a
    // signal handler, or from code run inside the moves) would wait on
    // itself: refused before anything is written.
    if (save_locks_held > 0) {
        vq::raise(PyExc_RuntimeError,
                  py::str("A save cannot start while a save in the same thread holds the save "
                          "lock (from a signal handler, or from code run inside that save): "
                          "it would wait on itself. Nothing was written. Save after the "
                          "running save returns: set a flag in the handler and save from the "
                          "main loop"));
    }
    // Python's + so that a prefix that is not text fails before anything is written
    py::object model_file = filename + py::str(".pkl");
    py::object table_file = filename + py::str("_user_idx_map.csv");
    py::object os = py::module_::import("os");
    // Each name is walked from descriptors to the folder that holds its file;
    // a symbolic link on the way is followed where its own user or root made
    // it, and the file it names gets the new contents. Each file is written
    // whole beside the file it replaces (so the move stays on one file
    // system), through the descriptor that made it, with that file's mode,
    // and only then moved into place, the model first: a save that fails (a
    // model that cannot be pickled, a full disk, a table that cannot be moved
    // into place, an interrupt) leaves the files of the save before as they
    // were, a model and the user table it was saved with. For that the
    // earlier model is kept under a second name until the table is in place,
    // and put back if it does not get there. Saves to one name at once each
    // move their pair under the locks of both folders, from keeping the
    // earlier model to the table's move or the put-back, so the two files in
    // place always come from one save; the names are walked again under the
    // locks, and a save whose names lead elsewhere by then starts over once.
    for (int round = 0;; ++round) {
        Place model = walk(model_file);
        Place table = walk(table_file);
        refuse_one_file(model_file, table_file, model, table);
        refuse_others_file_in_sticky(model);
        refuse_others_file_in_sticky(table);
        std::vector<Own> unfinished;  // in the model's folder first, then the table's
        std::optional<Own> kept;
        bool model_moved = false;
        // the error of a move that had moved its file all the same
        std::optional<py::error_already_set> moved_with_error;
        // Moves this save's file `own` to `place`, where its name still holds
        // it. A move can raise after it has moved its file (a file server
        // whose answer is lost): what is at the place then tells, not the
        // error, which is kept (the first one) for the caller once the save
        // is done.
        auto move_into = [&](const Own& own, const Place& place) {
            const int folder = place.folder.get();
            if (identity_at(folder, own.name) != own.identity) {
                refuse_replaced_temporary(place, own);
            }
            try {
                os.attr("replace")(decoded(own.name), decoded(place.name),
                                   py::arg("src_dir_fd") = folder,
                                   py::arg("dst_dir_fd") = folder);
            } catch (py::error_already_set& e) {
                if (identity_at(folder, place.name) != own.identity) {
                    if (moved_with_error) {
                        e.value().attr("__context__") = moved_with_error->value();
                    }
                    throw;
                }
                if (!moved_with_error) moved_with_error = e;
            }
        };
        // Undoes a save that failed; a note for the caller when the earlier
        // model could not be put back, which then keeps its second name.
        auto undo = [&]() -> py::object {
            py::object note = py::none();
            const int folder = model.folder.get();
            if (model_moved) {
                py::str model_path = decoded(model.path());
                try {
                    if (!kept) {
                        // the new model, where it is still there
                        if (identity_at(folder, model.name) == unfinished[0].identity) {
                            os.attr("remove")(decoded(model.name), py::arg("dir_fd") = folder);
                        }
                    } else if (identity_at(folder, kept->name) != kept->identity) {
                        note = vq::format(
                            "The earlier model could not be put back in {}: another file "
                            "took the place of its second name {}",
                            model_path, decoded(joined(model.folder_path, kept->name)));
                        kept.reset();
                    } else {
                        os.attr("replace")(decoded(kept->name), decoded(model.name),
                                           py::arg("src_dir_fd") = folder,
                                           py::arg("dst_dir_fd") = folder);
                        kept.reset();
                    }
                } catch (py::error_already_set& e) {
                    note = !kept ? vq::format("The new model could not be removed from {} ({})",
                                              model_path, vq::describe(e))
                                 : vq::format("The earlier model could not be put back in {} "
                                              "({}); it is kept as {}",
                                              model_path, vq::describe(e),
                                              decoded(joined(model.folder_path, kept->name)));
                    kept.reset();
                }
                unfinished.erase(unfinished.begin());
            } else if (kept) {
                remove_own(*kept);
            }
            for (const Own& own : unfinished) remove_own(own);
            unfinished.clear();
            return note;
        };
        // held until the save is done, or undone
        std::optional<SaveLocks> locks;
        // what a walk under the locks found changed
        py::object elsewhere = py::none();
        bool start_over = false;
        try {
            locks.emplace(std::vector<std::pair<int, std::string>>{
                {model.folder.get(), model.folder_path}, {table.folder.get(), table.folder_path}});
            py::object model_mode = existing_mode(model);
            Fd fd;
            unfinished.push_back(create_beside(model, model_mode, fd));
            write_through(fd, model_mode,
                          [&](py::object f) { ns("joblib").attr("dump")(self.attr("model"), f); });
            py::object table_mode = existing_mode(table);
            unfinished.push_back(create_beside(table, table_mode, fd));
            write_through(fd, table_mode,
                          [&](py::object f) { self.attr("usr_idx_map").attr("to_csv")(f); });
            locks->take();
            // the names again, under the locks: a folder renamed, removed or
            // replaced meanwhile, or a link repointed, and the files would go
            // where no lock is held, or nowhere
            for (auto [file, place] : {std::pair(&model_file, &model), std::pair(&table_file, &table)}) {
                Place now = walk(*file);
                if (!now.same(*place)) {
                    elsewhere = walked_elsewhere(*file, *place, &now);
                    throw StartOver();
                }
            }
            refuse_others_file_in_sticky(model);
            refuse_others_file_in_sticky(table);
            // nothing is moved while the earlier model cannot be kept; the one
            // in place now, which another save may have put there meanwhile
            py::object earlier_mode = existing_mode(model);
            if (!earlier_mode.is_none()) kept = keep_beside(model, earlier_mode);
            move_into(unfinished[0], model);
            model_moved = true;
            move_into(unfinished[1], table);
            unfinished.clear();
            if (kept) remove_own(*kept);
        } catch (StartOver&) {
            undo();
            if (round == 0) continue;
            vq::raise(PyExc_OSError, elsewhere);
        } catch (py::error_already_set& e) {
            py::object note = undo();
            // a folder removed since it was walked, and perhaps made anew
            const Place* gone = nullptr;
            if (e.matches(PyExc_FileNotFoundError) && !model_moved) {
                gone = removed(model) ? &model : removed(table) ? &table : nullptr;
            }
            if (gone && round > 0) {
                vq::raise(PyExc_OSError,
                          walked_elsewhere(gone == &model ? model_file : table_file, *gone, nullptr));
            }
            if (!gone) {
                if (!note.is_none()) e.value().attr("add_note")(note);
                throw;
            }
            start_over = true;
        } catch (...) {
            undo();
            throw;
        }
        if (start_over) continue;
        locks.reset();
        if (moved_with_error) {
            moved_with_error->value().attr("add_note")(py::str(MOVED_NOTE));
            throw *moved_with_error;
        }
        vq::print(py::str("\n"), model_file,
                  filename + py::str("_user_idx_map.csv files had been saved !"));
        return;
    }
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
