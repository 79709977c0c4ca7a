// Self-checks of the statistical measures: one unittest check per public
// function of varquel.validations.stats, each on its own fixed fixture with
// stored expected values.
//
// The measures are looked up in this module's namespace when a check runs,
// so a measure that could not be imported fails its check with NameError,
// and a patched name is honoured.
#include <testcase.hpp>

#include <initializer_list>
#include <limits>
#include <string>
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

// actual: ten 1s then ten 0s; predicted: nine 1s, [0, 1, 1], eight 0s.
std::pair<py::list, py::list> twenty_labels() {
    // Position by position this gives 9 true positives (0 to 8), one false negative (9), two false
    // positives (10 and 11) and 8 true negatives (12 to 19). The classification checks below take
    // their expected values from these four counts.
    py::list actual = concat({repeat(1, 10), repeat(0, 10)});
    py::list predicted = concat({repeat(1, 9), int_list({0, 1, 1}), repeat(0, 8)});
    // Fresh lists are built on every call, so a measure that mutates its input cannot affect
    // another check.
    return {actual, predicted};
}

// The twelve-value regression fixture as integer arrays, actual first.
std::pair<py::object, py::object> twelve_values() {
    py::object np = ns("np");
    // The absolute differences from predicted are 1, 2, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0. They sum to
    // 7 and their squares sum to 9, which give the MAE, MSE and RMSE expectations.
    py::object actual = np.attr("array")(int_list({-3, -1, -2, 1, -1, 1, 2, 1, 3, 4, 3, 5}));
    py::object predicted = np.attr("array")(int_list({-2, 1, -1, 0, -1, 1, 2, 2, 3, 3, 3, 5}));
    return {actual, predicted};
}

// The blob sample and its literal labels (the generator's own assignment).
struct Blobs {
    py::object features, target, prediction;
};

Blobs blobs() {
    // Only the first two entries of the returned list are used.
    py::list items = tc::blobs(ns);  // features, target = make_blobs(...)
    Blobs b;
    b.features = items[0];
    b.target = items[1];
    // These are fifty labels, five rows of ten, with values 0 to 3. Keeping them literal means the
    // clustering checks never run a clustering step.
    b.prediction = ns("np").attr("array")(int_list({
        2, 3, 1, 2, 3, 1, 2, 0, 0, 3,
        3, 0, 3, 1, 2, 0, 1, 1, 1, 1,
        1, 1, 2, 3, 0, 0, 3, 0, 1, 0,
        0, 2, 1, 3, 2, 2, 1, 0, 3, 1,
        0, 3, 2, 2, 2, 0, 2, 3, 0, 3,
    }));
    return b;
}

// The two normal-draw columns of the logistic design matrix as a frame.
py::object feature_frame(const py::object& X) {
    // FEATURE_COLUMNS is the tuple of two slices set in module init, so this index is X[:, 1:] and
    // drops the first column.
    return ns("pd").attr("DataFrame")(X[ns("FEATURE_COLUMNS")]);
}

// result["Mutual Information Score"].values.tolist()
py::object score_list(const py::object& result) {
    // tolist turns the column into a plain Python list, so the scores are then read by row
    // position.
    return result[py::str("Mutual Information Score")].attr("values").attr("tolist")();
}

void almost_equal(const py::object& self, const py::object& got, double expected) {
    // By default assertAlmostEqual rounds the difference to 7 decimal places, so stored values
    // need only agree to that precision. The 8-digit expectations in the regression
    // mutual-information check rely on this.
    tc::check(self, "assertAlmostEqual", got, py::float_(expected));
}

// ---------------------------------------------------------------- checks

void test_accuracy(py::object self) {
    auto [actual, predicted] = twenty_labels();
    // The label and regression measures in this file take the prediction first and the truth
    // second. Accuracy is (9 + 8) / 20 = 0.85.
    py::object accuracy_score = ns("accuracy")(predicted, actual);
    almost_equal(self, accuracy_score, 0.85);
}

void test_precision(py::object self) {
    auto [actual, predicted] = twenty_labels();
    py::object precision_score = ns("precision")(predicted, actual);
    // Precision is true positives over predicted positives: 9 / (9 + 2) = 0.8181...
    almost_equal(self, precision_score, 0.8181818181818182);
}

void test_recall(py::object self) {
    auto [actual, predicted] = twenty_labels();
    py::object recall_score = ns("recall")(predicted, actual);
    // Recall is true positives over actual positives: 9 / (9 + 1) = 0.9.
    almost_equal(self, recall_score, 0.9);
}

void test_f1_score(py::object self) {
    auto [actual, predicted] = twenty_labels();
    py::object score = ns("f1_score")(predicted, actual);
    // F1 is 2·9 / (2·9 + 2 + 1) = 18/21 = 0.8571...
    almost_equal(self, score, 0.8571428571428572);
}

void test_r_square_cox_snell(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns);
    // The weight comes first, then the design matrix and the labels, all from the shared logistic
    // fixture.
    py::object score = ns("r_square_cox_snell")(f.weight, f.X, f.y);
    almost_equal(self, score, 0.4674971739265741);
}

void test_r_square_mcfadden(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns);
    py::object score = ns("r_square_mcfadden")(f.weight, f.X, f.y);
    almost_equal(self, score, 0.4822080860722394);
}

void test_f_test(py::object self) {
    py::list a = int_list({1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    py::list b = int_list({1, 3, -1, 2, 1, 5, -1, 6, -1, 2});
    // The first returned value equals var(a)/var(b) with sample variances. The squared deviations
    // of a sum to 2.5 and those of b to 54.1, so the ratio is 2.5/54.1 = 0.04621.
    py::object f_test_score = ns("f_test")(a, b);
    almost_equal(self, tc::item(f_test_score, 0), 0.04621072088724584);
    almost_equal(self, tc::item(f_test_score, 1), 0.9999534180083376);
}

void test_log_loss(py::object self) {
    auto [actual, predicted] = twenty_labels();
    // Three of the twenty hard labels are wrong. The stored value equals 3 × 34.539 / 20, that is
    // 3 × ln(1e15) / 20.
    py::object log_score = ns("log_loss")(predicted, actual);
    almost_equal(self, log_score, 5.180896418979623);
}

void test_r_square(py::object self) {
    auto [actual, predicted] = twenty_labels();
    // Three squared errors of 1 give SSE = 3. The labels have mean 0.5, so SST = 20 × 0.25 = 5 and
    // R² = 1 − 3/5 = 0.4.
    py::object r_score = ns("r_square")(predicted, actual);
    almost_equal(self, r_score, 0.4);
}

void test_r_square_adjusted(py::object self) {
    auto [actual, predicted] = twenty_labels();
    // Take n = 20 and use 5 as the predictor count. Then 1 − (1 − 0.4) × 19/14 = 0.1857..., which
    // matches the stored value.
    py::object r_score_adjust = ns("r_square_adjusted")(predicted, actual, 5);
    almost_equal(self, r_score_adjust, 0.18571428571428572);
}

void test_mae(py::object self) {
    auto [actual, predicted] = twelve_values();
    // Seven units of absolute error over twelve points give 7/12 = 0.5833.
    py::object mae_score = ns("mae")(predicted, actual);
    almost_equal(self, mae_score, 0.5833333333333334);
}

void test_mse(py::object self) {
    auto [actual, predicted] = twelve_values();
    py::object mse_score = ns("mse")(predicted, actual);
    // The squared errors sum to 9, so 9/12 = 0.75.
    almost_equal(self, mse_score, 0.75);
}

void test_rmse(py::object self) {
    auto [actual, predicted] = twelve_values();
    py::object rmse_score = ns("rmse")(predicted, actual);
    // This is the square root of the MSE above: √0.75 = 0.8660.
    almost_equal(self, rmse_score, 0.8660254037844386);
}

void test_dunn_index(py::object self) {
    Blobs b = blobs();
    py::object output_list = ns("dunn_index")(b.features, b.prediction, b.target);
    const double expected[4] = {4.136022466359078, 7.100541043832009, 2.0365938502284098,
                                3.49633454382383};
    // The first four entries are checked. In each, positions 2 and 3 must both equal the same
    // stored value, so a result whose two columns differ on any of these rows fails.
    for (Py_ssize_t row = 0; row < 4; ++row) {
        py::object entry = tc::item(output_list, row);
        almost_equal(self, tc::item(entry, 2), expected[row]);
        almost_equal(self, tc::item(entry, 3), expected[row]);
    }
}

void test_silhoutte_score(py::object self) {
    Blobs b = blobs();
    // Only the stored predicted labels are passed here; the generator's labels play no part.
    py::object score = ns("silhoutte_score")(b.features, b.prediction);
    almost_equal(self, score, 0.8598566135362431);
}

void test_check_sparsity(py::object self) {
    // NaN marks the missing cells. Column b has four of five missing and d three of five, while a
    // and c have none, so only b and d are expected.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::object df = tc::frame(ns, {{"a", tc::with_nan(ns, {1, 0, 1, 1, 3})},
                           {"b", tc::with_nan(ns, {nan, nan, nan, nan, 1})},
                           {"c", tc::with_nan(ns, {4, 0, 0, 0, 0})},
                           {"d", tc::with_nan(ns, {nan, nan, nan, 0, 0})}});
    py::object sparse_columns = ns("check_sparsity")(df);
    // This is an equality check against a list, so the order of the reported columns matters as
    // well as which ones they are.
    tc::check(self, "assertEqual", sparse_columns, tc::str_list({"b", "d"}));

    // These are integer columns with nothing missing. The expectation is the string "Empty_list",
    // not an empty list, so an empty list would fail.
    df = tc::frame(ns, {{"a", int_list({1, 0, 1, 1, 3})}, {"b", int_list({4, 0, 0, 0, 0})}});
    sparse_columns = ns("check_sparsity")(df);
    tc::check(self, "assertEqual", sparse_columns, py::str("Empty_list"));
}

void test_check_correlation(py::object self) {
    auto [df, y] = tc::correlation_table(ns);
    py::object correlation_dict = ns("check_correlation")(df, y);
    py::dict expected;
    expected["Pearson"] = tc::str_list({"b"});
    expected["VIF"] = tc::str_list({"a", "b"});
    // A category with nothing to report is expected as the "Empty_list" string. assertEqual on
    // dicts also requires exactly these three keys.
    expected["Target Correlation"] = py::str("Empty_list");
    tc::check(self, "assertEqual", correlation_dict, expected);

    // The second table flips the pattern: here only the target-correlation category reports a
    // column.
    auto [df2, y2] = tc::second_correlation_table(ns);
    correlation_dict = ns("check_correlation")(df2, y2);
    expected = py::dict();
    expected["Pearson"] = py::str("Empty_list");
    expected["VIF"] = py::str("Empty_list");
    expected["Target Correlation"] = tc::str_list({"d"});
    tc::check(self, "assertEqual", correlation_dict, expected);
}

void test_mutual_information_classification(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::object dd = feature_frame(f.X);
    // Both scores are read by position, so the order of the two assertions does not matter.
    py::object mif_score = score_list(ns("mutual_information_classification")(dd, f.y));
    almost_equal(self, tc::item(mif_score, 1), 0.1901815099768387);
    almost_equal(self, tc::item(mif_score, 0), 0.2184027331980618);
}

void test_mutual_information_regression(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns, 4);
    py::object dd = feature_frame(f.X);
    // This variant takes the fixture's z values as the target instead of the labels, and passes a
    // different fixture argument.
    py::object mif_score = score_list(ns("mutual_information_regression")(dd, f.z));
    almost_equal(self, tc::item(mif_score, 0), 0.58281687);
    almost_equal(self, tc::item(mif_score, 1), 0.46127475);
}

void test_chi_square(py::object self) {
    py::object df = tc::product_country_frame(ns);
    // Three names are passed and three strings are expected, each holding a verdict, " :" and the
    // statistic. The strings are compared as exact text, so any change in float formatting or
    // verdict wording fails the check.
    py::object chi_score = ns("chi_square")(df, tc::str_list({"Product", "Country", "Product copy"}));
    py::object values = chi_score[py::str("Chi square value")].attr("values").attr("tolist")();
    tc::check(self, "assertEqual", values,
              tc::str_list({"Independent :2.75", "Dependent :28.114285714285714",
                        "Independent :6.107142857142858"}));
}

void test_hl_test(py::object self) {
    tc::Logistic f = tc::logistic_fixture(ns, 6);
    py::list probabilities;
    // These are twenty-five fixed probabilities rather than fitted ones, so the check depends only
    // on hl_test and on the fixture's features and labels.
    for (double v : {0.86307724, 0.48635979, 0.30753966, 0.32781183, 0.90619097,
                     0.07413638, 0.90677068, 0.30780398, 0.55562245, 0.44383013,
                     0.9139299,  0.06286227, 0.65478504, 0.88714829, 0.94197905,
                     0.33883941, 0.40939855, 0.26843064, 0.92885415, 0.8104539,
                     0.24329764, 0.90230866, 0.98109884, 0.80788316, 0.91668482}) {
        probabilities.append(py::float_(v));
    }
    py::object y_prob = ns("np").attr("array")(probabilities);
    py::object dd = feature_frame(f.X);
    py::object hl_score = ns("hl_test")(dd, f.y, y_prob);
    almost_equal(self, tc::item(hl_score, 0), 4.95815768369131);
    almost_equal(self, tc::item(hl_score, 1), 0.7620388030067029);
}

py::object shape_frame() {
    // Column a is evenly spaced and symmetric, while b has two large outliers. This gives one
    // shape statistic near zero and one large.
    py::list a = int_list({1, 2, 3, 4, 5, 6, 7});
    py::list b = int_list({1, 2, 3, 4, 5, 100, 1000});
    return tc::frame(ns, {{"a", a}, {"b", b}});
}

void test_kurtosis_check(py::object self) {
    py::object df = shape_frame();
    py::object score = ns("kurtosis_check")(df);
    // Row 0 carries column b's value and row 1 column a's. For a = 1..7 the central moments are m2
    // = 4 and m4 = 196/7 = 28, so the excess kurtosis is 28/16 − 3 = −1.25.
    almost_equal(self, tc::item(tc::item(score, 0), 1), 2.0765817465431935);
    almost_equal(self, tc::item(tc::item(score, 1), 1), -1.25);
}

void test_skew_check(py::object self) {
    py::object df = shape_frame();
    py::object score = ns("skew_check")(df);
    // Row 0 is again b, which is strongly right-skewed. Column a is symmetric about 4, so its skew
    // is exactly 0.
    almost_equal(self, tc::item(tc::item(score, 0), 1), 2.002701895451172);
    almost_equal(self, tc::item(tc::item(score, 1), 1), 0.0);
}

// type(result) is list, compared with True
void is_plain_list(const py::object& self, const py::object& result) {
    // This compares the type pointer directly, so a list subclass or any other sequence gives
    // False and fails the check.
    py::bool_ exact(Py_TYPE(result.ptr()) == &PyList_Type);
    tc::check(self, "assertEqual", exact, py::bool_(true));
}

// The measure is called with no arguments, and only the exact type of its result is checked, not
// its contents.
void test_rating_metrics(py::object self) { is_plain_list(self, ns("rating_metrics")()); }

void test_ranking_metrics(py::object self) { is_plain_list(self, ns("ranking_metrics")()); }

}  // namespace

VQ_MODULE(selfcheck_measures, m) {
    py::options options;
    // This keeps pybind11 from prepending generated signatures to the docstrings of functions
    // bound while these options are in scope.
    options.disable_function_signatures();
    ns.attach(m);

    const char* stats = "varquel.validations.stats";
    // The first callable imports the measures under test. The second imports the libraries the
    // fixtures and checks use.
    tc::guarded_imports(
        [stats] {
            vq::from_import(ns, stats,
                            {"accuracy", "precision", "recall", "f1_score", "log_loss", "r_square",
                             "r_square_adjusted", "check_sparsity", "check_correlation",
                             "chi_square"});
            vq::from_import(ns, stats,
                            {"r_square_cox_snell", "r_square_mcfadden", "f_test", "mse", "mae",
                             "rmse", "dunn_index", "silhoutte_score",
                             "mutual_information_classification", "mutual_information_regression"});
            vq::from_import(ns, stats,
                            {"hl_test", "kurtosis_check", "skew_check", "rating_metrics",
                             "ranking_metrics"});
        },
        [] {
            vq::import_module(ns, "unittest");
            vq::from_import(ns, "unittest", {"TestCase"});
            vq::import_module(ns, "numpy", "np");
            vq::import_module(ns, "pandas", "pd");
            vq::from_import(ns, "sklearn.datasets", {"make_blobs"});
            vq::from_import(ns, "scipy.stats", {"binom"});
        });

    // X[:, 1:]: every row, the columns from the second on
    ns.set("FEATURE_COLUMNS",
           py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                          py::slice(py::int_(1), py::none(), py::none())));

    py::object cls = tc::make_case_class(
        ns, "SelfcheckMeasures",
        py::str("Test cases for stats class goes within this class as individual functions"));
    // By default the unittest loader collects only methods whose names start with "test", so every
    // registered name must keep that prefix to be run.
    tc::add_method(cls, "test_accuracy", test_accuracy);
    tc::add_method(cls, "test_precision", test_precision);
    tc::add_method(cls, "test_recall", test_recall);
    tc::add_method(cls, "test_f1_score", test_f1_score);
    tc::add_method(cls, "test_r_square_cox_snell", test_r_square_cox_snell);
    tc::add_method(cls, "test_r_square_mcfadden", test_r_square_mcfadden);
    tc::add_method(cls, "test_f_test", test_f_test);
    tc::add_method(cls, "test_log_loss", test_log_loss);
    tc::add_method(cls, "test_r_square", test_r_square);
    tc::add_method(cls, "test_r_square_adjusted", test_r_square_adjusted);
    tc::add_method(cls, "test_mae", test_mae);
    tc::add_method(cls, "test_mse", test_mse);
    tc::add_method(cls, "test_rmse", test_rmse);
    tc::add_method(cls, "test_dunn_index", test_dunn_index);
    tc::add_method(cls, "test_silhoutte_score", test_silhoutte_score);
    tc::add_method(cls, "test_check_sparsity", test_check_sparsity);
    tc::add_method(cls, "test_check_correlation", test_check_correlation);
    tc::add_method(cls, "test_mutual_information_classification",
                   test_mutual_information_classification);
    tc::add_method(cls, "test_mutual_information_regression", test_mutual_information_regression);
    tc::add_method(cls, "test_chi_square", test_chi_square);
    tc::add_method(cls, "test_hl_test", test_hl_test);
    tc::add_method(cls, "test_kurtosis_check", test_kurtosis_check);
    tc::add_method(cls, "test_skew_check", test_skew_check);
    tc::add_method(cls, "test_rating_metrics", test_rating_metrics);
    tc::add_method(cls, "test_ranking_metrics", test_ranking_metrics);
    ns.set("SelfcheckMeasures", cls);

    // The script entry `if __name__ == "__main__": unittest.main()` cannot fire
    // here: an extension module never runs as __main__. The package launcher
    // varquel.validation_tests.run runs this module under the unit-test runner.
}
