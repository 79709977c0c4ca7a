// Self-checks of the validation charts: one unittest check per chart function
// of varquel.validations.graphs.
//
// Most checks pass when the chart call leaves pyplot with a newer current
// figure than before it (the chart opened its own figure); the category rule
// and the calibration curve are also compared with expected values. No check
// closes a figure: callers of the module decide what to do with them.
//
// The charts and libraries are looked up in this module's namespace when a
// check runs, so a chart that could not be imported fails its check with
// NameError, and a rebound name is honoured.
#include <testcase.hpp>

#include <initializer_list>
#include <utility>

namespace py = pybind11;
namespace tc = vq::testcase;
using tc::concat;
using tc::float_list;
using tc::int_list;
using tc::repeat;

namespace {

vq::Namespace ns;

// ------------------------------------------------------------- fixtures

// Class-1 probabilities of the 25 rows of the logistic sample; the class-0
// values are written out too, as the complements in decimal (not 1 - p in
// binary, which differs in the last digits for most rows).
struct ProbabilityRow {
    double class0, class1;
};

constexpr ProbabilityRow PROBABILITIES[25] = {
    {0.13692276, 0.86307724}, {0.51364021, 0.48635979}, {0.69246034, 0.30753966},
    {0.67218817, 0.32781183}, {0.09380903, 0.90619097}, {0.92586362, 0.07413638},
    {0.09322932, 0.90677068}, {0.69219602, 0.30780398}, {0.44437755, 0.55562245},
    {0.55616987, 0.44383013}, {0.0860701, 0.9139299},   {0.93713773, 0.06286227},
    {0.34521496, 0.65478504}, {0.11285171, 0.88714829}, {0.05802095, 0.94197905},
    {0.66116059, 0.33883941}, {0.59060145, 0.40939855}, {0.73156936, 0.26843064},
    {0.07114585, 0.92885415}, {0.1895461, 0.8104539},   {0.75670236, 0.24329764},
    {0.09769134, 0.90230866}, {0.01890116, 0.98109884}, {0.19211684, 0.80788316},
    {0.08331518, 0.91668482},
};

// y_prob: the class-1 probabilities as a vector
py::object class1_probabilities() {
    py::list values;
    for (const ProbabilityRow& row : PROBABILITIES) values.append(py::float_(row.class1));
    return ns("np").attr("array")(values);
}

// y_two_class: one [class 0, class 1] row per sample
py::object two_class_probabilities() {
    py::list rows;
    for (const ProbabilityRow& row : PROBABILITIES) {
        py::list pair;
        pair.append(py::float_(row.class0));
        pair.append(py::float_(row.class1));
        rows.append(pair);
    }
    return ns("np").attr("array")(rows);
}

// ---------------------------------------------------- the figure count

// plt.gcf().number: reading it opens a first figure when none is open.
py::object current_figure_number() { return ns("plt").attr("gcf")().attr("number"); }

// assert before <op> after
void assert_figures(const py::object& before, int op, const py::object& after) {
    tc::bare_assert([&] { return vq::truth(vq::compare(before, after, op)); });
}

// One bracket of the figure count around `chart`; `op` is Py_LT for a chart
// that must open a figure, Py_LE for one that draws on the current figure.
template <class Chart>
void figure_bracket(int op, Chart&& chart) {
    py::object num_figures_before = current_figure_number();
    chart();
    py::object num_figures_after = current_figure_number();
    assert_figures(num_figures_before, op, num_figures_after);
}

// ---------------------------------------------------------------- checks

void test_auc(py::object) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::object y_prob = class1_probabilities();
    figure_bracket(Py_LT, [&] { ns("auc")(y_prob, f.y); });
}

void test_calibration_curve_plot(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::object y_prob = class1_probabilities();
    py::object num_figures_before = current_figure_number();
    // line, = calibration_curve_plot(y, y_prob, n_bins=5)
    py::object line =
        vq::unpack(ns("calibration_curve_plot")(f.y, y_prob, py::arg("n_bins") = 5), 1)[0];
    py::object num_figures_after = current_figure_number();
    assert_figures(num_figures_before, Py_LT, num_figures_after);

    // y, x = calibration_curve(y, y_prob, n_bins=5)
    py::list curve = vq::unpack(ns("calibration_curve")(f.y, y_prob, py::arg("n_bins") = 5), 2);
    py::object y = curve[0];
    py::object x = curve[1];
    tc::check(self, "assertEqual", x.attr("tolist")(), line.attr("get_xdata")().attr("tolist")());
    tc::check(self, "assertEqual", y.attr("tolist")(), line.attr("get_ydata")().attr("tolist")());
}

void test_roc(py::object) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::object y_two_class = two_class_probabilities();
    figure_bracket(Py_LT, [&] { ns("roc")(y_two_class, f.y); });
}

void test_ks_chart(py::object) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::object y_two_class = two_class_probabilities();
    figure_bracket(Py_LT, [&] { ns("ks_chart")(y_two_class, f.y); });
}

void test_elbow(py::object) {
    // features, _ = make_blobs(...)
    py::list blobs = tc::blobs(ns);
    py::object features = blobs[0];

    // elbow draws on the current figure: the count may stay the same
    figure_bracket(Py_LE, [&] { ns("elbow")(features, py::arg("train") = true); });
    figure_bracket(Py_LE, [&] {
        ns("elbow")(py::arg("kvalues") = int_list({2, 3, 4, 5, 6, 7}),
                    py::arg("distortions") = tc::falling_values(), py::arg("train") = false);
    });
}

void test_categories(py::object self) {
    py::list linear = tc::falling_values();
    py::list cat = int_list({0, 1, 1, 0, 1, 1});
    py::object values = ns("categories")(linear, cat);
    py::dict expected;
    expected["x"] = py::str("continuous");
    expected["y"] = py::str("categorical");
    tc::check(self, "assertEqual", values, expected);
}

void test_data_relation(py::object) {
    py::object np = ns("np");
    py::object pd = ns("pd");

    py::object data = ns("load_boston")();
    py::list Xy = vq::unpack(ns("load_boston")(py::arg("return_X_y") = true), 2);
    py::object X = Xy[0];
    py::object y = Xy[1];
    figure_bracket(Py_LT, [&] {
        py::object frame = pd.attr("DataFrame")(X, py::arg("columns") = data.attr("feature_names"));
        ns("data_relation")(frame, y);
    });

    data = ns("load_breast_cancer")();
    Xy = vq::unpack(ns("load_breast_cancer")(py::arg("return_X_y") = true), 2);
    X = Xy[0];
    y = Xy[1];
    figure_bracket(Py_LT, [&] {
        // the target again as a last column, "Target copy"
        py::object values =
            np.attr("append")(X, y.attr("reshape")(-1, 1), py::arg("axis") = 1);
        py::object columns = np.attr("append")(data.attr("feature_names"), "Target copy");
        ns("data_relation")(pd.attr("DataFrame")(values, py::arg("columns") = columns), y);
    });
}

void test_residual_plot(py::object) {
    py::object np = ns("np");
    py::object y_test = np.attr("array")(float_list({
        23.6, 32.4, 13.6, 22.8, 16.1, 20.0, 17.8, 14.0, 19.6, 16.8,
        21.5, 18.9, 7.0,  21.2, 18.5, 29.8, 18.8, 10.2, 50.0, 14.1,
    }));
    py::object y_pred = np.attr("array")(float_list({
        28.53469469, 36.6187006,  15.63751079, 25.5014496,  18.7096734,
        23.16471591, 17.31011035, 14.07736367, 23.01064388, 20.54223482,
        24.91632351, 18.41098052, -6.52079687, 21.83372604, 19.14903064,
        26.0587322,  20.30232625, 5.74943567,  40.33137811, 17.45791446,
    }));
    figure_bracket(Py_LT, [&] { ns("residual_plot")(y_pred, y_test); });
}

void test_confusion_matrix(py::object) {
    py::list actual = concat({repeat(1, 10), repeat(0, 10)});
    py::list predicted = concat({repeat(1, 9), int_list({0, 1, 1}), repeat(0, 8)});
    figure_bracket(Py_LT, [&] { ns("confusion_matrix")(predicted, actual); });
}

// `from package import a, b, ...` for the chart names of one statement
void import_charts(std::initializer_list<const char*> names) {
    vq::from_import(ns, "varquel.validations.graphs", names);
}

}  // namespace

VQ_MODULE(selfcheck_charts, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    // Without the chart package (or a library it needs) the module still
    // loads and says so; each check then fails on the missing chart name.
    // Any other import error is raised once the libraries are imported.
    tc::guarded_imports(
        [] {
            try {
                import_charts({"calibration_curve_plot", "roc", "auc", "ks_chart", "elbow"});
                import_charts({"residual_plot", "data_relation", "confusion_matrix", "categories"});
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ModuleNotFoundError)) throw;
                vq::print("Module not imported");
            }
        },
        [] {
            vq::from_import(ns, "unittest", {"TestCase", "main"});
            vq::import_module(ns, "numpy", "np");
            vq::import_module(ns, "pandas", "pd");
            vq::from_import(ns, "sklearn.calibration", {"calibration_curve"});
            vq::from_import(ns, "sklearn.datasets",
                            {"make_blobs", "load_boston", "load_breast_cancer"});
            vq::from_import(ns, "scipy.stats", {"binom"});
            vq::import_module(ns, "matplotlib.pyplot", "plt");
        });

    py::object cls = tc::make_case_class(
        ns, "SelfcheckCharts",
        py::str("Test cases for stats class goes within this class as individual functions"));
    tc::add_method(cls, "test_auc", test_auc);
    tc::add_method(cls, "test_calibration_curve_plot", test_calibration_curve_plot);
    tc::add_method(cls, "test_roc", test_roc);
    tc::add_method(cls, "test_ks_chart", test_ks_chart);
    tc::add_method(cls, "test_elbow", test_elbow);
    tc::add_method(cls, "test_categories", test_categories);
    tc::add_method(cls, "test_data_relation", test_data_relation);
    tc::add_method(cls, "test_residual_plot", test_residual_plot);
    tc::add_method(cls, "test_confusion_matrix", test_confusion_matrix);
    ns.set("SelfcheckCharts", cls);

    // The script entry `if __name__ == "__main__": main()` cannot fire here:
    // an extension module never runs as __main__. The package launcher
    // varquel.validation_tests.run runs this module under the unit-test runner.
}
