#include <column_positions.hpp>
#include <model_state.hpp>
#include <report_support.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace column_positions {
namespace {

// How many names a list in the message shows before it only counts the rest.
constexpr py::ssize_t SHOWN_NAMES = 5;
// How much of a setting's own text the message shows.
constexpr py::ssize_t SHOWN_SETTING = 60;
// How many rows of a training table are passed through the steps in front of
// an estimator to tell, by their values, which columns it reads.
constexpr py::ssize_t TRACED_ROWS = 200;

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

// A class of the library when its module is loaded (a model holding one of
// its instances has loaded it), otherwise None.
py::object loaded_class(const char* module_name, const char* name) {
    py::object module = py::module_::import("sys").attr("modules").attr("get")(module_name);
    if (module.is_none()) return py::none();
    return py::getattr(module, name, py::none());
}

bool is_instance(py::handle object, py::handle cls) {
    return !cls.is_none() && py::isinstance(object, cls);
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
    if (!is_instance(estimator, column_transformer)) return settings;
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

// The columns an estimator reads: what they are called before the removal,
// and after it when that can be told (`why` says why not).
struct Columns {
    py::list before;
    std::optional<py::list> after;
    py::object why = py::none();
    // the model's own table, which the enactment's training table holds
    bool table = false;
    // the class of the step in front when these are its input, passed on
    // because it names no columns of its output; None otherwise
    py::object unnamed = py::none();
    // In a pipeline that reads the model's table: the pipeline, and how many
    // of its steps are in front of the estimator that reads these columns.
    py::object pipeline = py::none();
    py::ssize_t front = 0;
    // What is left to do, where `after` is not known, once a setting by
    // position needs it: the names the first `names_from` steps give, fitted
    // anew on the training table left (-1: none to take); or, with `trace`,
    // the columns of the table that the columns read hold, traced by their
    // values through the steps in front, before and after the removal.
    py::ssize_t names_from = -1;
    bool trace = false;

    bool pending() const { return !after && (trace || names_from >= 0); }
};

// Whether `value` is a step of a pipeline or a ColumnTransformer that stands
// for no estimator ("passthrough", "drop", None).
bool no_step(py::handle value) {
    return value.is_none() || PyUnicode_Check(value.ptr());
}

bool is_estimator(py::handle value) {
    if (PyType_Check(value.ptr()) || no_step(value)) return false;
    py::handle type = py::type::handle_of(value);
    if (!py::hasattr(type, "fit")) return false;
    for (const char* use : {"get_params", "predict", "predict_proba", "transform", "score"}) {
        if (py::hasattr(type, use)) return true;
    }
    return false;
}

py::list unless_in(const py::list& names, const py::set& gone) {
    py::list kept;
    for (py::handle name : names) {
        if (!gone.contains(name)) kept.append(name);
    }
    return kept;
}

// The labels of `names` that `kept` holds, in the order of `names`.
py::list among(const py::list& names, const py::list& kept) {
    py::list left;
    for (py::handle name : names) {
        if (vq::contains(kept, name)) left.append(name);
    }
    return left;
}

// Reads the settings of a model in the order its steps pass the columns on,
// and judges each setting by position on the columns its estimator reads:
// the model's, or the output of the step in front, named by that step.
class Walk {
public:
    // `fitted` the model's columns, `after` those the refit reads (the
    // model's left, then any others the tables hold), `before` the training
    // table before the removal.
    Walk(const py::list& fitted, const py::list& after, const py::set& gone, py::handle kept,
         py::handle target, py::handle before)
        : fitted_(fitted),
          after_(after),
          gone_(gone),
          kept_(py::reinterpret_borrow<py::object>(kept)),
          target_(py::reinterpret_borrow<py::object>(target)),
          before_(py::reinterpret_borrow<py::object>(before)),
          column_transformer_(loaded_class("sklearn.compose", "ColumnTransformer")),
          pipeline_(loaded_class("sklearn.pipeline", "Pipeline")) {}

    // `estimator` and, in their order, the estimators it holds fitted;
    // `given` are the columns it is handed, none when they are not known.
    // Returns the columns it reads, as far as they are known.
    std::optional<Columns> visit(py::handle estimator, const std::optional<Columns>& given) {
        py::object why = py::none();
        if (!seen_.insert(estimator.ptr()).second) return placed(estimator, given, why);
        held_.push_back(py::reinterpret_borrow<py::object>(estimator));
        std::optional<Columns> reads = placed(estimator, given, why);
        // the steps in front are fitted anew only for a setting by position
        if (reads && reads->pending() && has_positions(estimator)) resolve(*reads);
        judge(estimator, reads, why);
        if (is_instance(estimator, pipeline_)) {
            steps(estimator, reads);
            return reads;
        }
        if (is_instance(estimator, column_transformer_) && own(estimator, "transformers_")) {
            std::optional<std::vector<Entry>> parts;
            if (reads) parts = entries(estimator, *reads);
            if (parts) {
                for (const Entry& part : *parts) {
                    if (is_estimator(part.transformer)) visit(part.transformer, part.reads);
                }
            } else {
                for (py::handle entry : own(estimator, "transformers_")) {
                    py::object transformer = entry[py::int_(1)];
                    if (is_estimator(transformer)) visit(transformer, std::nullopt);
                }
            }
            return reads;
        }
        py::object best = own(estimator, "best_estimator_");
        if (best && is_estimator(best)) {
            visit(best, reads);
            return reads;
        }
        if (bagged(estimator, reads)) return reads;
        std::vector<py::object> inner;
        fitted_inside(estimator, inner);
        for (const py::object& child : inner) {
            if (is_fitted(child)) visit(child, reads);
        }
        return reads;
    }

    // The fitted estimators that the walk did not reach (held where it does
    // not look): judged on the model's columns.
    void the_others(py::handle model) {
        for (const py::object& estimator : model_state::estimators_in(model)) {
            if (seen_.count(estimator.ptr()) > 0 || !is_fitted(estimator)) continue;
            seen_.insert(estimator.ptr());
            held_.push_back(estimator);
            py::object why = py::none();
            std::optional<Columns> reads = on_the_models_columns(estimator, why);
            judge(estimator, reads, why);
        }
    }

    py::list lines;
    py::list unjudged;

private:
    struct Entry {
        py::object name;
        py::object transformer;
        Columns reads;
    };

    // The columns `estimator` reads: those it is handed unless its own
    // feature names or count say otherwise; the model's columns, as far as
    // its own names and count allow, when nothing else places it.
    std::optional<Columns> placed(py::handle estimator, const std::optional<Columns>& given,
                                  py::object& why) {
        if (!given) return on_the_models_columns(estimator, why);
        py::object names = own(estimator, "feature_names_in_");
        if (names && !names.is_none()) {
            py::list own_names(names);
            if (vq::eq(own_names, given->before)) return given;
            // Fitted on other names than the steps in front are taken to
            // give: a step renamed or reordered them. Which columns they are
            // is traced by their values, when a setting by position needs it.
            if (!given->pipeline.is_none() && given->front > 0) {
                Columns traced;
                traced.before = own_names;
                traced.pipeline = given->pipeline;
                traced.front = given->front;
                traced.trace = true;
                return traced;
            }
            return by_name(own_names, why);
        }
        py::object count = own(estimator, "n_features_in_");
        if (count && !count.is_none() && !vq::eq(count, py::int_(py::len(given->before)))) {
            if (!given->unnamed.is_none()) {
                why = vq::format("the {} in front of it names no columns of its output and "
                                 "gives {} columns for the {} it reads",
                                 given->unnamed, count, py::len(given->before));
                return std::nullopt;
            }
            return on_the_models_columns(estimator, why);
        }
        return given;
    }

    // The estimators of an ensemble that draws the columns each of them
    // reads (a bagging ensemble's estimators_features_), each judged on its
    // own draw: of what the ensemble reads before the removal, and of what
    // it reads after it as the refit draws them, which a copy of the
    // ensemble refitted with a stand-in estimator that learns nothing tells
    // where the draws are seeded and the ensemble reads the training table.
    // False for an estimator that draws no columns.
    bool bagged(py::handle ensemble, const std::optional<Columns>& reads) {
        py::object drawn = own(ensemble, "estimators_features_");
        py::object members = own(ensemble, "estimators_");
        if (!reads || !drawn || !members || !PyList_Check(drawn.ptr()) ||
            !PyList_Check(members.ptr()) || py::len(drawn) != py::len(members)) {
            return false;
        }
        std::optional<py::list> drawn_after;
        py::object why = reads->why;
        if (reads->after && has_positions(ensemble)) {
            py::object seed = py::none();
            vq::guarded([&] { seed = ensemble.attr("get_params")(false)["random_state"]; });
            if (!reads->table || !kept_ || kept_.is_none()) {
                why = py::str("the columns the ensemble draws for it after the removal cannot "
                              "be told");
            } else if (seed.is_none()) {
                why = py::str("the ensemble draws the columns of each of its estimators anew, "
                              "at random, when it is refitted");
            } else {
                py::object cause = py::none();
                bool drew = vq::guarded(
                    [&] {
                        py::object base = py::module_::import("sklearn.base");
                        py::object dummy = py::module_::import("sklearn.dummy");
                        py::object copy = base.attr("clone")(ensemble);
                        py::dict params = copy.attr("get_params")(false);
                        py::str name("estimator");
                        if (!params.contains(name) || params[name].is_none()) {
                            name = py::str("base_estimator");
                        }
                        py::object stand_in = vq::truth(base.attr("is_classifier")(ensemble))
                                                  ? dummy.attr("DummyClassifier")()
                                                  : dummy.attr("DummyRegressor")();
                        py::dict change;
                        change[name] = stand_in;
                        copy.attr("set_params")(**change);
                        copy.attr("fit")(kept_, target_);
                        drawn_after = py::list(copy.attr("estimators_features_"));
                    },
                    cause);
                if (!drew || py::len(*drawn_after) != py::len(drawn)) {
                    drawn_after = std::nullopt;
                    why = report::concat({py::str("the columns the ensemble draws for it after "
                                                  "the removal cannot be told ("),
                                          cause, py::str(")")});
                }
            }
        }
        for (py::ssize_t i = 0; i < py::len(members); ++i) {
            py::object member = members[py::int_(i)];
            if (!is_estimator(member) || !is_fitted(member)) continue;
            Columns own_draw;
            for (py::handle at : drawn[py::int_(i)]) own_draw.before.append(reads->before[at]);
            if (drawn_after) {
                py::list after;
                for (py::handle at : (*drawn_after)[py::int_(i)]) after.append((*reads->after)[at]);
                own_draw.after = after;
            }
            own_draw.why = why;
            visit(member, own_draw);
        }
        return true;
    }

    std::optional<Columns> on_the_models_columns(py::handle estimator, py::object& why) {
        py::object seen = columns_seen(estimator, fitted_);
        if (seen.is_none()) {
            why = vq::format("it was fitted on {} columns, not the model's {}, and which "
                             "they are cannot be told",
                             own(estimator, "n_features_in_"), py::len(fitted_));
            return std::nullopt;
        }
        return by_name(py::list(seen), why);
    }

    // The columns of the model's table named `names`: all of them in the
    // order fitted, which the refit reads with any other columns the tables
    // hold after them; or some of them, less those removed. None where a
    // name is not the model's, and so tells nothing of where it comes from.
    std::optional<Columns> by_name(const py::list& names, py::object& why) {
        Columns columns;
        columns.before = names;
        if (vq::eq(names, fitted_)) {
            columns.after = after_;
            columns.table = true;
            return columns;
        }
        py::list foreign;
        for (py::handle name : names) {
            if (!vq::contains(fitted_, name)) foreign.append(name);
        }
        if (py::len(foreign) > 0) {
            why = report::concat({py::str("it was fitted on "), the_columns(foreign),
                                  py::str(", which the model's table does not hold, and which "
                                          "of its columns they are cannot be told")});
            return std::nullopt;
        }
        columns.after = unless_in(names, gone_);
        return columns;
    }

    // Whether `estimator`, or an estimator it holds, has a setting by position.
    bool has_positions(py::handle estimator) {
        for (const py::object& each : model_state::estimators_in(estimator)) {
            for (const auto& setting : settings_of(each, column_transformer_)) {
                if (by_position(setting.second)) return true;
            }
        }
        return false;
    }

    // Works out what `columns` are after the removal, as far as the steps in
    // front of their estimator, fitted anew on the training table left
    // (once for each pipeline), tell.
    void resolve(Columns& columns) {
        std::optional<py::object> front = refitted_front(columns.pipeline, columns.why);
        if (!front) return;
        if (columns.trace) {
            traced(columns, *front);
        } else {
            named_after(columns, *front);
        }
    }

    // The steps of `pipeline` in front of its last one, cloned and fitted on
    // the training table left: fitted once, for every setting behind them.
    // None where they cannot be (`why` says why): the refit reports that.
    std::optional<py::object> refitted_front(py::handle pipeline, py::object& why) {
        auto found = fronts_.find(pipeline.ptr());
        if (found == fronts_.end()) {
            Front front;
            if (!kept_ || kept_.is_none()) {
                front.cause = py::str("the training table left is not at hand");
            } else {
                vq::guarded(
                    [&] {
                        py::object clone = py::module_::import("sklearn.base").attr("clone");
                        py::ssize_t count = py::len(own(pipeline, "steps"));
                        py::object fitted = clone(pipeline[py::slice(0, count - 1, 1)]);
                        fitted.attr("fit")(kept_, target_);
                        front.fitted = fitted;
                    },
                    front.cause);
            }
            found = fronts_.emplace(pipeline.ptr(), front).first;
        }
        if (found->second.fitted) return found->second.fitted;
        why = report::concat({py::str("the steps in front of it could not be fitted on "
                                      "the columns kept ("),
                              found->second.cause, py::str(")")});
        return std::nullopt;
    }

    // The names the first `names_from` steps give after the removal: those
    // of the refitted steps, or those of the last of them where it was
    // fitted on named columns and the steps before it name none.
    void named_after(Columns& columns, const py::object& front) {
        py::object names;
        bool named = vq::guarded([&] {
            names = front[py::slice(0, columns.names_from, 1)].attr("get_feature_names_out")();
        });
        if (!named) {
            named = vq::guarded([&] {
                py::object last = own(front, "steps")[py::int_(columns.names_from - 1)][py::int_(1)];
                py::object fitted_on = own(last, "feature_names_in_");
                if (no_step(last) || !fitted_on || fitted_on.is_none()) {
                    vq::raise(PyExc_ValueError, py::str("no names"));
                }
                names = last.attr("get_feature_names_out")();
            });
        }
        if (!named) {
            columns.why = py::str("what the steps in front of it give after the removal "
                                  "cannot be named");
            return;
        }
        columns.after = py::list(names);
    }

    // The columns of the table that an estimator fitted on other names
    // reads: its own columns matched by their values to the table's, through
    // the fitted steps in front of it before the removal, and through the
    // refitted ones after it. Left unknown where the values do not show it
    // one to one (a step that computes new values, two columns alike).
    void traced(Columns& columns, const py::object& front) {
        std::optional<py::list> before;
        if (before_ && !before_.is_none()) vq::guarded([&] {
            py::object rows = before_[py::list(fitted_)].attr("iloc")[py::slice(0, TRACED_ROWS, 1)];
            py::object steps = columns.pipeline[py::slice(0, columns.front, 1)];
            before = matched(steps.attr("transform")(rows), rows, py::len(columns.before));
        });
        std::optional<py::list> after;
        if (before) {
            vq::guarded([&] {
                py::object rows = kept_.attr("iloc")[py::slice(0, TRACED_ROWS, 1)];
                py::object steps = front[py::slice(0, columns.front, 1)];
                after = matched(steps.attr("transform")(rows), rows, -1);
            });
        }
        if (!before || !after) {
            columns.why = report::concat(
                {py::str("it reads its columns under other names than the steps in front of "
                         "it are taken to give ("),
                 listed(columns.before),
                 py::str("), and which columns of the table they hold cannot be told from "
                         "their values")});
            return;
        }
        columns.before = *before;
        columns.after = *after;
        columns.table = vq::eq(*before, fitted_);
    }

    // For each column of `out` (`width` of them, any number for -1), the
    // column of `rows` holding the same values, each a different one; none
    // where a column has no such column or more than one.
    std::optional<py::list> matched(py::handle out, py::handle rows, py::ssize_t width) {
        py::object pd = py::module_::import("pandas");
        py::object frame = py::isinstance(out, pd.attr("DataFrame"))
                               ? py::reinterpret_borrow<py::object>(out)
                               : pd.attr("DataFrame")(out);
        const py::ssize_t count = py::len(frame.attr("columns"));
        if (width >= 0 && count != width) return std::nullopt;
        if (py::len(frame) != py::len(rows)) return std::nullopt;
        py::dict holding;  // the values of a column -> the table's columns holding them
        py::list names = column_names(rows);
        for (py::ssize_t i = 0; i < py::len(names); ++i) {
            py::object key = values_of(rows.attr("iloc")[py::make_tuple(py::slice(0, py::len(rows), 1), i)]);
            if (!holding.contains(key)) holding[key] = py::list();
            holding[key].cast<py::list>().append(names[py::int_(i)]);
        }
        py::list found;
        for (py::ssize_t j = 0; j < count; ++j) {
            py::object key = values_of(frame.attr("iloc")[py::make_tuple(py::slice(0, py::len(frame), 1), j)]);
            if (!holding.contains(key)) return std::nullopt;
            py::list columns = holding[key];
            if (py::len(columns) != 1 || vq::contains(found, columns[0])) return std::nullopt;
            found.append(columns[0]);
        }
        return found;
    }

    static py::list column_names(py::handle table) {
        return py::list(table.attr("columns").attr("tolist")());
    }

    // A column's values as a tuple, a missing value as None: equal for
    // columns that hold equal values, whatever their types.
    static py::object values_of(py::handle column) {
        py::object values = column.attr("astype")(vq::builtin("object"));
        values = values.attr("where")(column.attr("notna")(), py::none());
        return vq::builtin("tuple")(values);
    }

    void judge(py::handle estimator, const std::optional<Columns>& reads, py::object why) {
        for (const auto& [setting, key] : settings_of(estimator, column_transformer_)) {
            if (!by_position(key)) continue;
            if (!reads || !reads->after) {
                if (reads) why = reads->why;
                if (!why || why.is_none()) {
                    why = py::str("the columns it reads after the removal cannot be told");
                }
                py::object line = report::concat(
                    {subject(setting), py::str(" ("), shown_setting(key),
                     py::str(") names columns by position and was not checked against the "
                             "columns removed: "),
                     why, py::str("; check that the refitted model reads the columns meant.")});
                if (!vq::contains(unjudged, line)) unjudged.append(line);
                continue;
            }
            if (vq::eq(reads->before, *reads->after)) continue;
            std::optional<py::object> line = judged(setting, key, reads->before, *reads->after);
            if (line && !vq::contains(lines, *line)) lines.append(*line);
        }
    }

    // The setting as a sentence's subject: "The column selection of ..." or
    // "The setting categorical_features of ...".
    static py::object subject(const py::object& setting) {
        if (vq::truth(setting.attr("startswith")("the "))) {
            return report::concat({py::str("The "), setting[py::slice(4, py::len(setting), 1)]});
        }
        return report::concat({py::str("The setting "), setting});
    }

    // A pipeline's steps in order, each handed the output of the step in
    // front, named by it: after the removal as worked out from the columns
    // kept, or else as the steps in front give them when fitted anew on the
    // training table left.
    void steps(py::handle pipeline, const std::optional<Columns>& reads) {
        py::object all = own(pipeline, "steps");
        if (!all || !(PyList_Check(all.ptr()) || PyTuple_Check(all.ptr()))) return;
        const py::ssize_t count = py::len(all);
        const bool on_the_table = reads && reads->table;
        std::optional<Columns> handed = reads;
        for (py::ssize_t i = 0; i < count; ++i) {
            py::object step = all[py::int_(i)][py::int_(1)];
            if (no_step(step)) continue;
            if (handed && on_the_table) {
                handed->pipeline = py::reinterpret_borrow<py::object>(pipeline);
                handed->front = i;
            }
            std::optional<Columns> step_reads = visit(step, handed);
            if (i == count - 1) break;
            if (!handed || !step_reads) {
                handed = std::nullopt;
                continue;
            }
            handed = output(step, *step_reads);
            // named, but not from the columns kept: the steps in front name
            // them once refitted, where a setting behind them needs it
            if (!handed->after && handed->unnamed.is_none() && on_the_table) {
                handed->names_from = i + 1;
                handed->trace = false;
            }
        }
    }

    // What `step` gives for the columns `reads`: the names of its output
    // before the removal and, where they can be worked out, after it; the
    // columns it reads, marked as passed on, when it names none.
    Columns output(py::handle step, const Columns& reads) {
        py::object names;
        bool named = vq::guarded([&] {
            py::object np = py::module_::import("numpy");
            names = step.attr("get_feature_names_out")(
                np.attr("asarray")(reads.before, py::arg("dtype") = vq::builtin("object")));
        });
        if (!named) {
            named = vq::guarded([&] { names = step.attr("get_feature_names_out")(); });
        }
        if (!named) {
            Columns passed = reads;
            passed.table = false;
            passed.unnamed = class_name(step);
            return passed;
        }
        Columns out;
        out.before = py::list(names);
        if (!reads.after) {
            out.why = reads.why;
            return out;
        }
        if (vq::eq(reads.before, *reads.after)) {
            out.after = out.before;
        } else if (is_instance(step, column_transformer_)) {
            out.after = transformed_after(step, reads, out.before, out.why);
        } else if (is_instance(step, pipeline_)) {
            Columns last = reads;
            py::object inner_steps = own(step, "steps");
            if (!inner_steps) inner_steps = py::list();
            for (py::handle entry : inner_steps) {
                py::object inner = entry[py::int_(1)];
                if (no_step(inner)) continue;
                last = output(inner, last);
                if (!last.unnamed.is_none()) break;
            }
            if (last.unnamed.is_none() && last.after && vq::eq(last.before, out.before)) {
                out.after = last.after;
            } else if (last.unnamed.is_none() && !last.after) {
                out.why = last.why;
            }
        } else if (vq::eq(out.before, reads.before)) {
            out.after = reads.after;  // one output column for each column read
        }
        if (!out.after && out.why.is_none()) {
            out.why = vq::format("what the {} in front of it gives after the removal cannot "
                                 "be worked out from the columns kept",
                                 class_name(step));
        }
        return out;
    }

    // The output of a fitted ColumnTransformer after the removal: each
    // transformer's, on its selection of the columns kept, in the order of
    // transformers_, named as the ColumnTransformer names them. None where a
    // transformer's cannot be worked out, or where the same reading of the
    // columns before does not give the names it gave.
    std::optional<py::list> transformed_after(py::handle transformer, const Columns& reads,
                                              const py::list& names_before, py::object& why) {
        std::optional<std::vector<Entry>> parts = entries(transformer, reads);
        if (!parts) return std::nullopt;
        bool verbose = true;
        if (!vq::guarded([&] {
                verbose = vq::truth(transformer.attr("verbose_feature_names_out"));
            })) {
            return std::nullopt;
        }
        py::list before;
        py::list after;
        auto add = [&](py::list& to, const py::object& name, py::handle outputs) {
            for (py::handle output_name : outputs) {
                to.append(verbose ? py::object(py::str("{}__{}").format(name, output_name))
                                  : py::reinterpret_borrow<py::object>(output_name));
            }
        };
        for (const Entry& part : *parts) {
            if (PyUnicode_Check(part.transformer.ptr()) &&
                vq::eq(part.transformer, py::str("drop"))) {
                continue;
            }
            bool passthrough = PyUnicode_Check(part.transformer.ptr());
            if (py::len(part.reads.before) > 0) {
                Columns gives = passthrough ? part.reads : output(part.transformer, part.reads);
                if (!gives.unnamed.is_none()) return std::nullopt;
                add(before, part.name, gives.before);
            }
            if (!part.reads.after) {
                why = part.reads.why;
                return std::nullopt;
            }
            if (py::len(*part.reads.after) > 0) {
                Columns gives = passthrough ? part.reads : output(part.transformer, part.reads);
                if (!gives.after) {
                    why = gives.why;
                    return std::nullopt;
                }
                add(after, part.name, *gives.after);
            }
        }
        if (!vq::eq(before, names_before)) return std::nullopt;
        return after;
    }

    // The entries of a fitted ColumnTransformer, each with the columns it
    // reads: its selection of `reads` as fitted, and as the refit will
    // select it from the columns kept (positions anew, names and the
    // columns a callable chose less those removed, the remainder what is
    // left of the columns kept). None when they cannot be read.
    std::optional<std::vector<Entry>> entries(py::handle transformer, const Columns& reads) {
        py::object fitted_entries = own(transformer, "transformers_");
        py::object indices = own(transformer, "_transformer_to_input_indices");
        py::object given = own(transformer, "transformers");
        if (!fitted_entries || !indices || !PyDict_Check(indices.ptr())) return std::nullopt;
        std::vector<Entry> parts;
        bool read = vq::guarded([&] {
            py::dict as_given;
            if (given) {
                for (py::handle entry : given) as_given[entry[py::int_(0)]] = entry[py::int_(2)];
            }
            py::list chosen_after;
            bool all_after = bool(reads.after);
            for (py::handle entry : fitted_entries) {
                Entry part{entry[py::int_(0)], entry[py::int_(1)], Columns()};
                for (py::handle i : indices[part.name]) {
                    part.reads.before.append(reads.before[i]);
                }
                const bool remainder = vq::eq(part.name, py::str("remainder"));
                if (!reads.after) {
                    part.reads.why = reads.why;
                } else if (!remainder) {
                    py::object selection =
                        as_given.contains(part.name) ? as_given[part.name] : entry[py::int_(2)];
                    if (by_position(selection)) {
                        std::optional<py::list> at = positions(selection, py::len(*reads.after));
                        if (at) part.reads.after = pick(*reads.after, *at);
                    } else {
                        part.reads.after = among(part.reads.before, *reads.after);
                    }
                    if (part.reads.after) {
                        for (py::handle name : *part.reads.after) chosen_after.append(name);
                    } else {
                        all_after = false;
                        part.reads.why = vq::format(
                            "the selection of the ColumnTransformer's transformer {!r} does "
                            "not fit the columns kept",
                            part.name);
                    }
                }
                parts.push_back(std::move(part));
            }
            for (Entry& part : parts) {
                if (!reads.after || !vq::eq(part.name, py::str("remainder"))) continue;
                if (all_after) {
                    py::list left;
                    for (py::handle name : *reads.after) {
                        if (!vq::contains(chosen_after, name)) left.append(name);
                    }
                    part.reads.after = left;
                } else {
                    part.reads.why = py::str(
                        "what the ColumnTransformer leaves to its remainder after the removal "
                        "cannot be told");
                }
            }
        });
        if (!read) return std::nullopt;
        return parts;
    }

    // The estimators a wrapper holds fitted: in its fitted attributes (named
    // with a trailing underscore), in the lists, tuples and dicts they hold,
    // and in the objects of the library's own that hold them there (a
    // calibrated classifier's fitted model), one level deep.
    void fitted_inside(py::handle wrapper, std::vector<py::object>& found) {
        py::object dict = model_state::instance_dict(wrapper);
        if (dict.is_none()) return;
        for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
            if (!PyUnicode_Check(item.first.ptr())) continue;
            std::string name = item.first.cast<std::string>();
            if (name.empty() || name.back() != '_' || name.front() == '_') continue;
            collect(item.second, found, true);
        }
    }

    void collect(py::handle value, std::vector<py::object>& found, bool look_inside) {
        PyObject* p = value.ptr();
        if (PyUnicode_Check(p) || PyBytes_Check(p) || PyType_Check(p) || PyModule_Check(p)) {
            return;
        }
        if (PyList_Check(p) || PyTuple_Check(p)) {
            for (py::handle item : py::list(py::reinterpret_borrow<py::object>(value))) {
                collect(item, found, look_inside);
            }
            return;
        }
        if (PyDict_Check(p)) {
            py::list values = py::reinterpret_borrow<py::dict>(value).attr("values")();
            for (py::handle item : values) collect(item, found, look_inside);
            return;
        }
        if (is_estimator(value)) {
            found.push_back(py::reinterpret_borrow<py::object>(value));
            return;
        }
        if (!look_inside) return;
        py::object module = py::getattr(py::type::handle_of(value), "__module__", py::none());
        if (!PyUnicode_Check(module.ptr()) ||
            module.cast<std::string>().rfind("sklearn.", 0) != 0) {
            return;
        }
        py::object dict = model_state::instance_dict(value);
        if (dict.is_none()) return;
        for (auto item : py::reinterpret_borrow<py::dict>(dict)) collect(item.second, found, false);
    }

    // Fitted as the library tells: an attribute of its own named with a
    // trailing underscore; a pipeline when its last step is.
    bool is_fitted(py::handle estimator) {
        if (is_instance(estimator, pipeline_)) {
            py::object all = own(estimator, "steps");
            if (!all || py::len(all) == 0) return false;
            py::object last = all[py::int_(py::len(all) - 1)][py::int_(1)];
            return !no_step(last) && is_fitted(last);
        }
        py::object dict = model_state::instance_dict(estimator);
        if (dict.is_none()) return false;
        for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
            if (!PyUnicode_Check(item.first.ptr())) continue;
            std::string name = item.first.cast<std::string>();
            if (!name.empty() && name.back() == '_' && name.rfind("__", 0) != 0) return true;
        }
        return false;
    }

    // the steps in front of a pipeline's last, fitted on the training
    // table left, or why they could not be
    struct Front {
        py::object fitted;
        py::object cause = py::none();
    };

    py::list fitted_;
    py::list after_;
    py::set gone_;
    py::object kept_;
    py::object target_;
    py::object before_;
    py::object column_transformer_;
    py::object pipeline_;
    std::unordered_map<PyObject*, Front> fronts_;
    std::unordered_set<PyObject*> seen_;
    // what `seen_` points to is held while the walk lasts
    std::vector<py::object> held_;
};

}  // namespace

py::list refuse_shifted(py::handle model, py::handle fitted, py::handle removed,
                        py::handle removed_before, py::handle kept, py::handle target,
                        py::handle before) {
    py::set gone = vq::builtin("set")(removed);
    for (py::handle label : removed_before) gone.add(label);
    py::list fitted_columns = vq::builtin("list")(fitted);
    // what the refit reads: the model's columns left, then the others the
    // training table left holds
    py::list after = unless_in(fitted_columns, gone);
    py::list unseen;
    if (kept && py::isinstance(kept, py::module_::import("pandas").attr("DataFrame"))) {
        after = py::list(kept.attr("columns").attr("tolist")());
        for (py::handle label : after) {
            if (!vq::contains(fitted_columns, label)) unseen.append(label);
        }
    }
    if (py::len(gone) == 0 && py::len(unseen) == 0) return py::list();
    Walk walk(fitted_columns, after, gone, kept, target, before);
    Columns table;
    table.before = fitted_columns;
    table.after = after;
    table.table = true;
    walk.visit(model, table);
    walk.the_others(model);
    py::list lines = walk.lines;
    if (py::len(lines) == 0) return walk.unjudged;
    py::object what = report::concat(
        {py::str("The enactment would remove "),
         py::len(removed) > 0 ? the_columns(removed) : py::object(py::str("no column"))});
    if (py::len(removed_before) > 0) {
        what = report::concat({what, py::str(" and refit the model without "),
                               the_columns(removed_before), py::str(" removed before it")});
    }
    py::object unseen_text = py::str("");
    if (py::len(unseen) > 0) {
        unseen_text = report::concat(
            {py::str(" The columns the model was not fitted on ("), listed(unseen),
             py::str(") would be read by the refit after those it was fitted on: leave them "
                     "out of X_train and X_test to refit it on its own columns.")});
    }
    vq::raise(PyExc_ValueError, report::concat(
        {what,
         py::str(", which would change the columns that settings of the model name by "
                 "position: "),
         py::str("; ").attr("join")(lines),
         py::str(". The model was not refitted: select these columns by name where the "
                 "estimator takes names (a ColumnTransformer does), or remove the columns "
                 "yourself and give the positions of the columns kept before enacting."),
         unseen_text}));
}

}  // namespace column_positions
