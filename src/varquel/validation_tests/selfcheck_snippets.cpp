// Self-checks of the code-generation snippets: unittest checks of the
// data-preparation snippets of frame_snippets, the Gini index of
// score_snippets and the random-forest, logistic and linear model searches
// of label_tuning and value_tuning.
//
// The checks run the snippets on the breast-cancer and Boston sample data
// and compare the results with stored values; those values are the
// acceptance data of the snippets (column labels, row orders, rounding,
// scores and the verdict line each search prints).
//
// Every imported name is read from this module's namespace when a check
// runs, as Python globals would be, so a rebound name is honoured. The
// imports are unguarded: one missing snippet fails the whole module load.
//
// All check methods are named test_*, so the standard loader finds them
// without a load_tests hook. The module has no script entry; run it with
// `python -m varquel.validation_tests.run selfcheck_snippets`.
#include <testcase.hpp>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace tc = vq::testcase;
using tc::float_list;
using tc::int_list;
using tc::str_list;

namespace {

// Holds every import, constant and check class of this module. The initializer at the end fills it
// before any class is built, and each helper below looks its names up here only when it runs.
vq::Namespace ns;

// ------------------------------------------------------------- helpers

// [text for _ in range(count)]
py::list texts(const char* text, int count) {
    py::list out;
    // A count of zero or less leaves the list empty.
    for (int i = 0; i < count; ++i) out.append(py::str(text));
    return out;
}

// a + b for two lists
py::list joined(const py::list& a, const py::list& b) {
    // Builds a new list, all of a and then all of b, and leaves both inputs untouched;
    // joined(texts("Yes", 10), texts("No", 10)) has 20 items.
    py::list out;
    for (py::handle v : a) out.append(v);
    for (py::handle v : b) out.append(v);
    return out;
}

// pd.DataFrame(data["data"], columns=data.feature_names)
py::object breast_cancer_frame(const py::object& data) {
    // The Bunch is read both ways here: its array by key and its feature names by attribute.
    return ns("pd").attr("DataFrame")(data[py::str("data")],
                                      py::arg("columns") = data.attr("feature_names"));
}

// data = datasets.load_breast_cancer(); df = <the frame>
py::object load_breast_cancer_frame() {
    py::object data = ns("datasets").attr("load_breast_cancer")();
    return breast_cancer_frame(data);
}

// The Yes/No attendance frame: 20 rows of ("Yes"/"No", "Present"/"Absent"),
// from the iterator of pairs that zip makes of the two lists.
py::object yes_no_frame() {
    // Ten "Yes" then ten "No" beside five "Present" then fifteen "Absent" give three row groups:
    // rows 0–4 Yes/Present, rows 5–9 Yes/Absent and rows 10–19 No/Absent.
    py::list answers = joined(texts("Yes", 10), texts("No", 10));
    py::list attendance = joined(texts("Present", 5), texts("Absent", 15));
    py::object dummy_list = vq::builtin("zip")(answers, attendance);
    py::list columns;
    // The first label comes from the module constant, so the frame's column is whatever
    // const_yes_no holds when the check runs.
    columns.append(ns("const_yes_no"));
    columns.append(py::str("Attendance"));
    return ns("pd").attr("DataFrame")(dummy_list, py::arg("columns") = columns);
}

// element `index` of the typing pair, which must unpack into two items
py::object typing(const py::object& pair, Py_ssize_t index) { return vq::unpack(pair, 2)[index]; }

// frame[label].values.tolist()
py::object column_list(const py::object& frame, const char* label) {
    // Converting through .values.tolist() gives a plain Python list, so the equality checks
    // compare a list with the stored list and not a Series.
    return frame[py::str(label)].attr("values").attr("tolist")();
}

// frame.columns.values.tolist()
py::object column_labels(const py::object& frame) {
    return frame.attr("columns").attr("values").attr("tolist")();
}

// [value] * times, for a float
py::list floats(double value, int times) {
    py::list out;
    for (int i = 0; i < times; ++i) out.append(py::float_(value));
    return out;
}

// np.round(frame[col].std(), 2)
py::object rounded_spread(const py::object& frame, py::handle col) {
    // Rounding to two places lets a spread that is close to a target count as the target; for
    // example, 0.9996 becomes 1.0.
    return ns("np").attr("round")(frame[col].attr("std")(), 2);
}

// ------------------------------------------------------------ TestSummary

void test_find_column_types(py::object self) {
    py::object df = load_breast_cancer_frame();
    // Every check treats item 0 of the typing pair as the categorical columns and item 1 as the
    // numerical ones. With 450 as the second argument, the two named columns come back as
    // categorical.
    py::object categorical_columns = typing(ns("find_columns_type")(df, 450), 0);
    tc::check(self, "assertEqual", categorical_columns,
              str_list({"mean symmetry", "worst smoothness"}));
    // With the default second argument, no breast-cancer column is categorical.
    categorical_columns = typing(ns("find_columns_type")(df), 0);
    tc::check(self, "assertEqual", categorical_columns, py::list());
}

void test_numericals_summary(py::object self) {
    py::object df = load_breast_cancer_frame();
    // df[df.columns[:5]]
    df = df[df.attr("columns")[py::slice(py::none(), py::int_(5), py::none())]];
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    py::object out_df = ns("numericals_summary")(df, numerical_columns);

    // unittest's assertAlmostEqual returns at once on equal operands and otherwise subtracts them,
    // which raises TypeError for lists. These list checks therefore pass only when the summary
    // equals the stored values exactly.
    tc::check(self, "assertAlmostEqual", column_list(out_df, "count"), floats(569.0, 5));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "mean"),
              float_list({14.127, 19.29, 91.969, 654.889, 0.096}));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "std"),
              float_list({3.524, 4.301, 24.299, 351.914, 0.014}));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "min"),
              float_list({6.981, 9.71, 43.79, 143.5, 0.053}));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "max"),
              float_list({28.11, 39.28, 188.5, 2501.0, 0.163}));
    // The sample data has no gaps, so every column's missing share is 0.0.
    tc::check(self, "assertAlmostEqual", column_list(out_df, "missing_%"), floats(0.0, 5));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "nuniques"),
              int_list({456, 479, 522, 539, 474}));
}

void test_categorical_summary(py::object self) {
    py::object df = yes_no_frame();
    // Both columns of the Yes/No frame are categorical, so each summary list below has two
    // entries.
    py::object categorical_columns = typing(ns("find_columns_type")(df), 0);
    py::object out_df = ns("categoricals_summary")(df, categorical_columns);
    // the column's own tolist, without .values
    auto as_list = [&out_df](const char* label) {
        return out_df[py::str(label)].attr("tolist")();
    };
    tc::check(self, "assertAlmostEqual", as_list("nuniques"), int_list({2, 2}));
    // Each count is 20, the row count of the Yes/No frame.
    tc::check(self, "assertAlmostEqual", as_list("count"), int_list({20, 20}));
    tc::check(self, "assertAlmostEqual", as_list("missing_%"), floats(0.0, 2));
}

void test_skew_kurtosis_summary(py::object self) {
    py::object df = load_breast_cancer_frame();
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    py::object out_df = ns("skew_kurtosis_summary")(df, numerical_columns);
    py::slice first_five(py::none(), py::int_(5), py::none());
    // Only the first five rows of each column are compared. The slice is taken on the Python list
    // that column_list returns.
    tc::check(self, "assertAlmostEqual", column_list(out_df, "Skew")[first_five],
              float_list({5.447, 5.11, 3.924, 3.444, 3.089}));
    tc::check(self, "assertAlmostEqual", column_list(out_df, "Kurtosis")[first_five],
              float_list({49.209, 48.861, 26.281, 21.402, 17.687}));
}

// ------------------------------------------------------------ TestFilters

// Unpacks a filter result into its two items.
std::pair<py::object, py::object> filter_pair(const py::object& result) {
    // Raises unless the result unpacks into exactly two items.
    py::list items = vq::unpack(result, 2);
    return {items[0], items[1]};
}

void test_pearson_correlation_filter(py::object self) {
    py::object df = load_breast_cancer_frame();
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    auto [count_df, out_df] = filter_pair(ns("pearson_correlation_filter")(df, numerical_columns));
    // One count per feature column, 30 in all, in feature order. In the stored data the survivors
    // below are exactly the columns whose count is 0, at positions 8, 9, 11, 14, 17, 18 and 28.
    tc::check(self, "assertAlmostEqual", column_list(count_df, "count_corr_cols"),
              int_list({6, 1, 6, 7, 1, 5, 4, 9, 0, 0,
                        2, 0, 2, 4, 0, 2, 1, 0, 0, 1,
                        6, 1, 7, 7, 1, 4, 4, 6, 0, 1}));
    // Survivors are listed in feature order; the texture-error name is read from its module
    // constant.
    py::list survivors = str_list({"mean symmetry", "mean fractal dimension"});
    survivors.append(ns("const_texture_error"));
    for (const char* label : {"smoothness error", "concave points error", "symmetry error",
                              "worst symmetry"}) {
        survivors.append(py::str(label));
    }
    tc::check(self, "assertEqual", column_labels(out_df), survivors);
}

void test_chi_square_filter(py::object self) {
    py::object df = yes_no_frame();
    py::object categorical_columns = typing(ns("find_columns_type")(df), 0);
    auto [count_df, out_df] = filter_pair(ns("chi_square_filter")(df, categorical_columns));
    // p = 0.039: each column is the other's dependent partner, so both go
    tc::check(self, "assertAlmostEqual", column_list(count_df, "count_corr_cols"),
              int_list({1, 1}));
    // Both columns are dropped, so the filtered frame has no column labels.
    tc::check(self, "assertEqual", column_labels(out_df), py::list());
}

void test_vif_filter(py::object self) {
    py::object df = load_breast_cancer_frame();
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    // The first item lists the VIF rows and the second is the filtered frame; the two lists below
    // hold the same 13 names.
    auto [vif_values, out_df] = filter_pair(ns("vif_filter")(df, numerical_columns));

    // These names follow the row order of vif_values, which is not the order of the frame's
    // columns.
    py::list by_factor = str_list({"worst area", "mean fractal dimension", "perimeter error",
                                   "fractal dimension error", "worst symmetry",
                                   "concave points error", "concavity error", "mean symmetry",
                                   "mean smoothness", "symmetry error"});
    by_factor.append(ns("const_texture_error"));
    by_factor.append(py::str("smoothness error"));
    by_factor.append(py::str("mean texture"));
    // Reads the column named "column" of the VIF table by attribute access.
    tc::check(self, "assertEqual", vif_values.attr("column").attr("values").attr("tolist")(),
              by_factor);

    // These are the same 13 names in the order the columns keep in the filtered frame.
    py::list in_frame_order = str_list({"mean texture", "mean smoothness", "mean symmetry",
                                        "mean fractal dimension"});
    in_frame_order.append(ns("const_texture_error"));
    for (const char* label : {"perimeter error", "smoothness error", "concavity error",
                              "concave points error", "symmetry error", "fractal dimension error",
                              "worst area", "worst symmetry"}) {
        in_frame_order.append(py::str(label));
    }
    tc::check(self, "assertEqual", column_labels(out_df), in_frame_order);
}

void test_p_val_filter(py::object self) {
    py::object datasets = ns("datasets");
    py::object data = datasets.attr("load_breast_cancer")();
    // Loads the data a second time to get the target array, the second item of the (X, y) pair.
    py::object y = vq::unpack(datasets.attr("load_breast_cancer")(py::arg("return_X_y") = true), 2)[1];
    // Wraps the target as a one-column frame labelled "target", which is the form p_val_filter is
    // given here.
    py::object target = ns("pd").attr("DataFrame")(y, py::arg("columns") = str_list({"target"}));
    py::object df = breast_cancer_frame(data);
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    auto [p_val_summary, out_df] =
        filter_pair(ns("p_val_filter")(df, target, numerical_columns));

    // p_val_summary[p_val_summary["Hypothesis"] == "Fail to Reject Null Hypothesis"]
    py::object mask = vq::compare(p_val_summary[py::str("Hypothesis")],
                                  py::str("Fail to Reject Null Hypothesis"), Py_EQ);
    py::object kept = p_val_summary[mask].attr("Variables").attr("values").attr("tolist")();
    // Three variables fail to reject the null hypothesis, in the order of the summary's rows.
    py::list expected = str_list({"mean fractal dimension"});
    expected.append(ns("const_texture_error"));
    expected.append(py::str("symmetry error"));
    tc::check(self, "assertEqual", kept, expected);
    // 27 matches the 30 feature columns less the three names listed above.
    tc::check(self, "assertEqual", tc::item(out_df.attr("shape"), 1), py::int_(27));
}

// ----------------------------------------------------------- TestEncoding

void test_standardize_encoder(py::object self) {
    py::object df = load_breast_cancer_frame();
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    py::object out_df = ns("standardize_encoder")(df, numerical_columns);
    // Each numerical column must have a rounded spread of 1.0 after encoding and a different
    // rounded spread before. A source column whose own spread already rounded to 1.0 would fail
    // the second check.
    for (py::handle col : numerical_columns) {
        tc::check(self, "assertAlmostEqual", rounded_spread(out_df, col), py::float_(1.0));
        tc::check(self, "assertTrue",
                  vq::compare(rounded_spread(df, col), rounded_spread(out_df, col), Py_NE));
    }
}

void test_onehot_encoder(py::object self) {
    py::object df = ns("pd").attr("DataFrame")();
    // Assigning a six-item list to an empty frame creates a frame of six rows with the one column.
    df[py::str("Gender")] = str_list({"Male", "Female", "Others", "Male", "Male", "Female"});
    py::object categorical_columns = typing(ns("find_columns_type")(df), 0);
    py::object out_df = ns("onehot_encoder")(df, categorical_columns);
    // assertListEqual needs both operands to be lists, which column_labels provides. The expected
    // labels are the column name joined to each distinct value, in alphabetical order of the
    // values.
    tc::check(self, "assertListEqual", column_labels(out_df),
              str_list({"Gender_Female", "Gender_Male", "Gender_Others"}));
}

void test_robust_scaler(py::object self) {
    py::object df = load_breast_cancer_frame();
    py::object numerical_columns = typing(ns("find_columns_type")(df), 1);
    py::object out_df = ns("robust_encoder")(df, numerical_columns);
    for (py::handle col : numerical_columns) {
        // 0 < spread < 2: the second comparison only when the first holds
        py::object spread = rounded_spread(out_df, col);
        py::object within = vq::compare(py::int_(0), spread, Py_LT);
        // When the first comparison fails, within keeps its false result. A spread of exactly 0 or
        // exactly 2 fails either way.
        if (vq::truth(within)) within = vq::compare(spread, py::int_(2), Py_LT);
        tc::check(self, "assertTrue", within);
        tc::check(self, "assertTrue",
                  vq::compare(rounded_spread(df, col), rounded_spread(out_df, col), Py_NE));
    }
}

// ------------------------------------------------------------ TestMetrics

void test_gini_index(py::object self) {
    py::object datasets = ns("datasets");
    py::object data = datasets.attr("load_breast_cancer")();
    py::list Xy = vq::unpack(datasets.attr("load_breast_cancer")(py::arg("return_X_y") = true), 2);
    py::object X = Xy[0];
    py::object y = Xy[1];
    py::object df = ns("pd").attr("DataFrame")(X, py::arg("columns") = data.attr("feature_names"));
    // Uses the split function reached through the model_selection module, not the directly
    // imported name, with the same 0.33 / 42 split as the other checks.
    py::list split = vq::unpack(ns("model_selection").attr("train_test_split")(
                                    df, y, py::arg("test_size") = 0.33, py::arg("random_state") = 42),
                                4);
    py::object X_train = split[0];
    py::object X_test = split[1];
    py::object y_train = split[2];
    py::object y_test = split[3];
    py::object model = ns("linear_model").attr("LogisticRegression")();
    model.attr("fit")(X_train, y_train);
    // model.predict_proba(X_test)[:, 1]
    py::object probability = model.attr("predict_proba")(X_test)[py::make_tuple(
        py::slice(py::none(), py::none(), py::none()), 1)];
    // The default solver stops before it converges on these unscaled features, and where it
    // stops depends on the BLAS kernel and thread count: measured over five kernels and one,
    // two and eight threads the index lies between 0.9901 and 0.9951, so two decimal places
    // (a distance below 0.005) do not hold everywhere.
    tc::check(self, "assertAlmostEqual", ns("gini_index")(y_test, probability), py::float_(0.99),
              py::arg("delta") = 0.01);
}

// ------------------------------------------------------ the search classes

// setUp: the sample data set as a feature frame and a one-column "target"
// frame, split 0.33 / 42 onto the instance.
void split_setup(py::object self, const char* loader) {
    // The loader is looked up by name on each call, so the same setup serves both the
    // breast-cancer and the Boston data.
    py::object pd = ns("pd");
    py::object data = ns(loader)();
    // Here the feature names are read by key; the frame helpers above read them by attribute.
    py::object features =
        pd.attr("DataFrame")(data[py::str("data")], py::arg("columns") = data[py::str("feature_names")]);
    // The target is a one-column frame, so y_train and y_test on the instance are frames rather
    // than arrays.
    py::object target =
        pd.attr("DataFrame")(data[py::str("target")], py::arg("columns") = str_list({"target"}));
    py::list split = vq::unpack(ns("train_test_split")(features, target, py::arg("test_size") = 0.33,
                                                       py::arg("random_state") = 42),
                                4);
    // The names follow train_test_split's output order: both feature parts first, then both target
    // parts.
    const char* fields[] = {"X_train", "X_test", "y_train", "y_test"};
    for (int i = 0; i < 4; ++i) py::setattr(self, fields[i], split[i]);
}

// <search>(self.X_train, self.X_test, self.y_train, self.y_test, n_iter=25, cv=5),
// unpacked into its four items; returns the summary table (the second).
py::object run_search(const py::object& self, const char* search) {
    // With n_iter=25 the stored score lists of the random-forest and logistic searches hold 25
    // values each; the linear search's stored lists hold four.
    py::object result = ns(search)(self.attr("X_train"), self.attr("X_test"), self.attr("y_train"),
                                   self.attr("y_test"), py::arg("n_iter") = 25, py::arg("cv") = 5);
    // Raises unless the search returns exactly four items; only the summary table is used.
    py::list items = vq::unpack(result, 4);  // best_oot_model, summary_df, best_search_model, search_object
    return items[1];
}

// for x in zip(computed, stored): self.assertAlmostEqual(x[0], x[1][, places])
void compare_scores(const py::object& self, const py::object& computed,
                    const std::vector<double>& stored, const py::object& places = py::none()) {
    py::list expected;
    for (double v : stored) expected.append(py::float_(v));
    // zip stops at the shorter sequence, so the number of pairs checked is the smaller of the two
    // lengths.
    for (py::handle x : vq::builtin("zip")(computed, expected)) {
        if (places.is_none()) {
            // Without places, unittest rounds each difference to 7 places, so two values must
            // agree within 5e-8.
            tc::check(self, "assertAlmostEqual", tc::item(x, 0), tc::item(x, 1));
        } else {
            // places=1 passes a difference that rounds to 0.0 at one decimal, i.e. one below 0.05.
            tc::check(self, "assertAlmostEqual", tc::item(x, 0), tc::item(x, 1), places);
        }
    }
}

// self.assertDictEqual(summary_df["params"][0], expected): the row labelled 0.
// A float parameter of the grid (a geomspace point, computed through pow) may
// differ in its last bits between processors and numpy builds, so a float that
// agrees with the stored one to 12 significant digits counts as that one.
void compare_first_params(const py::object& self, const py::object& summary_df,
                          const py::dict& expected) {
    // Picks the row labelled 0 from the params column, not necessarily the first row position.
    py::object params = summary_df[py::str("params")][py::int_(0)];
    // Only an exact dict gets the float tolerance; any other value goes to assertDictEqual
    // unchanged.
    if (PyDict_CheckExact(params.ptr())) {
        // Works on a copy, so the dict stored in the summary table is never rewritten.
        py::dict compared = py::reinterpret_borrow<py::dict>(params).attr("copy")();
        for (auto item : expected) {
            // Expected values that are not floats, such as ints, strings and bools, and keys
            // missing from the result, are left to the exact comparison.
            if (!PyFloat_Check(item.second.ptr()) || !compared.contains(item.first)) continue;
            py::object got = compared[item.first];
            if (!PyFloat_Check(got.ptr())) continue;
            double a = got.cast<double>(), b = item.second.cast<double>();
            // The bound is relative to the larger magnitude. A result 1e-15 away from
            // 2.154434690031882 lies within about 2.15e-12 and is replaced by the stored float.
            // Two zeros pass with a bound of 0.
            if (std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b))) {
                // Writing the stored float back makes that key compare equal, while every other
                // key is still compared exactly.
                compared[item.first] = item.second;
            }
        }
        params = compared;
    }
    tc::check(self, "assertDictEqual", params, expected);
}

// mock_print.assert_called_with(template.format(0.7, 0.7))
void verdict_printed(const py::object& mock_print, const char* line) {
    // Both placeholders are filled with 0.7. assert_called_with checks only the most recent print
    // call, so this verdict must be the last line the search prints.
    mock_print.attr("assert_called_with")(vq::format(line, 0.7, 0.7));
}

// repeated(0.0, 9) gives nine zeros.
std::vector<double> repeated(double value, int times) { return std::vector<double>(times, value); }

// Concatenates the parts in the order given; the stored score lists are built from runs of
// repeated values and literal blocks.
std::vector<double> chain(std::initializer_list<std::vector<double>> parts) {
    std::vector<double> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ------------------------------------------- ClassificationSearchScripts

void classification_setup(py::object self) { split_setup(self, "load_breast_cancer"); }

void test_random_forest_classification(py::object self, py::object mock_print) {
    py::object summary_df = run_search(self, "search_random_forest_classification");

    py::object temp = column_list(summary_df, "train_gini");
    // The stored train scores come to 2 + 5 + 9 + 9 = 25 values, the last nine 0.0.
    compare_scores(self, temp,
                   chain({repeated(0.9543834015195793, 2), repeated(0.914669783752192, 5),
                          {0.8324079485680886, 0.8393045002922266, 0.84354178842782,
                           0.8228521332554064, 0.8324079485680886, 0.9432495616598482,
                           0.9570426651081241, 0.9432495616598482, 0.8658094681472823},
                          repeated(0.0, 9)}));
    temp = column_list(summary_df, "test/oot_gini");
    // The stored test/oot scores come to 2 + 5 + 5 + 2 + 2 + 9 = 25 values.
    compare_scores(self, temp,
                   chain({repeated(0.8989761934130998, 2), repeated(0.889108178117676, 5),
                          repeated(0.8872579252497843, 5), repeated(0.8840508202787714, 2),
                          {0.869125447144443, 0.8326137905513755}, repeated(0.0, 9)}));

    py::dict params;
    params["random_state"] = py::int_(42);
    params["n_estimators"] = py::int_(162);
    params["min_samples_split"] = py::int_(24);
    params["max_depth"] = py::int_(15);
    compare_first_params(self, summary_df, params);

    verdict_printed(mock_print,
                    "Search script was able to find random forest models above {} train and {} "
                    "test/oot_threshold");
}

void test_logistic_regression(py::object self, py::object mock_print) {
    py::object summary_df = run_search(self, "search_logistic_regression_classification");

    // Unscaled features and solvers stopped at their iteration limits: these scores move with
    // the BLAS kernel and thread count, by up to 0.022 measured, inside the one-decimal margin.
    py::object temp = column_list(summary_df, "test/oot_gini");
    // Here the stored list comes to 3 + 3 + 4 + 8 + 1 + 6 = 25 values, compared to one decimal
    // place.
    compare_scores(self, temp,
                   chain({repeated(0.9370914024916741, 3), repeated(0.9288269396817566, 3),
                          {0.9221660293573455, 0.9155051190329346, 0.9072406562230173,
                           0.900579745898606},
                          repeated(0.8872579252497843, 8), {0.880597014925373},
                          repeated(0.8789934624398668, 6)}),
                   py::int_(1));

    py::dict params;
    params["solver"] = py::str("lbfgs");
    // The penalty is the string "none", compared exactly as a string.
    params["penalty"] = py::str("none");
    params["fit_intercept"] = py::bool_(false);
    // This is the one float in the expected parameters, so it is the key that compare_first_params
    // may match within its relative tolerance.
    params["C"] = py::float_(2.154434690031882);
    compare_first_params(self, summary_df, params);

    verdict_printed(mock_print,
                    "Search script was able to find logistic regression models above {} train "
                    "and {} test/oot_threshold");
}

// -------------------------------------------------- RegressionSearchTest

void regression_setup(py::object self) { split_setup(self, "load_boston"); }

// temp = train_r2 as a list; then the test/oot_r2 column's values
void compare_r2(const py::object& self, const py::object& summary_df,
                const std::vector<double>& train, const std::vector<double>& test) {
    // The train scores are compared as a Python list.
    py::object temp = column_list(summary_df, "train_r2");
    compare_scores(self, temp, train);
    // The test scores are compared as the column's array, and zip yields its elements one by one.
    compare_scores(self, summary_df[py::str("test/oot_r2")].attr("values"), test);
}

void test_random_forest_regression(py::object self, py::object mock_print) {
    py::object summary_df = run_search(self, "search_random_forest_regression");
    // Both stored lists have 25 values. The last nine of each are near zero or slightly negative,
    // and they are checked at the default 7 places like the rest.
    compare_r2(self, summary_df,
               {0.9110634066322055, 0.9111360308425328, 0.8880315652299554, 0.8853167997349239,
                0.8076962510870751, 0.72581797989224, 0.7245263680793497, 0.7245263680793497,
                0.725116874966835, 0.7249042720329736, 0.6232280993543174, 0.606511042107037,
                0.604652404105365, 0.6057549230277472, 0.6046204196419696, 0.5902147494786016,
                -7.221805755852628e-06, -7.221805755852628e-06, -2.7917786531439504e-06,
                -1.403215263762192e-06, -1.287909910496765e-06, -1.287909910496765e-06,
                -1.0521845050792678e-06, -2.1538163830214785e-07, -1.969655316624852e-07},
               {0.8458348582352039, 0.8438121481285568, 0.8305693951578867, 0.8302948837895958,
                0.7626569441902276, 0.6708043737443034, 0.6702913030818716, 0.6702913030818716,
                0.6700099321688049, 0.669973299306179, 0.5805875058340886, 0.5625007289716317,
                0.5608563007721278, 0.5608048795930276, 0.5599599194391351, 0.5513897245722796,
                -0.02239503831502776, -0.02239503831502776, -0.022724575691420945,
                -0.022883078720566274, -0.022899313354024953, -0.022899313354024953,
                -0.0229349624749835, -0.02311892870981258, -0.02312558628057615});

    py::dict params;
    params["random_state"] = py::int_(42);
    // These are the same expected parameters as in the random-forest classification search.
    params["n_estimators"] = py::int_(162);
    params["min_samples_split"] = py::int_(24);
    params["max_depth"] = py::int_(15);
    compare_first_params(self, summary_df, params);

    verdict_printed(mock_print,
                    "Search script was able to find random forest models above {} train and {} "
                    "test/oot_threshold");
}

void test_linear_regression(py::object self, py::object mock_print) {
    py::object summary_df = run_search(self, "search_linear_regression");
    // The linear search's summary has four rows in the stored data.
    compare_r2(self, summary_df,
               {0.7392344370995025, 0.7392344370995025, 0.716527470139233, 0.716527470139233},
               {0.7261570836552478, 0.7261570836552476, 0.6881037280185596, 0.6881037280185596});

    py::dict params;
    params["normalize"] = py::bool_(true);
    params["fit_intercept"] = py::bool_(true);
    compare_first_params(self, summary_df, params);

    verdict_printed(mock_print,
                    "Search script was able to find linear regression models above {} train and "
                    "{} test/oot_threshold");
}

// ------------------------------------------------------------- classes

void add_setup(py::handle cls, std::function<void(py::object)> body) {
    tc::MethodOptions none_returned;
    none_returned.returns_none = true;  // def setUp(self) -> None
    // setUp runs before each check method, so every check starts from a freshly made split.
    tc::add_method(cls, "setUp", std::move(body), none_returned);
}

// @patch("builtins.print"), made with the module's patch as the class is built
void add_print_check(py::handle cls, const char* name,
                     std::function<void(py::object, py::object)> body) {
    // The patch object is made once when the class is built, so patch must already be imported.
    // The decorated method receives the print mock as its second argument.
    tc::add_decorated_method(cls, name, ns("patch")("builtins.print"), std::move(body));
}

py::object case_class(const char* name) { return tc::make_case_class(ns, name); }

}  // namespace

// The order of steps matters: attach the namespace, import, set the constants, then build the
// classes, because add_print_check reads patch from the namespace at build time.
VQ_MODULE(selfcheck_snippets, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "numpy", "np");
    vq::import_module(ns, "pandas", "pd");
    vq::from_import(ns, "unittest.mock", {"patch"});
    vq::from_import(ns, "unittest", {"TestCase"});
    vq::from_import(ns, "sklearn", {"datasets", "model_selection", "linear_model"});
    vq::from_import(ns, "sklearn.datasets", {"load_boston", "load_breast_cancer"});
    vq::from_import(ns, "sklearn.model_selection", {"train_test_split"});
    const char* frame_snippets = "varquel.code_generation.frame_snippets";
    vq::from_import(ns, frame_snippets,
                    {"find_columns_type", "numericals_summary", "categoricals_summary",
                     "skew_kurtosis_summary", "pearson_correlation_filter", "chi_square_filter",
                     "vif_filter", "p_val_filter"});
    vq::from_import(ns, frame_snippets, {"standardize_encoder", "onehot_encoder", "robust_encoder"});
    vq::from_import(ns, "varquel.code_generation.score_snippets", {"gini_index"});
    vq::from_import(ns, "varquel.code_generation.label_tuning",
                    {"search_xgb_classification", "search_random_forest_classification",
                     "search_logistic_regression_classification"});
    vq::from_import(ns, "varquel.code_generation.value_tuning",
                    {"search_linear_regression", "search_xgb_regression",
                     "search_random_forest_regression"});

    // The constants are set before any check runs, and the checks read them from the namespace at
    // run time.
    ns.set("const_yes_no", py::str("Yes/No"));
    ns.set("const_texture_error", py::str("texture error"));

    // Each class is built on the module's TestCase and then stored under its own name in the
    // namespace.
    py::object summary = case_class("TestSummary");
    tc::add_method(summary, "test_find_column_types", test_find_column_types);
    tc::add_method(summary, "test_numericals_summary", test_numericals_summary);
    tc::add_method(summary, "test_categorical_summary", test_categorical_summary);
    tc::add_method(summary, "test_skew_kurtosis_summary", test_skew_kurtosis_summary);
    ns.set("TestSummary", summary);

    py::object filters = case_class("TestFilters");
    tc::add_method(filters, "test_pearson_correlation_filter", test_pearson_correlation_filter);
    tc::add_method(filters, "test_chi_square_filter", test_chi_square_filter);
    tc::add_method(filters, "test_vif_filter", test_vif_filter);
    tc::add_method(filters, "test_p_val_filter", test_p_val_filter);
    ns.set("TestFilters", filters);

    py::object encoding = case_class("TestEncoding");
    tc::add_method(encoding, "test_standardize_encoder", test_standardize_encoder);
    tc::add_method(encoding, "test_onehot_encoder", test_onehot_encoder);
    tc::add_method(encoding, "test_robust_scaler", test_robust_scaler);
    ns.set("TestEncoding", encoding);

    py::object metrics = case_class("TestMetrics");
    tc::add_method(metrics, "test_gini_index", test_gini_index);
    ns.set("TestMetrics", metrics);

    py::object classification = case_class("ClassificationSearchScripts");
    add_setup(classification, classification_setup);
    // Both search classes have a method named test_random_forest; they live on different classes,
    // so neither replaces the other.
    add_print_check(classification, "test_random_forest", test_random_forest_classification);
    add_print_check(classification, "test_logistic_regression", test_logistic_regression);
    ns.set("ClassificationSearchScripts", classification);

    py::object regression = case_class("RegressionSearchTest");
    add_setup(regression, regression_setup);
    add_print_check(regression, "test_random_forest", test_random_forest_regression);
    add_print_check(regression, "test_linear_regression", test_linear_regression);
    ns.set("RegressionSearchTest", regression);
}
