// Validation charts.
//
// Every chart draws through pyplot's state machine and leaves its drawing on
// the current figure: saving, showing and closing belong to the caller. The
// libraries are reached through the names bound in this module's namespace,
// read at call time, so that rebinding or patching them takes effect.
#include <plain_values.hpp>
#include <vq.hpp>

#include <string>
#include <utility>

namespace py = pybind11;

namespace {

vq::Namespace ns;

// c // 4, c % 4 and the like with Python's own rules for the operands.
py::object number_op(PyObject* (*op)(PyObject*, PyObject*), py::handle a, py::handle b) {
    PyObject* r = op(a.ptr(), b.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object plot_labels_elbow(py::object plt) {
    plt.attr("xlabel")("Values of K");
    plt.attr("ylabel")("Distortion");
    return plt.attr("title")("The Elbow Method using Distortion");
}

// ---------------------------------------------------- probability charts

py::object calibration_curve_plot(py::object actual, py::object predicted_probability,
                                  py::object x_label, py::object y_label, py::object fig_width,
                                  py::object fig_height, py::object n_bins) {
    py::object plt = ns("plt");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(fig_width, fig_height));
    plt.attr("xlabel")(x_label);
    plt.attr("ylabel")(y_label);
    py::list curve =
        vq::unpack(ns("calibration_curve")(actual, predicted_probability, py::arg("n_bins") = n_bins), 2);
    py::object prob_true = curve[0];
    py::object prob_pred = curve[1];
    plt.attr("title")("Reliability Diagrams.");
    py::list diagonal;
    diagonal.append(0);
    diagonal.append(1);
    plt.attr("plot")(diagonal, diagonal.attr("copy")(), "--");
    return plt.attr("plot")(prob_pred, prob_true, "s-");
}

// The chart library's ROC chart is itself deprecated and calls two functions
// that its dependencies deprecated since; their warnings say nothing a caller
// can act on, so exactly these three are silenced, and only for this call.
void ignore_roc_deprecations(py::handle warnings) {
    py::object ignore = warnings.attr("filterwarnings");
    py::object builtins = py::module_::import("builtins");
    ignore("ignore", py::arg("message") = "Function plot_roc_curve is deprecated",
           py::arg("category") = builtins.attr("FutureWarning"));
    ignore("ignore", py::arg("message") = "scipy\\.interp is deprecated",
           py::arg("category") = builtins.attr("DeprecationWarning"));
    ignore("ignore", py::arg("message") = "The get_cmap function was deprecated",
           py::arg("category") =
               py::module_::import("matplotlib").attr("MatplotlibDeprecationWarning"));
}

py::object roc(py::object two_class_probability, py::object actual) {
    py::object warnings = py::module_::import("warnings");
    vq::with(warnings.attr("catch_warnings")(), [&] {
        ignore_roc_deprecations(warnings);
        ns("skplt").attr("metrics").attr("plot_roc_curve")(actual, two_class_probability);
    });
    return ns("plt");
}

py::object auc(py::object predicted_probability, py::object actual) {
    py::object plt = ns("plt");
    py::object fig = plt.attr("figure")();
    py::list rect;
    for (int v : {0, 0, 1, 1}) rect.append(v);
    fig.attr("add_axes")(rect);
    py::object metrics = ns("metrics");
    py::list curve = vq::unpack(metrics.attr("roc_curve")(actual, predicted_probability), 3);
    py::object fpr = curve[0];
    py::object tpr = curve[1];
    py::object score = ns("metrics").attr("roc_auc_score")(actual, predicted_probability);
    py::object label = py::str("auc=") + vq::str(score);
    plt.attr("plot")(fpr, tpr, py::arg("label") = label);
    plt.attr("legend")(py::arg("loc") = 4);
    return plt;
}

// The K-S curve walks the sorted probabilities of each class and steps past
// runs of equal values; a NaN equals nothing, not even itself, so the walk
// would never end. Probabilities that are not finite are refused before
// anything is drawn. What cannot be read as numbers is left to the library,
// which raises its own error.
void require_finite_probabilities(py::handle two_class_probability) {
    py::object np = ns("np");
    py::object values;
    if (!vq::guarded([&] { values = np.attr("asarray")(two_class_probability); })) return;
    // complex values keep both parts: a NaN in either stops the walk
    if (std::string(py::str(values.attr("dtype").attr("kind"))) != "c" &&
        !vq::guarded([&] { values = np.attr("asarray")(values, "float64"); })) {
        return;
    }
    py::object finite = np.attr("isfinite")(values);
    if (vq::truth(finite.attr("all")())) return;
    py::object bad = np.attr("count_nonzero")(np.attr("logical_not")(finite));
    throw py::value_error(vq::format(
        "ks_chart: the class probabilities must be finite numbers; NaN or infinite values "
        "found: {}",
        bad));
}

// A NaN in the target would be drawn as a class of its own. What cannot be
// read as an array is left to the library.
void require_known_target(py::handle actual) {
    py::object missing;
    if (!vq::guarded([&] {
            missing = py::module_::import("pandas").attr("isna")(ns("np").attr("asarray")(actual));
        })) {
        return;
    }
    py::object count = ns("np").attr("count_nonzero")(missing);
    if (vq::eq(count, py::int_(0))) return;
    throw py::value_error(vq::format(
        "ks_chart: the target must hold class labels only; NaN or missing values found: {}",
        count));
}

py::object ks_chart(py::object two_class_probability, py::object actual) {
    require_finite_probabilities(two_class_probability);
    require_known_target(actual);
    return ns("skplt").attr("metrics").attr("plot_ks_statistic")(actual, two_class_probability);
}

// ------------------------------------------------------------ elbow chart

py::object elbow(py::object data, py::object train, py::object kvalues, py::object distortions) {
    if (vq::eq(train, py::bool_(true))) {
        py::object np = ns("np");
        py::object K = vq::builtin("range")(1, 10);
        py::list distortion_list;
        for (py::handle k : K) {
            py::object model = ns("KMeans")(py::arg("n_clusters") = k);
            model.attr("fit")(data);
            py::object dist =
                ns("cdist")(data, model.attr("cluster_centers_"), "euclidean");
            auto nearest = vq::as_double_array(np.attr("min")(dist, py::arg("axis") = 1));
            // a running sum in row order (numpy's pairwise sum rounds differently)
            double total = 0.0;
            const double* p = nearest.data();
            for (py::ssize_t r = 0; r < nearest.size(); ++r) total += p[r];
            py::object rows = data.attr("shape")[py::int_(0)];
            distortion_list.append(np.attr("float64")(total) / rows);
        }
        py::object plt = ns("plt");
        plot_labels_elbow(plt);
        return plt.attr("plot")(K, distortion_list, "bx-");
    }
    if (vq::eq(train, py::bool_(false))) {
        py::object plt = ns("plt");
        plt.attr("plot")(kvalues, distortions, "bx-");
        plot_labels_elbow(plt);
        return plt;
    }
    return py::none();
}

// ------------------------------------------- residual and relation charts

// One argument of the residual chart: a list as the array numpy makes of
// it, and what is held as n x 1 (an array, a matrix, a one-column frame) as
// its column. `shape` is that of the argument as given (of its array, for a
// list), for the refusal to name.
struct Operand {
    py::object values;
    py::object shape;  // null when it has none (None, a number)
};

// The shape of `values` as a tuple, or null for a value without one.
py::object shape_of(py::handle values) {
    py::object shape;
    if (!py::hasattr(values, "shape")) return shape;
    vq::guarded([&] { shape = py::tuple(values.attr("shape")); });
    return shape;
}

Operand operand(py::object given) {
    if (PyList_Check(given.ptr()) || PyTuple_Check(given.ptr())) {
        given = ns("np").attr("asarray")(given);
    }
    return {plain::one_column(given), shape_of(given)};
}

// The residuals pair the two arguments row for row. Against a column, an
// n x 1 array or a frame broadcasts to n x n (gigabytes on an ordinary test
// set) before the chart fails, so what does not pair is refused first:
// rows of two or more columns, and lengths that differ.
void require_pairs(const Operand& predicted, const Operand& actual) {
    const std::pair<const char*, const Operand*> arguments[] = {{"predicted", &predicted},
                                                                {"actual", &actual}};
    py::ssize_t rows[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const auto& [name, given] = arguments[i];
        py::object read = shape_of(given->values);
        if (!read) continue;
        const py::ssize_t dims = py::len(read);
        if (dims >= 2) {
            throw py::value_error(vq::format(
                "residual_plot: {} has shape {}: it must hold one value for each row (a "
                "Series, a one-dimensional array or list, or an array or data frame of one "
                "column), for the residuals to pair it with the other argument row for row.",
                name, given->shape).cast<std::string>());
        }
        if (dims == 1) rows[i] = py::tuple(read)[0].cast<py::ssize_t>();
    }
    if (rows[0] < 0 || rows[1] < 0 || rows[0] == rows[1]) return;
    throw py::value_error(vq::format(
        "residual_plot: predicted has shape {} and actual has shape {}: they do not pair row "
        "for row; pass one prediction for each row of the ground truth.",
        predicted.shape, actual.shape).cast<std::string>());
}

py::object residual_plot(py::object predicted_given, py::object actual_given) {
    const Operand p = operand(predicted_given);
    const Operand a = operand(actual_given);
    require_pairs(p, a);
    py::object predicted = p.values;
    py::object actual = a.values;
    py::object plt = ns("plt");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(10, 3));
    plt.attr("subplot")(1, 2, 1);
    py::object residual = actual - predicted;
    plt.attr("scatter")(predicted, residual);
    plt.attr("xlabel")("Prediction");
    plt.attr("ylabel")("Residual");
    plt.attr("subplot")(1, 2, 2);
    plt.attr("title")("Distribution of Residual");
    plt.attr("hist")(residual);
    return plt;
}

const char* kind_of(py::handle values) {
    return py::len(ns("np").attr("unique")(values)) <= 4 ? "categorical" : "continuous";
}

py::object categories(py::object feature, py::object target) {
    py::dict category;
    category["x"] = kind_of(feature);
    category["y"] = kind_of(target);
    return category;
}

py::object data_relation(py::object df, py::object y_test) {
    bool empty = false;
    try {
        empty = vq::eq(y_test.attr("shape")[py::int_(0)], py::int_(0));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        vq::raise_from(e, PyExc_TypeError, "None value is given for actual");
    }
    if (empty) vq::print("The actual y_test don't have any entries.");

    py::object c = df.attr("shape")[py::int_(1)];
    py::int_ four(4);
    py::object cnt = number_op(PyNumber_FloorDivide, c, four);
    if (!vq::eq(number_op(PyNumber_Remainder, c, four), py::int_(0))) cnt = cnt + py::int_(1);

    py::object plt = ns("plt");
    py::list grid = vq::unpack(plt.attr("subplots")(cnt, 4, py::arg("figsize") = py::make_tuple(c, cnt * four),
                                                py::arg("sharey") = true),
                           2);
    py::object fig = grid[0];
    // A single row comes back as a flat array of four panels; laid out as
    // rows of four, one row is addressed like several.
    py::object axes = ns("np").attr("asarray")(grid[1]).attr("reshape")(cnt, 4);
    fig.attr("suptitle")("Relation between target and features");

    py::object sns = ns("sns");
    long i = 0, j = 0;
    for (py::handle column : df.attr("columns")) {
        if (j % 4 == 0 && j != 0) {
            ++i;
            j = 0;
        }
        py::object ax = axes[py::int_(i)][py::int_(j)];
        py::object values = df[column];
        py::object category = ns("categories")(values, y_test);
        py::object x_kind = category[py::str("x")];
        py::object y_kind = category[py::str("y")];
        py::str categorical("categorical"), continuous("continuous");
        if (vq::eq(x_kind, continuous) && vq::eq(y_kind, continuous)) {
            sns.attr("regplot")(py::arg("ax") = ax, py::arg("x") = values, py::arg("y") = y_test);
        } else if (vq::eq(x_kind, categorical) && vq::eq(y_kind, continuous)) {
            sns.attr("pointplot")(py::arg("ax") = ax, py::arg("x") = values, py::arg("y") = y_test,
                                  py::arg("hue") = values);
        } else if (vq::eq(x_kind, continuous) && vq::eq(y_kind, categorical)) {
            sns.attr("kdeplot")(py::arg("ax") = ax, py::arg("x") = values, py::arg("y") = y_test);
        } else if (vq::eq(x_kind, categorical) && vq::eq(y_kind, categorical)) {
            sns.attr("barplot")(py::arg("ax") = ax, py::arg("x") = values, py::arg("y") = y_test,
                                py::arg("hue") = y_test);
        }
        ax.attr("set_xlabel")(column);
        ax.attr("set_ylabel")("Target");
        ++j;
    }
    return plt;
}

// ------------------------------------------------------- confusion matrix

py::object confusion_matrix(py::object predicted, py::object actual) {
    py::object cm_matrix = ns("metrics").attr("confusion_matrix")(actual, predicted);
    py::object two = vq::builtin("range")(2);
    py::object df_cm = ns("pd").attr("DataFrame")(cm_matrix, two, vq::builtin("range")(2));

    py::object plt = ns("plt");
    py::object sns = ns("sns");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(10, 4));
    sns.attr("set")(py::arg("font_scale") = 1.4);
    plt.attr("subplot")(1, 2, 1);
    py::dict annot_kws;
    annot_kws["size"] = 16;
    sns.attr("heatmap")(df_cm, py::arg("annot") = true, py::arg("annot_kws") = annot_kws,
                        py::arg("fmt") = "g");
    plt.attr("subplot")(1, 2, 2);

    static const char* const group_names[] = {"True Neg", "False Pos", "False Neg", "True Pos"};
    // shares of all rows, cells in row-major order
    auto counts = vq::as_double_array(df_cm.attr("values").attr("flatten")());
    const double* v = counts.data();
    double total = 0.0;
    for (py::ssize_t k = 0; k < counts.size(); ++k) total += v[k];
    py::list labels;
    for (py::ssize_t k = 0; k < counts.size() && k < 4; ++k) {
        py::str percentage = vq::format("{0:.2%}", py::float_(v[k] / total));
        labels.append(py::str(group_names[k]) + py::str("\n") + percentage);
    }
    py::object annot = ns("np").attr("asarray")(labels).attr("reshape")(2, 2);
    py::dict annot_kws_right;
    annot_kws_right["size"] = 16;
    sns.attr("heatmap")(df_cm, py::arg("annot") = annot, py::arg("fmt") = "",
                        py::arg("annot_kws") = annot_kws_right);
    return plt;
}

// ------------------------------------------------------------ docstrings

const char* DOC_CALIBRATION =
    "\n    Reliability diagram: the fraction of positives in each probability bin against\n"
    "    the mean predicted probability of that bin, beside the diagonal of perfect calibration\n\n"
    "    :param actual: Ground truth for the prediction, classes 0 and 1\n"
    "    :param predicted_probability: Predicted probability of class 1 for each row\n"
    "    :param x_label: Label of the x axis\n"
    "    :param y_label: Label of the y axis\n"
    "    :param fig_width: Width of the figure in inches\n"
    "    :param fig_height: Height of the figure in inches\n"
    "    :param n_bins: Number of bins of the probability range\n"
    "    :return: list holding the line of the calibration curve\n    ";
const char* DOC_ROC =
    "\n    ROC curves of both classes: true positive rate against false positive rate\n\n"
    "    :param two_class_probability: Probability of the two classes, one column per class\n"
    "    :param actual: Ground truth for the prediction\n"
    "    :return: matplotlib.pyplot\n    ";
const char* DOC_AUC =
    "\n    ROC curve of the positive class with the area under it in the legend\n\n"
    "    :param predicted_probability: Predicted probability of class 1 for each row\n"
    "    :param actual: Ground truth for the prediction\n"
    "    :return: matplotlib.pyplot\n    ";
const char* DOC_KS =
    "\n    K-S chart: the cumulative distributions of the two classes over the predicted\n"
    "    probability and the largest gap between them\n\n"
    "    :param two_class_probability: Probability of the two classes, one column per class\n"
    "    :param actual: Ground truth for the prediction\n"
    "    :return: axes of the chart\n    ";
const char* DOC_ELBOW =
    "\n    Elbow curve: the distortion (mean distance of the rows to their nearest centre)\n"
    "    for each number of clusters, drawn on the current figure\n\n"
    "    :param data: Data to cluster, used when train is True\n"
    "    :param train: True to fit k-means for 1 to 9 clusters, False to draw given values\n"
    "    :param kvalues: Numbers of clusters, used when train is False\n"
    "    :param distortions: Distortion for each number of clusters, used when train is False\n"
    "    :return: list holding the curve when trained, matplotlib.pyplot when drawn from values\n    ";
const char* DOC_RESIDUAL =
    "\n    Residuals (actual minus prediction) against the predictions, beside a histogram\n"
    "    of the residuals\n\n"
    "    :param predicted: Prediction of the model\n"
    "    :param actual: Ground truth for the prediction\n"
    "    :return: matplotlib.pyplot\n    ";
const char* DOC_CATEGORIES =
    "\n    Kind of a feature and of the target: categorical with at most 4 distinct values,\n"
    "    continuous otherwise\n\n"
    "    :param feature: Values of one feature\n"
    "    :param target: Target values\n"
    "    :return: dict with the kind of the feature under 'x' and of the target under 'y'\n    ";
const char* DOC_RELATION =
    "\n    One panel per feature against the target, four panels to a row; the kind of each\n"
    "    panel follows the categorical or continuous nature of the feature and the target\n\n"
    "    :param df: DataFrame of the features\n"
    "    :param y_test: Target values, one per row of df\n"
    "    :return: matplotlib.pyplot\n    ";
const char* DOC_CONFUSION =
    "\n    Confusion matrix: a summary of the correct and incorrect predictions, counted\n"
    "    and broken down by class\n\n"
    "    :param predicted: Series of the predictions of the model\n"
    "    :param actual: Series of the ground truth\n"
    "    :return: matplotlib.pyplot\n    ";

}  // namespace

VQ_MODULE(graphs, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "matplotlib.pyplot", "plt");
    vq::import_module(ns, "numpy", "np");
    vq::import_module(ns, "pandas", "pd");
    vq::import_module(ns, "scikitplot", "skplt");
    vq::import_module(ns, "seaborn", "sns");
    vq::from_import(ns, "scipy.spatial.distance", {"cdist"});
    vq::from_import(ns, "sklearn", {"metrics"});
    vq::from_import(ns, "sklearn.calibration", {"calibration_curve"});
    vq::from_import(ns, "sklearn.cluster", {"KMeans"});

    using py::arg;
    vq::def(m, "calibration_curve_plot", &calibration_curve_plot, arg("actual"),
            arg("predicted_probability"),
            arg("x_label") = "The mean predicted probability in each bin.",
            arg("y_label") = "The proportion of samples whose class is the positive class",
            arg("fig_width") = 6, arg("fig_height") = 7, arg("n_bins") = 5, DOC_CALIBRATION);
    vq::def(m, "roc", &roc, arg("two_class_probability"), arg("actual"), DOC_ROC);
    vq::def(m, "auc", &auc, arg("predicted_probability"), arg("actual"), DOC_AUC);
    vq::def(m, "ks_chart", &ks_chart, arg("two_class_probability"), arg("actual"), DOC_KS);
    vq::def(m, "elbow", &elbow, arg("data") = py::none(), arg("train") = true,
            arg("kvalues") = py::none(), arg("distortions") = py::none(), DOC_ELBOW);
    vq::def(m, "residual_plot", &residual_plot, arg("predicted"), arg("actual"), DOC_RESIDUAL);
    vq::def(m, "categories", &categories, arg("feature"), arg("target"), DOC_CATEGORIES);
    vq::def(m, "data_relation", &data_relation, arg("df"), arg("y_test"), DOC_RELATION);
    vq::def(m, "confusion_matrix", &confusion_matrix, arg("predicted"), arg("actual"), DOC_CONFUSION);
}
