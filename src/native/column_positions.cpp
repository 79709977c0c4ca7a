#include <column_positions.hpp>
#include <model_state.hpp>
#include <report_support.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace column_positions {
namespace {

// How many names a list in the message shows before it only counts the rest.
constexpr py::ssize_t SHOWN_NAMES = 5;
// How much of a setting's own text the message shows.
constexpr py::ssize_t SHOWN_SETTING = 60;

// The instance attribute `name` of `object`, read from its __dict__ so that
// no property runs and nothing is handed on by a wrapper's __getattr__;
// null when it has none.
py::object own(py::handle object, const char* name) {
    py::object dict = model_state::instance_dict(object);
    if (dict.is_none()) return py::object();
    PyObject* value = PyDict_GetItemString(dict.ptr(), name);  // borrowed
    if (value == nullptr) return py::object();
    return py::reinterpret_borrow<py::object>(value);
}

// An int or a numpy integer; a bool is none.
bool is_position(py::handle value) {
    if (PyBool_Check(value.ptr())) return false;
    if (PyLong_Check(value.ptr())) return true;
    return py::isinstance(value, py::module_::import("numpy").attr("integer"));
}

// Whether a column selection names columns by position: an integer, an
// integer slice, or a non-empty list or array of integers or of bools. A
// slice without bounds or step takes every column, whatever their order.
bool by_position(py::handle key) {
    PyObject* p = key.ptr();
    if (key.is_none() || PyUnicode_Check(p) || PyBytes_Check(p) || PyCallable_Check(p)) {
        return false;
    }
    if (PySlice_Check(p)) {
        bool any = false;
        for (const char* part : {"start", "stop", "step"}) {
            py::object value = key.attr(part);
            if (value.is_none()) continue;
            if (!is_position(value)) return false;
            any = any || std::string(part) != "step" || !vq::eq(value, py::int_(1));
        }
        return any;
    }
    if (PyBool_Check(p)) return false;
    if (is_position(key)) return true;
    bool positional = false;
    vq::guarded([&] {
        py::object array = py::module_::import("numpy").attr("asarray")(key);
        std::string kind = py::str(array.attr("dtype").attr("kind"));
        positional = vq::eq(array.attr("ndim"), py::int_(1)) &&
                     !vq::eq(array.attr("size"), py::int_(0)) &&
                     (kind == "b" || kind == "i" || kind == "u");
    });
    return positional;
}

// The positions among `count` columns that a selection by position takes,
// read as the library reads it (indexing the positions 0 to count - 1:
// negative integers count from the end, a mask has one entry per column);
// nothing when it does not fit `count` columns.
std::optional<py::list> positions(py::handle key, py::ssize_t count) {
    std::optional<py::list> taken;
    vq::guarded([&] {
        py::object np = py::module_::import("numpy");
        py::object index = PySlice_Check(key.ptr())
                               ? py::reinterpret_borrow<py::object>(key)
                               : np.attr("asarray")(key);
        py::object picked = np.attr("arange")(count)[index];
        taken = py::list(np.attr("atleast_1d")(picked).attr("tolist")());
    });
    return taken;
}

py::list pick(const py::list& columns, const py::list& at) {
    py::list names;
    for (py::handle i : at) names.append(columns[i]);
    return names;
}

// The names, ", "-joined: the first few and the count of the others.
py::object listed(py::handle names) {
    const py::ssize_t count = py::len(names);
    if (count == 0) return py::str("no column");
    py::list shown;
    py::ssize_t i = 0;
    for (py::handle name : names) {
        if (i++ == SHOWN_NAMES) break;
        shown.append(vq::str(name));
    }
    py::object text = py::str(", ").attr("join")(shown);
    if (count > SHOWN_NAMES) {
        text = report::concat({text, vq::format(" and {} more", count - SHOWN_NAMES)});
    }
    return text;
}

// "the column a" or "the columns a, b".
py::object the_columns(py::handle names) {
    return report::concat(
        {py::str(py::len(names) == 1 ? "the column " : "the columns "), listed(names)});
}

// repr(value), cut short where it is long (a mask of many columns).
py::object shown_setting(py::handle value) {
    py::str text = py::repr(value);
    if (py::len(text) <= SHOWN_SETTING) return std::move(text);
    return report::concat({text[py::slice(0, SHOWN_SETTING - 3, 1)], py::str("...")});
}

// What a setting names before the removal and after it, when that differs:
// a line of the message; nothing when it names the same columns.
std::optional<py::object> judged(const py::object& setting, py::handle key,
                                 const py::list& before, const py::list& after) {
    if (!by_position(key)) return std::nullopt;
    std::optional<py::list> at_before = positions(key, py::len(before));
    // a selection that does not fit the columns fitted on is not what this
    // model was fitted with: the refit says what is wrong with it
    if (!at_before) return std::nullopt;
    py::list named_before = pick(before, *at_before);
    std::optional<py::list> at_after = positions(key, py::len(after));
    py::object then;
    if (at_after) {
        py::list named_after = pick(after, *at_after);
        if (vq::eq(named_before, named_after)) return std::nullopt;
        then = report::concat({py::str(", and after the removal would name "),
                               listed(named_after)});
    } else {
        then = vq::format(", and would not fit the {} columns left", py::len(after));
    }
    return report::concat({setting, py::str(" ("), shown_setting(key), py::str(") names "),
                           listed(named_before), then});
}

py::str class_name(py::handle object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// The ColumnTransformer class when the library's module is loaded (a model
// holding one has loaded it), otherwise None.
py::object column_transformer_class() {
    py::object module = py::module_::import("sys").attr("modules").attr("get")("sklearn.compose");
    if (module.is_none()) return py::none();
    return py::getattr(module, "ColumnTransformer", py::none());
}

// Each column setting of `estimator`: what the message calls it, and its value.
std::vector<std::pair<py::object, py::object>> settings_of(py::handle estimator,
                                                           py::handle column_transformer) {
    std::vector<std::pair<py::object, py::object>> settings;
    py::object categories = own(estimator, "categorical_features");
    if (categories && !categories.is_none()) {
        settings.emplace_back(
            report::concat({py::str("categorical_features of "), class_name(estimator)}),
            categories);
    }
    if (column_transformer.is_none() || !py::isinstance(estimator, column_transformer)) {
        return settings;
    }
    py::object transformers = own(estimator, "transformers");
    if (!transformers || !(PyList_Check(transformers.ptr()) || PyTuple_Check(transformers.ptr()))) {
        return settings;
    }
    for (py::handle entry : transformers) {
        if (!(PyList_Check(entry.ptr()) || PyTuple_Check(entry.ptr())) || py::len(entry) < 3) {
            continue;
        }
        settings.emplace_back(
            report::concat({py::str("the column selection of the "), class_name(estimator),
                            py::str("'s transformer "), py::repr(entry[py::int_(0)])}),
            entry[py::int_(2)]);
    }
    return settings;
}

// The columns `estimator` was fitted on, in order: its own feature names, or
// the model's columns unless it was fitted on another number of columns;
// None when they cannot be told.
py::object columns_seen(py::handle estimator, const py::list& fitted) {
    py::object names = own(estimator, "feature_names_in_");
    if (names && !names.is_none()) return py::list(names);
    py::object count = own(estimator, "n_features_in_");
    if (count && !count.is_none() && !vq::eq(count, py::int_(py::len(fitted)))) {
        return py::none();
    }
    return fitted;
}

}  // namespace

void refuse_shifted(py::handle model, py::handle fitted, py::handle removed,
                    py::handle removed_before) {
    if (py::len(removed) == 0 && py::len(removed_before) == 0) return;
    py::set gone = vq::builtin("set")(removed);
    for (py::handle label : removed_before) gone.add(label);
    py::list fitted_columns = vq::builtin("list")(fitted);
    py::object column_transformer = column_transformer_class();
    py::list lines;
    for (const py::object& estimator : model_state::estimators_in(model)) {
        std::vector<std::pair<py::object, py::object>> settings =
            settings_of(estimator, column_transformer);
        if (settings.empty()) continue;
        py::object seen = columns_seen(estimator, fitted_columns);
        if (seen.is_none()) continue;
        py::list before(seen);
        py::list after;
        for (py::handle column : before) {
            if (!gone.contains(column)) after.append(column);
        }
        if (py::len(after) == py::len(before)) continue;
        for (const auto& [setting, key] : settings) {
            std::optional<py::object> line = judged(setting, key, before, after);
            // a search's template and its best estimator say the same
            if (line && !vq::contains(lines, *line)) lines.append(*line);
        }
    }
    if (py::len(lines) == 0) return;
    py::object what = report::concat(
        {py::str("The enactment would remove "),
         py::len(removed) > 0 ? the_columns(removed) : py::object(py::str("no column"))});
    if (py::len(removed_before) > 0) {
        what = report::concat({what, py::str(" and refit the model without "),
                               the_columns(removed_before), py::str(" removed before it")});
    }
    vq::raise(PyExc_ValueError, report::concat(
        {what,
         py::str(", which would change the columns that settings of the model name by "
                 "position: "),
         py::str("; ").attr("join")(lines),
         py::str(". The model was not refitted: select these columns by name where the "
                 "estimator takes names (a ColumnTransformer does), or remove the columns "
                 "yourself and give the positions of the columns kept before enacting.")}));
}

}  // namespace column_positions
