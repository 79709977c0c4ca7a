// Self-checks of the feature-target correlation structure,
// varquel.validations.stats.target_assoc.
//
// TestHelperRegression runs the linearity verdict and the Pearson and
// Spearman tests over every Boston feature column; TestHelperClassification
// runs the ANOVA, Kendall and chi-square tests on the diabetes data and on
// short literal sequences; SelfcheckAssoc pins two columns of the summary
// table on the Boston data. No randomness, no files.
//
// The operations under check and the libraries are read from this module's
// namespace when a check runs, as Python globals would be.
#include <testcase.hpp>

#include <initializer_list>
#include <utility>

namespace py = pybind11;
namespace tc = vq::testcase;
using tc::int_list;
using tc::str_list;

namespace {

vq::Namespace ns;

// ------------------------------------------------------------- fixtures

// The recipe of both fixtures, with datasets.<loader>:
//   data = datasets.<loader>(); self.features = data.feature_names
//   df = pd.DataFrame(data["data"], columns=self.features)
//   _, y = datasets.<loader>(return_X_y=True); df["target"] = y
//   self.data = df[self.features]; self.target = df["target"]
void set_up_with(py::handle self, const char* loader) {
    py::object record = ns("datasets").attr(loader)();
    py::setattr(self, "features", record.attr("feature_names"));
    py::object df = ns("pd").attr("DataFrame")(record[py::str("data")],
                                               py::arg("columns") = self.attr("features"));
    py::list pair = vq::unpack(ns("datasets").attr(loader)(py::arg("return_X_y") = true), 2);
    df[py::str("target")] = pair[1];
    py::setattr(self, "data", df[self.attr("features")]);
    py::setattr(self, "target", df[py::str("target")]);
}

void assert_equal(py::handle self, py::handle got, py::handle expected) {
    tc::check(self, "assertEqual", got, expected);
}

// ---------------------------------------------------- regression helpers

void regression_set_up(py::object self) { set_up_with(self, "load_boston"); }

// One call of the operation per column of self.data, in column order; the
// threshold, when given, goes third by position.
py::list per_column(py::handle self, const char* operation, py::object threshold = py::object()) {
    py::object data = self.attr("data");
    py::object target = self.attr("target");
    py::list output;
    for (py::handle col : data.attr("columns")) {
        py::object column = data[col];
        if (threshold) {
            output.append(ns(operation)(column, target, threshold));
        } else {
            output.append(ns(operation)(column, target));
        }
    }
    return output;
}

void test_helper_find_linearity(py::object self) {
    py::list linear_output = per_column(self, "helper_find_linearity");
    assert_equal(self, linear_output,
                 str_list({"Linear", "Linear", "Linear", "Non Linear", "Linear", "Linear", "Linear",
                           "Non Linear", "Linear", "Linear", "Linear", "Linear", "Linear"}));
}

void test_helper_pearson(py::object self) {
    py::list bool_output = per_column(self, "helper_pearson", py::float_(0.6));
    assert_equal(self, bool_output, int_list({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

void test_helper_spearman(py::object self) {
    py::list bool_output = per_column(self, "helper_spearman", py::float_(0.6));
    assert_equal(self, bool_output, int_list({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

// ------------------------------------------------ classification helpers

void classification_set_up(py::object self) { set_up_with(self, "load_diabetes"); }

// The literal sequences; every use builds a new list.
py::list first_sequence() { return int_list({1, 1, 1, 0, 0, 0, 0}); }
py::list second_sequence() { return int_list({1, 1, 1, 0, 0, 0, 1}); }
py::list third_sequence() { return int_list({1, 1, 1, 1, 1, 0, 1}); }

py::object series(const py::list& values) { return ns("pd").attr("Series")(values); }

py::object sex(py::handle self) { return self.attr("data")[py::str("sex")]; }

void test_helper_anova(py::object self) {
    py::object anova_out = ns("helper_anova")(sex(self), self.attr("target"), 0.5);
    assert_equal(self, anova_out, py::int_(1));
    anova_out = ns("helper_anova")(sex(self), self.attr("target"), 0.2);
    assert_equal(self, anova_out, py::int_(0));
}

void test_helper_kendall(py::object self) {
    py::object kendall_out = ns("helper_kendall")(sex(self), self.attr("target"), 0.7);
    assert_equal(self, kendall_out, py::int_(0));
    kendall_out = ns("helper_kendall")(first_sequence(), second_sequence(), 0.7);
    assert_equal(self, kendall_out, py::int_(1));
}

void test_helper_chi2(py::object self) {
    py::object chi2_out =
        ns("helper_chi2")(series(first_sequence()), series(second_sequence()), 0.5);
    assert_equal(self, chi2_out, py::int_(1));
    chi2_out = ns("helper_chi2")(series(first_sequence()), series(third_sequence()), 0.4);
    assert_equal(self, chi2_out, py::int_(0));
}

// ------------------------------------------------------ summary table

// correlation_summary[column].values.tolist()
py::object column_list(const py::object& table, const char* column) {
    return table[py::str(column)].attr("values").attr("tolist")();
}

void test_correlation_with_target(py::object self) {
    // the Boston recipe of the fixtures, in locals
    py::object data = ns("datasets").attr("load_boston")();
    py::object features = data.attr("feature_names");
    py::object df =
        ns("pd").attr("DataFrame")(data[py::str("data")], py::arg("columns") = features);
    py::list pair = vq::unpack(ns("datasets").attr("load_boston")(py::arg("return_X_y") = true), 2);
    df[py::str("target")] = pair[1];
    data = df[features];
    py::object target = df[py::str("target")];

    py::object correlation_summary =
        ns("correlation_with_target")(data, target, py::str("auto-2"), py::str("numeric"));
    assert_equal(self, column_list(correlation_summary, "Columns to Remove"),
                 str_list({"CRIM,ZN,INDUS,NOX,RM,AGE,RAD,TAX,PTRATIO,B,LSTAT", "DIS", "CHAS"}));
    assert_equal(self, column_list(correlation_summary, "Method used"),
                 str_list({"Pearson Correlation", "Spearman Correlation", "Kendall Correlation"}));
}

}  // namespace

VQ_MODULE(selfcheck_assoc, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    // Unguarded: a missing library fails the whole module.
    const char* target_assoc = "varquel.validations.stats.target_assoc";
    vq::from_import(ns, "unittest", {"TestCase"});
    vq::from_import(ns, target_assoc,
                    {"helper_chi2", "helper_kendall", "helper_anova", "helper_spearman",
                     "helper_find_linearity", "helper_pearson"});
    vq::from_import(ns, target_assoc, {"correlation_with_target"});
    vq::from_import(ns, "sklearn", {"datasets"});
    vq::import_module(ns, "pandas", "pd");

    tc::MethodOptions none_returned;
    none_returned.returns_none = true;

    py::object regression = tc::make_case_class(ns, "TestHelperRegression");
    tc::add_method(regression, "setUp", regression_set_up, none_returned);
    tc::add_method(regression, "test_helper_find_linearity", test_helper_find_linearity);
    tc::add_method(regression, "test_helper_pearson", test_helper_pearson);
    tc::add_method(regression, "test_helper_spearman", test_helper_spearman);
    ns.set("TestHelperRegression", regression);

    py::object classification = tc::make_case_class(ns, "TestHelperClassification");
    tc::add_method(classification, "setUp", classification_set_up, none_returned);
    tc::add_method(classification, "test_helper_anova", test_helper_anova);
    tc::add_method(classification, "test_helper_kendall", test_helper_kendall);
    tc::add_method(classification, "test_helper_chi2", test_helper_chi2);
    ns.set("TestHelperClassification", classification);

    py::object summary = tc::make_case_class(ns, "SelfcheckAssoc");
    tc::add_method(summary, "test_correlation_with_target", test_correlation_with_target);
    ns.set("SelfcheckAssoc", summary);

    // No script entry. Every check is named test_*, so the default loader
    // collects them all without a load_tests hook; run the module with
    // `python -m varquel.validation_tests.run <module>` or
    // `python -m unittest varquel.validation_tests.<module>`.
}
