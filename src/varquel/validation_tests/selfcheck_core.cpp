// Self-checks of the routine object: unittest checks of BaseRoutine's getters.
//
// Four check classes, one per kind of model input (classification outputs,
// regression outputs, clustering outputs, a data-quality table). Each builds
// its routine in setUp; each check calls one getter, compares what comes
// back, then sets inputs to None one at a time and compares the
// missing-parameter line the getter printed last. Every check runs with
// builtins.print patched, so those lines land on the mock.
//
// Library names and BaseRoutine are read from this module's namespace when a
// fixture or check runs, as Python globals would be, so a rebound name is
// honoured. No check closes a figure.
#include <testcase.hpp>

#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace tc = vq::testcase;
using tc::float_list;
using tc::int_list;

namespace {

vq::Namespace ns;

// ---------------------------------------------------------- literal lists

// ------------------------------------------------------ the routine fixture

py::object routine(py::handle self) { return self.attr("validation_object"); }

// self.validation_object.<getter>()
py::object call_getter(py::handle self, const char* getter) {
    // The getter is looked up and called afresh on each call, so an assign or a new setUp made
    // between two calls is seen by the next one.
    return routine(self).attr(getter)();
}

// self.validation_object.<field> = value
void assign(py::handle self, const char* field, py::handle value) {
    // Only the routine now held by the check instance changes; the next setUp replaces that
    // object, so the change does not carry over.
    py::setattr(routine(self), field, value);
}

// BaseRoutine(**keywords), the keywords in the order given; BaseRoutine is
// read from the module when the fixture is built.
py::object base_routine(std::initializer_list<std::pair<const char*, py::object>> keywords) {
    // A later pair with the same keyword overwrites an earlier one in the dict; the dict keeps
    // insertion order, so the keywords reach BaseRoutine in the listed order.
    py::dict kwargs;
    for (const auto& k : keywords) kwargs[py::str(k.first)] = k.second;
    // The call goes through ns, so BaseRoutine must have been imported into the namespace by
    // VQ_MODULE before any setUp runs.
    return ns("BaseRoutine")(**kwargs);
}

// Drops the routine after each check, so the next check's setUp starts with no routine on the
// instance.
void tear_down(py::object self) { py::delattr(self, "validation_object"); }

// ------------------------------------------------------------ the idiom

void almost_equal(py::handle self, const py::object& got, double expected) {
    // The expected double becomes a Python float, and assertAlmostEqual then uses its default of
    // seven decimal places.
    tc::check(self, "assertAlmostEqual", got, py::float_(expected));
}

// One input to set to None, and the line the getter must print last.
// `with` names a second field set to None first, for an input that the
// getter only reads when that other one is absent.
struct Probe {
    // The routine attribute this probe sets to None.
    const char* field;
    const char* line;
    // Two-element initialisers leave this as nullptr, meaning no second field is cleared.
    const char* with = nullptr;
};

// Sets the field to None, calls the getter again (its result unused) and
// requires the line as the sole argument of the latest print call.
void probe(py::handle self, py::handle mock_print, const char* getter, const Probe& p) {
    // The `with` field is cleared before `field`; both stay None until the next setUp or assign.
    if (p.with != nullptr) assign(self, p.with, py::none());
    assign(self, p.field, py::none());
    call_getter(self, getter);
    // assert_called_with looks only at the most recent print call. Earlier lines the getter
    // printed do not matter, but the last one must be exactly this string, passed as the only
    // argument.
    mock_print.attr("assert_called_with")(py::str(p.line));
}

// The probes of the classification, regression and clustering checks: a
// fresh routine from self.setUp() before every probe but the first.
void probes_with_setup(py::handle self, py::handle mock_print, const char* getter,
                       const std::vector<Probe>& probes) {
    // The first probe uses the routine built by the setUp that unittest ran before the check; the
    // comparison step before it clears nothing.
    bool first = true;
    for (const Probe& p : probes) {
        // The previous probe left a field at None. Without a fresh routine, the second probe of
        // get_accuracy would find both actual and predicted missing, and the last printed line
        // could differ. tearDown is not run here; the old routine is simply replaced.
        if (!first) tc::call(self, "setUp");
        first = false;
        probe(self, mock_print, getter, p);
    }
}

// plt.gcf().number: reading it opens a first figure when none is open.
py::object current_figure_number() { return ns("plt").attr("gcf")().attr("number"); }

// num_figures_before = ...; <getter>(); num_figures_after = ...;
// assert num_figures_before <op> num_figures_after
void figure_bracket(py::handle self, const char* getter, int op) {
    // Figure numbers only grow. With Py_LT, before 3 and after 4 passes, while before 3 and after
    // 3 fails. Py_LE accepts both.
    py::object num_figures_before = current_figure_number();
    call_getter(self, getter);
    py::object num_figures_after = current_figure_number();
    // bare_assert raises when the comparison is false, so the check fails before any probe runs.
    tc::bare_assert(
        [&] { return vq::truth(vq::compare(num_figures_before, num_figures_after, op)); });
}

// A check that compares one number, then probes its inputs.
struct ScalarCheck {
    // The test_* name the method is registered under on the class.
    const char* method;
    const char* getter;
    // Compared with assertAlmostEqual against the getter's result on the untouched routine.
    double expected;
    // Run in order, each on a fresh routine except the first.
    std::vector<Probe> probes;
};

// A chart check: the figure number around one call, then the probes.
struct ChartCheck {
    const char* method;
    const char* getter;
    // The op is passed straight to vq::compare as the rich-comparison code.
    int op;  // Py_LT: the chart must open a figure; Py_LE: it may draw on the current one
    std::vector<Probe> probes;
};

// A new patch object for each registered check. Its target string is builtins.print, so every
// print made during the check, including those inside the routine, goes to the mock.
py::object print_patch() { return ns("patch")("builtins.print"); }

void add_setup(py::handle cls, std::function<void(py::object)> body) {
    // Both setUp and tearDown are registered with returns_none set, as both run only for their
    // effects.
    tc::MethodOptions none_returned;
    none_returned.returns_none = true;
    tc::add_method(cls, "setUp", std::move(body), none_returned);
    tc::add_method(cls, "tearDown", tear_down, none_returned);
}

// Every check carries its own patch("builtins.print") and takes (self, mock_print).
void add_check(py::handle cls, const char* name,
               std::function<void(py::object, py::object)> body) {
    // The patch wraps the check as a decorator, so the mock arrives as the second argument,
    // mock_print.
    tc::add_decorated_method(cls, name, print_patch(), std::move(body));
}

void add_scalar_check(py::handle cls, const ScalarCheck& c) {
    // The lambda copies c, including its probe vector, so the registered method keeps its data
    // after the initializer in define_* is gone.
    add_check(cls, c.method, [c](py::object self, py::object mock_print) {
        // The number is compared first, on the routine as setUp built it, before any probe clears
        // a field.
        almost_equal(self, call_getter(self, c.getter), c.expected);
        probes_with_setup(self, mock_print, c.getter, c.probes);
    });
}

void add_chart_check(py::handle cls, const ChartCheck& c) {
    // Copies c, as in add_scalar_check, so the chart check owns its probes.
    add_check(cls, c.method, [c](py::object self, py::object mock_print) {
        figure_bracket(self, c.getter, c.op);
        probes_with_setup(self, mock_print, c.getter, c.probes);
    });
}

// result["Mutual Information Score"].values.tolist()
py::object score_list(const py::object& result) {
    // The getter's result must be indexable by the column name "Mutual Information Score".
    return result[py::str("Mutual Information Score")].attr("values").attr("tolist")();
}

// A check of the first entries of the mutual-information score column.
void add_score_column_check(py::handle cls, const char* method, const char* getter,
                            std::vector<double> expected, std::vector<Probe> probes) {
    // [=] copies expected and probes into the method; method and getter are string literals that
    // outlive it.
    add_check(cls, method, [=](py::object self, py::object mock_print) {
        py::object mif_score = score_list(call_getter(self, getter));
        // Only the first expected.size() entries are compared: three for classification, four for
        // regression. Later rows of the column go unchecked.
        for (size_t i = 0; i < expected.size(); ++i) {
            almost_equal(self, tc::item(mif_score, static_cast<Py_ssize_t>(i)), expected[i]);
        }
        probes_with_setup(self, mock_print, getter, probes);
    });
}

// Shared missing-parameter texts of the lines below.
#define MISSING " -> Parameter Missing : "
// Adjacent literals join at compile time. "Accuracy" MISSING ACTUAL becomes "Accuracy -> Parameter
// Missing : actual - Ground truth for Prediction".
#define ACTUAL "actual - Ground truth for Prediction"
#define PREDICTION "prediction - Predicted data series by the model"
#define WHOLE_DATA "data - Whole feature data used for the model"
#define FEATURES "data - used as features for model"
#define CLUSTER_DATA "data - Dataframe used for clustering model"
#define CENTROIDS "cluster Centroids - Cluster labels predicted"
#define WEIGHT "weight - weight of the trained model"
#define TWO_CLASS "two_class_probability - Data frame that is the probability of two class"
#define PROBABILITY "predicted_probability - Data series that is the probability of class"

// =================================================== classification outputs

// Class-1 probabilities of the 25 rows, with their class-0 complements as
// written to 8 decimals (not 1 - p in binary).
struct ProbabilityRow {
    // Field order here is label, then class1, then class0.
    long label;
    double class1;
    double class0;
};

// The labels hold 16 ones and 9 zeros; this list becomes `predicted`, while `actual` comes from
// the fixture.
constexpr ProbabilityRow CLASSIFICATION_ROWS[25] = {
    {1, 0.97600676, 0.02399324}, {0, 0.19899559, 0.80100441}, {1, 0.81004811, 0.18995189},
    {0, 0.42248739, 0.57751261}, {1, 0.86860176, 0.13139824}, {1, 0.93673238, 0.06326762},
    {1, 0.89143822, 0.10856178}, {0, 0.2570261, 0.7429739},   {1, 0.76178288, 0.23821712},
    {1, 0.87687699, 0.12312301}, {1, 0.72872728, 0.27127272}, {0, 0.19244414, 0.80755586},
    {0, 0.40845139, 0.59154861}, {0, 0.05490989, 0.94509011}, {1, 0.70339282, 0.29660718},
    {1, 0.72593168, 0.27406832}, {1, 0.94560149, 0.05439851}, {1, 0.54223176, 0.45776824},
    {1, 0.62195652, 0.37804348}, {0, 0.46316081, 0.53683919}, {1, 0.65396642, 0.34603358},
    {0, 0.4611463, 0.5388537},   {1, 0.68656959, 0.31343041}, {1, 0.63993428, 0.36006572},
    {0, 0.46938155, 0.53061845},
};

void classification_setup(py::object self) {
    // seeds numpy's global generator with 1 and draws X, z, p, y in order
    tc::Logistic f = tc::logistic_fixture(ns, 7);

    py::list prediction;
    py::list prediction_probability;
    py::list two_prediction_probability;
    // All three lists walk the rows in the same order, so index i of each describes the same
    // sample.
    for (const ProbabilityRow& row : CLASSIFICATION_ROWS) prediction.append(py::int_(row.label));
    for (const ProbabilityRow& row : CLASSIFICATION_ROWS) {
        prediction_probability.append(py::float_(row.class1));
    }
    for (const ProbabilityRow& row : CLASSIFICATION_ROWS) {
        // Each pair is [class 0, class 1], so column 1 of two_class_probability is the class-1
        // probability.
        py::list pair;
        pair.append(py::float_(row.class0));
        pair.append(py::float_(row.class1));
        two_prediction_probability.append(pair);
    }

    // data wraps f.X with pandas' default integer column names. sample1, sample2 and
    // cluster_centroids stay None, since the classification getters probed here do not read them.
    py::setattr(self, "validation_object",
                base_routine({
                    {"predicted", prediction},
                    {"actual", f.y},
                    {"weight", f.weight},
                    {"data", ns("pd").attr("DataFrame")(f.X)},
                    {"predicted_probability", prediction_probability},
                    {"two_class_probability", two_prediction_probability},
                    {"sample1", py::none()},
                    {"sample2", py::none()},
                    {"cluster_centroids", py::none()},
                    {"correlation_threshold", py::float_(0.4)},
                    {"vif_factor", py::float_(0.5)},
                    {"detect_type", py::str("auto-2")},
                }));
}

void define_classification(py::handle cls) {
    add_setup(cls, classification_setup);
    // With the usual definitions the three expected values fit one confusion table. TP 10 and TN 3
    // give accuracy 13/25 = 0.52. Ten true positives among 16 predicted ones give precision 10/16
    // = 0.625. Recall is 0.625, 10 of 16 actual ones, so FN = 6 and FP = 6.
    add_scalar_check(cls, {"test_get_accuracy", "get_accuracy", 0.52,
                           {{"actual", "Accuracy" MISSING ACTUAL},
                            {"predicted", "Accuracy" MISSING PREDICTION}}});
    add_scalar_check(cls, {"test_get_precision", "get_precision", 0.625,
                           {{"actual", "Precision" MISSING ACTUAL},
                            {"predicted", "Precision" MISSING PREDICTION}}});
    add_scalar_check(cls, {"test_get_recall", "get_recall", 0.625,
                           {{"actual", "Recall" MISSING ACTUAL},
                            {"predicted", "Recall" MISSING PREDICTION}}});
    // the pseudo R squares of the probabilities, which score below the
    // intercept-only model on these targets; the coefficients only without them
    add_scalar_check(cls, {"test_get_r_square_cox_snell", "get_r_square_cox_snell",
                           -0.43566280147736247,
                           {{"actual", "R square cox snell" MISSING ACTUAL},
                            {"weight", "R square cox snell" MISSING WEIGHT,
                             "predicted_probability"},
                            {"data", "R square cox snell" MISSING WHOLE_DATA,
                             "predicted_probability"}}});
    // named after the Cox-Snell check, it checks the McFadden getter
    add_scalar_check(cls, {"test_get_r_square_cox_mcfadden", "get_r_square_mcfadden",
                           -0.2767191272148941,
                           {{"actual", "R square mcfadden" MISSING ACTUAL},
                            {"weight", "R square mcfadden" MISSING WEIGHT,
                             "predicted_probability"},
                            {"data", "R square mcfadden" MISSING WHOLE_DATA,
                             "predicted_probability"}}});
    // the log loss of the probabilities; the hard labels only without them
    add_scalar_check(cls, {"test_get_log_loss", "get_log_loss", 0.8342315073633466,
                           {{"actual", "Log Loss" MISSING ACTUAL},
                            {"predicted", "Log Loss" MISSING PREDICTION,
                             "predicted_probability"}}});
    // Three entries are pinned; the frame holds the fixture's columns of X.
    add_score_column_check(
        cls, "test_get_mutual_information_classification", "get_mutual_information_classification",
        {0.2184027331980618, 0.1901815099768387, 0.0981170189123477},
        {{"actual", "Mutual Information Classification" MISSING ACTUAL},
         {"data", "Mutual Information Classification" MISSING WHOLE_DATA}});
    // Both probes come after the figure bracket. If the bracket fails, no probe runs.
    add_chart_check(cls, {"test_get_ks_plot", "get_ks_plot", Py_LT,
                          {{"actual", "KS plot" MISSING ACTUAL},
                           {"two_class_probability", "KS plot" MISSING TWO_CLASS}}});
    add_chart_check(cls, {"test_get_roc", "get_roc", Py_LT,
                          {{"actual", "ROC" MISSING ACTUAL},
                           {"two_class_probability", "ROC" MISSING TWO_CLASS}}});
    // The probe order here starts with predicted_probability, so actual is cleared only on the
    // second, fresh routine.
    add_chart_check(cls, {"test_get_auc", "get_auc", Py_LT,
                          {{"predicted_probability", "AUC" MISSING PROBABILITY},
                           {"actual", "AUC" MISSING ACTUAL}}});
    add_chart_check(cls, {"test_get_calibration_curve", "get_calibration_curve", Py_LT,
                          {{"predicted_probability", "Calibration Curve" MISSING PROBABILITY},
                           {"actual", "Calibration Curve" MISSING ACTUAL}}});
}

// ======================================================= regression outputs

void regression_setup(py::object self) {
    // Seeds numpy's global generator. train_test_split takes its own random_state of 1, so the
    // split does not depend on this seed.
    ns("np").attr("random").attr("seed")(1);
    // Called twice: the first call gives feature_names for the test table, the second gives the
    // arrays.
    py::object data = ns("load_boston")();
    py::list Xy = vq::unpack(ns("load_boston")(py::arg("return_X_y") = true), 2);
    py::object X = Xy[0];
    py::object y = Xy[1];
    // sklearn rounds the test share up: 0.33 × 506 = 166.98, which becomes 167 test rows and 339
    // train rows.
    py::list split = vq::unpack(
        ns("train_test_split")(X, y, py::arg("test_size") = 0.33, py::arg("random_state") = 1), 4);
    py::object X_train = split[0];
    py::object X_test = split[1];
    py::object y_train = split[2];
    py::object y_test = split[3];

    py::object lr = ns("LinearRegression")();
    lr.attr("fit")(X_train, y_train);
    // Predictions are made only for the test rows, so predicted, actual and test_table line up row
    // for row.
    py::object prediction = lr.attr("predict")(X_test);

    // Only the test rows go to the routine, with the dataset's feature names as column names.
    py::object test_table =
        ns("pd").attr("DataFrame")(X_test, py::arg("columns") = data.attr("feature_names"));
    // weight and both probability inputs are None, since the regression getters work from
    // predicted, actual and data.
    py::setattr(self, "validation_object",
                base_routine({
                    {"predicted", prediction},
                    {"actual", y_test},
                    {"weight", py::none()},
                    {"data", test_table},
                    {"predicted_probability", py::none()},
                    {"two_class_probability", py::none()},
                    {"sample1", py::none()},
                    {"sample2", py::none()},
                    {"cluster_centroids", py::none()},
                    {"correlation_threshold", py::float_(0.4)},
                    {"vif_factor", py::float_(0.5)},
                    {"detect_type", py::str("auto-2")},
                }));
}

void define_regression(py::handle cls) {
    add_setup(cls, regression_setup);
    add_scalar_check(cls, {"test_get_r_square", "get_r_square", 0.7649416667641531,
                           {{"actual", "R square" MISSING ACTUAL},
                            {"predicted", "R square" MISSING PREDICTION}}});
    // The expected values agree with adjusted = 1 − (1 − R²)(n − 1)/(n − p − 1) for n = 167 and p
    // = 13: 1 − 0.23506 × 166/153 ≈ 0.74497.
    add_scalar_check(cls, {"test_get_r_square_adjusted", "get_r_square_adjusted",
                           0.7449693900839831,
                           {{"actual", "R square adjusted" MISSING ACTUAL},
                            {"predicted", "R square adjusted" MISSING PREDICTION}}});
    add_scalar_check(cls, {"test_get_mse", "get_mse", 20.698475744484377,
                           {{"actual", "Mean squared error" MISSING ACTUAL},
                            {"predicted", "Mean squared error" MISSING PREDICTION}}});
    add_scalar_check(cls, {"test_get_mae", "get_mae", 3.417472278801665,
                           {{"actual", "Mean absolute error" MISSING ACTUAL},
                            {"predicted", "Mean absolute error" MISSING PREDICTION}}});
    // Consistent with the MSE check: √20.69848 ≈ 4.54956.
    add_scalar_check(cls, {"test_get_rmse", "get_rmse", 4.549557752626553,
                           {{"actual", "Root mean squared error" MISSING ACTUAL},
                            {"predicted", "Root mean squared error" MISSING PREDICTION}}});
    add_score_column_check(
        cls, "test_get_mutual_information_regression", "get_mutual_information_regression",
        {0.6406117266122826, 0.6113492792654274, 0.34334452134373183, 0.34168047342971164},
        {{"actual", "Mutual Information Regression" MISSING ACTUAL},
         {"data", "Mutual Information Regression" MISSING WHOLE_DATA}});
    add_chart_check(cls, {"test_get_residual_plot", "get_residual_plot", Py_LT,
                          {{"actual", "Residual Plot" MISSING ACTUAL},
                           {"predicted", "Residual Plot" MISSING PREDICTION}}});
    // Py_LE: get_data_relation may draw on the current figure, so the number may stay the same.
    add_chart_check(cls, {"test_get_data_relation", "get_data_relation", Py_LE,
                          {{"data", "Data relation" MISSING WHOLE_DATA},
                           {"actual", "Data relation" MISSING ACTUAL}}});
}

// ======================================================= clustering outputs

void clustering_setup(py::object self) {
    // features, target = make_blobs(...): no global seed, random_state 1
    py::list blobs = tc::blobs(ns);
    py::object features = blobs[0];
    py::object target = blobs[1];
    // Fifty labels are passed as cluster_centroids, while the generator's own labels become
    // actual.
    py::object prediction = ns("np").attr("array")(int_list({
        2, 3, 1, 2, 3, 1, 2, 0, 0, 3,
        3, 0, 3, 1, 2, 0, 1, 1, 1, 1,
        1, 1, 2, 3, 0, 0, 3, 0, 1, 0,
        0, 2, 1, 3, 2, 2, 1, 0, 3, 1,
        0, 3, 2, 2, 2, 0, 2, 3, 0, 3,
    }));  // equal to the generator's labels, ten a line

    // predicted is None, since the clustering getters here read data, cluster_centroids and
    // actual.
    py::setattr(self, "validation_object",
                base_routine({
                    {"predicted", py::none()},
                    {"actual", target},
                    {"weight", py::none()},
                    {"data", ns("pd").attr("DataFrame")(features)},
                    {"predicted_probability", py::none()},
                    {"two_class_probability", py::none()},
                    {"sample1", py::none()},
                    {"sample2", py::none()},
                    {"cluster_centroids", prediction},
                    {"correlation_threshold", py::float_(0.4)},
                    {"vif_factor", py::float_(0.5)},
                    {"detect_type", py::str("auto-2")},
                }));
    // These two fields are not BaseRoutine keywords in this fixture. They are set on the built
    // routine and used by get_elbow when it is not trained.
    assign(self, "cluster_k_values", int_list({2, 3, 4, 5, 6, 7}));
    assign(self, "cluster_k_iteration", tc::falling_values());
}

void test_get_dunn_index(py::object self, py::object mock_print) {
    py::object output_list = call_getter(self, "get_dunn_index");
    // One value per row. Each row's items 2 and 3 must both match it, and other items are not
    // compared.
    const double expected[4] = {4.136022466359078, 7.100541043832009, 2.0365938502284098,
                                3.49633454382383};
    // Exactly four rows are read; the result must have at least four.
    for (Py_ssize_t row = 0; row < 4; ++row) {
        almost_equal(self, tc::item(tc::item(output_list, row), 2), expected[row]);
        almost_equal(self, tc::item(tc::item(output_list, row), 3), expected[row]);
    }
    // Passed as a braced list that converts to a vector of Probe; each probe after the first gets
    // a fresh routine.
    probes_with_setup(self, mock_print, "get_dunn_index",
                      {{"data", "Dunn index" MISSING CLUSTER_DATA},
                       {"cluster_centroids", "Dunn index" MISSING CENTROIDS},
                       {"actual", "Dunn index" MISSING ACTUAL}});
}

void test_get_elbow(py::object self, py::object mock_print) {
    // the elbow chart draws on the current figure: the number may stay the same
    figure_bracket(self, "get_elbow", Py_LE);  // trained on data
    // Switches get_elbow from training on data to the stored k values and iterations.
    assign(self, "cluster_train", py::bool_(false));
    figure_bracket(self, "get_elbow", Py_LE);  // the stored k values

    // The bracket above left cluster_train False, so a fresh routine restores the trained mode
    // before data is cleared.
    tc::call(self, "setUp");
    probe(self, mock_print, "get_elbow",
          {"data", "Elbow Plot -> Parameter Missing : data - Data used for training"});
    // the k-value lines come only when the chart is not trained
    tc::call(self, "setUp");
    // Set again on each fresh routine, since each k-value line is only printed when the chart is
    // not trained.
    assign(self, "cluster_train", py::bool_(false));
    probe(self, mock_print, "get_elbow",
          {"cluster_k_values",
           "Elbow Plot -> Parameter Missing : cluster_k_values - K values for the model"});
    tc::call(self, "setUp");
    assign(self, "cluster_train", py::bool_(false));
    probe(self, mock_print, "get_elbow",
          {"cluster_k_iteration",
           "Elbow Plot -> Parameter Missing : cluster_k_iteration - Respective k iteration "
           "values"});
}

void define_clustering(py::handle cls) {
    add_setup(cls, clustering_setup);
    // The Dunn and elbow checks are plain functions, as they compare more than one number or
    // switch modes.
    add_check(cls, "test_get_dunn_index", test_get_dunn_index);
    add_scalar_check(cls, {"test_get_silhoutte_score", "get_silhoutte_score",
                           0.8598566135362431,
                           {{"data", "Silhoutte Score" MISSING CLUSTER_DATA},
                            {"cluster_centroids", "Silhoutte Score" MISSING CENTROIDS}}});
    add_check(cls, "test_get_elbow", test_get_elbow);
}

// ===================================================== the data-quality table

void data_setup(py::object self) {
    // NaN marks the missing cells in the columns below.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // b is missing 4 of 5 values and d 3 of 5. The sparsity check expects exactly b and d, so c's
    // zeros count as values, not gaps.
    py::object data = tc::frame(ns, {{"a", tc::with_nan(ns, {1, 0, 1, 1, 3})},
                             {"b", tc::with_nan(ns, {nan, nan, nan, nan, 1})},
                             {"c", tc::with_nan(ns, {4, 0, 0, 0, 0})},
                             {"d", tc::with_nan(ns, {nan, nan, nan, 0, 0})}});
    // vif_factor is 5 here, where the other fixtures pass 0.5.
    py::setattr(self, "validation_object",
                base_routine({
                    {"predicted", py::none()},
                    {"actual", py::none()},
                    {"weight", py::none()},
                    {"data", data},
                    {"predicted_probability", py::none()},
                    {"two_class_probability", py::none()},
                    {"sample1", py::none()},
                    {"sample2", py::none()},
                    {"cluster_centroids", py::none()},
                    {"correlation_threshold", py::float_(0.4)},
                    {"vif_factor", py::int_(5)},
                    {"detect_type", py::str("auto-2")},
                }));
}

void test_get_check_sparsity(py::object self, py::object mock_print) {
    py::object sparse_columns = call_getter(self, "get_check_sparsity");
    tc::check(self, "assertEqual", sparse_columns, tc::str_list({"b", "d"}));
    // Only data is probed, with no fresh routine needed after the single comparison.
    probe(self, mock_print, "get_check_sparsity", {"data", "Sparsity" MISSING FEATURES});
}

void test_get_intra_correlation(py::object self, py::object mock_print) {
    auto [df, y] = tc::correlation_table(ns);
    // The routine from setUp is reused, with data and actual replaced by the first correlation
    // table.
    assign(self, "data", df);
    assign(self, "actual", y);
    py::object correlation_dict = call_getter(self, "get_intra_correlation");
    py::dict expected;
    expected["Pearson"] = tc::str_list({"b"});
    expected["VIF"] = tc::str_list({"a", "b"});
    // The string "Empty_list" stands where a method found no column.
    expected["Target Correlation"] = py::str("Empty_list");
    tc::check(self, "assertEqual", correlation_dict, expected);

    // std::tie rebinds the structured bindings' objects to the second table.
    std::tie(df, y) = tc::second_correlation_table(ns);
    assign(self, "data", df);
    assign(self, "actual", y);
    correlation_dict = call_getter(self, "get_intra_correlation");
    expected = py::dict();
    expected["Pearson"] = py::str("Empty_list");
    expected["VIF"] = py::str("Empty_list");
    expected["Target Correlation"] = tc::str_list({"d"});
    tc::check(self, "assertEqual", correlation_dict, expected);

    probe(self, mock_print, "get_intra_correlation", {"data", "Correlation" MISSING FEATURES});
    // The probe left data at None. Restoring it means the next probe finds only actual missing.
    assign(self, "data", df);
    probe(self, mock_print, "get_intra_correlation", {"actual", "Correlation" MISSING ACTUAL});
}

void test_get_target_correlation(py::object self, py::object mock_print) {
    // no result to compare: the routine has no target_type, so every call fails
    auto [df, y] = tc::second_correlation_table(ns);
    assign(self, "data", df);
    assign(self, "actual", y);
    probe(self, mock_print, "get_target_correlation",
          {"data", "Correlation with Target" MISSING FEATURES});
    // Restored so that only actual is missing on the second probe.
    assign(self, "data", df);
    probe(self, mock_print, "get_target_correlation",
          {"actual", "Correlation with Target" MISSING ACTUAL});
}

void test_get_chi_square(py::object self, py::object mock_print) {
    py::object df = tc::product_country_frame(ns);
    py::list columns = tc::str_list({"Product", "Country", "Product copy"});
    assign(self, "data", df);
    // Set before the call so the getter runs with "auto-4" instead of the fixture's "auto-2".
    assign(self, "detect_type", py::str("auto-4"));
    py::object chi_score = call_getter(self, "get_chi_square");
    // The values are strings that pair a verdict with the statistic, one per column pair.
    tc::check(self, "assertEqual",
              chi_score[py::str("Chi square value")].attr("values").attr("tolist")(),
              tc::str_list({"Independent :2.75", "Dependent :28.114285714285714",
                        "Independent :6.107142857142858"}));
    // Set only after the comparison and before the probe, with three names including "Product
    // copy".
    assign(self, "cat_columns", columns);
    probe(self, mock_print, "get_chi_square", {"data", "Chi square" MISSING FEATURES});
}

void test_get_hl_test(py::object self, py::object mock_print) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);  // no weight vector
    // The same 25 class-1 probabilities as the logistic sample's y_prob.
    py::object y_prob = ns("np").attr("array")(float_list({
        0.86307724, 0.48635979, 0.30753966, 0.32781183, 0.90619097, 0.07413638, 0.90677068,
        0.30780398, 0.55562245, 0.44383013, 0.9139299,  0.06286227, 0.65478504, 0.88714829,
        0.94197905, 0.33883941, 0.40939855, 0.26843064, 0.92885415, 0.8104539,  0.24329764,
        0.90230866, 0.98109884, 0.80788316, 0.91668482,
    }));
    // X[:, 1:]: the two normal columns, without the ones column
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    py::object from_second = py::slice(py::int_(1), py::none(), py::none());
    // Indexing with the tuple of the two slices gives X[:, 1:].
    py::object dd = ns("pd").attr("DataFrame")(f.X[py::make_tuple(all_rows, from_second)]);

    assign(self, "data", dd);
    assign(self, "actual", f.y);
    assign(self, "predicted_probability", y_prob);
    py::object hl_score = call_getter(self, "get_hl_test");
    // Items 0 and 1 of the result are pinned.
    almost_equal(self, tc::item(hl_score, 0), 4.95815768369131);
    almost_equal(self, tc::item(hl_score, 1), 0.7620388030067029);

    probe(self, mock_print, "get_hl_test", {"data", "Hl Test" MISSING FEATURES});
    // Each restore puts back the value just probed, so every probe finds only one input missing.
    assign(self, "data", dd);
    probe(self, mock_print, "get_hl_test",
          {"predicted_probability",
           "Hl Test" MISSING "predicted_probability - Probability of a class by model"});
    assign(self, "predicted_probability", y_prob);
    probe(self, mock_print, "get_hl_test", {"actual", "Hl Test" MISSING ACTUAL});
}

py::object shape_frame() {
    py::list a = int_list({1, 2, 3, 4, 5, 6, 7});
    // Column a runs 1 to 7 evenly. Column b shares its first five values and then jumps to 100 and
    // 1000.
    py::list b = int_list({1, 2, 3, 4, 5, 100, 1000});
    return tc::frame(ns, {{"a", a}, {"b", b}});
}

// A ranking check: item 1 of the first two entries, then the data probe.
void add_shape_check(py::handle cls, const char* method, const char* getter, double first,
                     double second, const char* line) {
    // Copies method, getter, the two numbers and line into the registered check.
    add_check(cls, method, [=](py::object self, py::object mock_print) {
        // Replaces the fixture's NaN table with the two-column frame before the getter runs.
        assign(self, "data", shape_frame());
        py::object score = call_getter(self, getter);
        almost_equal(self, tc::item(tc::item(score, 0), 1), first);
        // The second entry matches column a, seven evenly spaced points. Its skew is 0, and its
        // excess kurtosis is −6(n² + 1)/(5(n² − 1)) = −6·50/(5·48) = −1.25, so b is ranked first.
        almost_equal(self, tc::item(tc::item(score, 1), 1), second);
        probe(self, mock_print, getter, {"data", line});
    });
}

// Each call returns a new list, so restoring sample1 does not hand back the object the probe saw.
py::list first_sample() { return int_list({1, 2, 1, 2, 1, 2, 1, 2, 1, 2}); }

void test_get_f_test(py::object self, py::object mock_print) {
    // The fixture leaves both samples None, so they are set here before the call.
    assign(self, "sample1", first_sample());
    assign(self, "sample2", int_list({1, 3, -1, 2, 1, 5, -1, 6, -1, 2}));
    py::object f_test_score = call_getter(self, "get_f_test");
    almost_equal(self, tc::item(f_test_score, 0), 0.04621072088724584);
    almost_equal(self, tc::item(f_test_score, 1), 0.9999534180083376);

    // these two lines have no blank after the colon
    probe(self, mock_print, "get_f_test",
          {"sample1", "F test -> Parameter Missing :Sample1 - data Series"});
    // Restores sample1 so the second probe finds only sample2 missing.
    assign(self, "sample1", first_sample());  // a new list of the same values
    probe(self, mock_print, "get_f_test",
          {"sample2", "F test -> Parameter Missing :Sample2 - data Series"});
}

void define_data(py::handle cls) {
    // The data checks do not use probes_with_setup; each sets what it needs onto the one routine
    // from setUp.
    add_setup(cls, data_setup);
    add_check(cls, "test_get_check_sparsity", test_get_check_sparsity);
    add_check(cls, "test_get_intra_correlation", test_get_intra_correlation);
    add_check(cls, "test_get_target_correlation", test_get_target_correlation);
    add_check(cls, "test_get_chi_square", test_get_chi_square);
    add_check(cls, "test_get_hl_test", test_get_hl_test);
    add_shape_check(cls, "test_get_kurtosis_check", "get_kurtosis_check", 2.0765817465431935,
                    -1.25, "Kurtosis Check" MISSING FEATURES);
    add_shape_check(cls, "test_get_skew_check", "get_skew_check", 2.002701895451172, 0.0,
                    "Skew Check" MISSING FEATURES);
    add_check(cls, "test_get_f_test", test_get_f_test);
}

}  // namespace

VQ_MODULE(selfcheck_core, m) {
    py::options options;
    options.disable_function_signatures();
    // The namespace is attached before any import, so every import below fills the module's own
    // globals.
    ns.attach(m);

    // A routine or snippet package that cannot be found is passed over here;
    // any other error is raised once the libraries below are imported. The
    // routine is imported again unguarded, so without it the load fails all
    // the same.
    tc::guarded_imports(
        [] {
            // These names are needed only by name lookup at check time; if the package is missing,
            // the guarded step passes them over.
            vq::from_import(ns, "varquel.validations.routines",
                            {"BaseRoutine", "ValidationRoutine"});
            vq::from_import(ns, "varquel.code_generation.frame_snippets", {"find_columns_type"});
        },
        [] {
            vq::from_import(ns, "unittest", {"TestCase"});
            vq::from_import(ns, "unittest.mock", {"patch"});
            vq::from_import(ns, "scipy.stats", {"bernoulli", "binom"});
            vq::import_module(ns, "numpy", "np");
            vq::from_import(ns, "sklearn.datasets", {"load_boston", "make_blobs"});
            vq::from_import(ns, "sklearn.model_selection", {"train_test_split"});
            vq::import_module(ns, "pandas", "pd");
            vq::from_import(ns, "sklearn.linear_model", {"LinearRegression"});
            vq::import_module(ns, "matplotlib.pyplot", "plt");
            // This second, unguarded import makes a missing routine package fail the module load.
            vq::from_import(ns, "varquel.validations.routines", {"BaseRoutine"});
        });

    struct ClassDef {
        const char* name;
        void (*define)(py::handle);
    };
    // Classes are built in this order. Each is defined completely before its name is set, so a
    // class is never visible half-built.
    for (const ClassDef& c : {ClassDef{"TestHelpersClassification", define_classification},
                              ClassDef{"TestHelpersRegression", define_regression},
                              ClassDef{"TestHelpersClustering", define_clustering},
                              ClassDef{"TestHelpersData", define_data}}) {
        py::object cls = tc::make_case_class(ns, c.name);
        // Adds setUp, tearDown and the checks for that kind of input.
        c.define(cls);
        ns.set(c.name, cls);
    }
}
