// Self-checks of the enactment module varquel.validations.remedy.
//
// SelfcheckRemedyHelpers pins the four column removals of EnactHelper on a
// breast-cancer split rebuilt by setUp before every check: which columns each
// removal flags, in which order, and that it drops them from the helper's own
// training table. SelfcheckRemedy runs the three enactments of Enact end to
// end; those runs compare nothing and pass when the enactment returns. They
// write their charts and reports under ./Enacting_Reports in the working
// directory, as the enactment always does.
//
// Every imported name and every column-name constant is read from this
// module's namespace when a check runs, as Python globals would be.
#include <testcase.hpp>

#include <initializer_list>
#include <utility>

namespace py = pybind11;
namespace tc = vq::testcase;
using tc::str_list;

namespace {

vq::Namespace ns;

// ------------------------------------------------------------- fixtures

// The breast-cancer or Boston feature frame and its target, loaded twice as
// the checks do: once for the feature names, once for the arrays.
std::pair<py::object, py::object> feature_frame(const char* loader) {
    py::object data = ns(loader)();
    py::list Xy = vq::unpack(ns(loader)(py::arg("return_X_y") = true), 2);
    py::object df = ns("pd").attr("DataFrame")(Xy[0], py::arg("columns") = data.attr("feature_names"));
    return {df, Xy[1]};
}

// self.X_train, self.X_test, self.y_train, self.y_test =
//     train_test_split(df, y, test_size=0.33, random_state=42)
void split_onto(py::handle self, const py::object& df, const py::object& y) {
    py::list parts = vq::unpack(
        ns("train_test_split")(df, y, py::arg("test_size") = 0.33, py::arg("random_state") = 42), 4);
    py::setattr(self, "X_train", parts[0]);
    py::setattr(self, "X_test", parts[1]);
    py::setattr(self, "y_train", parts[2]);
    py::setattr(self, "y_test", parts[3]);
}

// self.model = <estimator>(); self.model.fit(self.X_train, self.y_train)
void fit_model_onto(py::handle self, const char* estimator) {
    py::setattr(self, "model", ns(estimator)());
    self.attr("model").attr("fit")(self.attr("X_train"), self.attr("y_train"));
}

// The five fixture attributes in the helper's parameter order.
py::tuple fixture_arguments(py::handle self) {
    return py::make_tuple(self.attr("X_train"), self.attr("y_train"), self.attr("X_test"),
                          self.attr("y_test"), self.attr("model"));
}

// EnactHelper(self.X_train, self.y_train, self.X_test, self.y_test, self.model, **keywords)
py::object helper(py::handle self, py::dict keywords = py::dict()) {
    return ns("EnactHelper")(*fixture_arguments(self), **keywords);
}

// A column-name constant of this module.
py::object constant(const char* name) { return ns(name); }

// An expected list: literal names and module constants, in stored order.
struct Name {
    const char* text;
    bool is_constant;
};
Name lit(const char* text) { return {text, false}; }
Name con(const char* name) { return {name, true}; }

py::list names(std::initializer_list<Name> entries) {
    py::list out;
    for (const Name& e : entries) out.append(e.is_constant ? constant(e.text) : py::str(e.text));
    return out;
}

void assert_equal(py::handle self, py::handle got, py::handle expected) {
    tc::check(self, "assertEqual", got, expected);
}

// ------------------------------------------------------- removal checks

void helpers_set_up(py::object self) {
    auto [df, y] = feature_frame("load_breast_cancer");
    split_onto(self, df, y);
    fit_model_onto(self, "LogisticRegression");
}

void test_remove_columns_sparsity(py::object self) {
    py::object enact_object = helper(self);
    py::object columns_removed = enact_object.attr("remove_columns_sparsity")();
    assert_equal(self, columns_removed, py::str("Empty_list"));

    // Damages the check's own table through its columns. The second write
    // lands in the table only where a column is a view of it (pandas 1.x).
    py::object nan = vq::builtin("float")(py::str("Nan"));
    self.attr("X_train")[py::str("worst area")] = nan;
    py::object mean_radius = self.attr("X_train")[py::str("mean radius")];
    mean_radius[py::slice(py::int_(0), py::int_(300), py::none())] = nan;

    py::object columns_before = tc::item(self.attr("X_train").attr("shape"), 1);
    enact_object = helper(self);
    columns_removed = enact_object.attr("remove_columns_sparsity")();
    py::object columns_after = tc::item(enact_object.attr("X_train").attr("shape"), 1);
    assert_equal(self, columns_before, columns_after + py::int_(2));
    assert_equal(self, columns_removed, str_list({"mean radius", "worst area"}));
}

void test_remove_columns_correlation(py::object self) {
    py::dict keywords;
    keywords["correlation_threshold"] = py::float_(0.90);
    keywords["vif_factor"] = py::int_(500);
    py::object enact_object = helper(self, keywords);
    // the constructor leaves the target type to the caller
    py::setattr(enact_object, "target_type", py::str("categorical"));
    py::object correlated_columns = enact_object.attr("remove_columns_correlation")();

    py::dict expected;
    expected["Pearson"] = names({
        lit("mean perimeter"), lit("mean area"), lit("mean concave points"),
        con("const_perimeter_error"), con("const_area_error"), lit("worst radius"),
        lit("worst texture"), lit("worst perimeter"), lit("worst area"),
        lit("worst concave points"),
    });
    expected["VIF"] = py::str("Empty_list");
    expected["Target Correlation"] = names({
        lit("mean fractal dimension"), lit("texture error"), con("const_smoothness_error"),
        con("const_compactness_error"), con("const_concavity_error"),
        con("const_symmetry_error"), con("const_fractal_dimension_error"),
        lit("worst fractal dimension"),
    });
    assert_equal(self, correlated_columns, expected);
}

// The shape of the skew and kurtosis checks: the first removal returns the
// expected names, a second one on the same helper finds nothing left.
void removal_twice(py::handle self, const char* removal, std::initializer_list<Name> expected) {
    py::object enact_object = helper(self);
    py::object removed = enact_object.attr(removal)();
    py::list columns = names(expected);
    assert_equal(self, removed, columns);
    removed = enact_object.attr(removal)();
    assert_equal(self, removed, py::str("Empty_list"));
}

void test_remove_skew(py::object self) {
    removal_twice(self, "remove_skew",
                  {con("const_area_error"), con("const_concavity_error"),
                   con("const_fractal_dimension_error"), con("const_perimeter_error"),
                   lit("radius error"), con("const_smoothness_error"),
                   con("const_symmetry_error"), con("const_compactness_error")});
}

void test_remove_kurtosis(py::object self) {
    removal_twice(self, "remove_kurtosis",
                  {con("const_concavity_error"), con("const_area_error"),
                   con("const_fractal_dimension_error"), con("const_perimeter_error"),
                   lit("radius error"), con("const_smoothness_error"),
                   lit("concave points error"), con("const_symmetry_error"),
                   con("const_compactness_error"), lit("worst symmetry"), lit("worst area"),
                   lit("mean area"), lit("mean fractal dimension"),
                   lit("worst fractal dimension"), lit("worst compactness"),
                   lit("texture error")});
}

// -------------------------------------------------------- enactment runs

// Builds the run's own split and model, then
// Enact(self.X_train, self.y_train, self.X_test, self.y_test, self.model, **thresholds)
// and calls its enactment; the result is not used.
void enact(py::handle self, const char* loader, const char* estimator, const py::dict& thresholds,
           const char* enactment) {
    auto [df, y] = feature_frame(loader);
    split_onto(self, df, y);
    fit_model_onto(self, estimator);
    py::object enact_object = ns("Enact")(*fixture_arguments(self), **thresholds);
    enact_object.attr(enactment)();
}

// correlation_threshold=0.99, vif_factor=100
py::dict classifier_thresholds() {
    py::dict thresholds;
    thresholds["correlation_threshold"] = py::float_(0.99);
    thresholds["vif_factor"] = py::int_(100);
    return thresholds;
}

void test_logistic_enact(py::object self) {
    enact(self, "load_breast_cancer", "LogisticRegression", classifier_thresholds(),
          "logistic_enact");
}

void test_linear_enact(py::object self) {
    py::dict thresholds;
    thresholds["correlation_threshold"] = py::float_(0.6);
    thresholds["probability_threshold"] = py::float_(0.9);
    thresholds["vif_factor"] = py::int_(100);
    enact(self, "load_boston", "LinearRegression", thresholds, "linear_enact");
}

void test_classification_enact(py::object self) {
    // a logistic regression as the tree-based enactment's model, as shipped
    enact(self, "load_breast_cancer", "LogisticRegression", classifier_thresholds(),
          "tree_classification_enact");
}

}  // namespace

VQ_MODULE(selfcheck_remedy, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    // Unguarded: a missing library, or a scikit-learn without load_boston,
    // fails the whole module.
    vq::from_import(ns, "unittest", {"TestCase"});
    vq::import_module(ns, "pandas", "pd");
    vq::from_import(ns, "sklearn.datasets", {"load_breast_cancer", "load_boston"});
    vq::from_import(ns, "sklearn.linear_model", {"LogisticRegression", "LinearRegression"});
    vq::from_import(ns, "sklearn.model_selection", {"train_test_split"});
    vq::from_import(ns, "varquel.validations.remedy", {"Enact", "EnactHelper"});

    ns.set("const_perimeter_error", py::str("perimeter error"));
    ns.set("const_area_error", py::str("area error"));
    ns.set("const_smoothness_error", py::str("smoothness error"));
    ns.set("const_compactness_error", py::str("compactness error"));
    ns.set("const_fractal_dimension_error", py::str("fractal dimension error"));
    ns.set("const_concavity_error", py::str("concavity error"));
    ns.set("const_symmetry_error", py::str("symmetry error"));

    tc::MethodOptions none_returned;
    none_returned.returns_none = true;

    py::object helpers = tc::make_case_class(ns, "SelfcheckRemedyHelpers");
    tc::add_method(helpers, "setUp", helpers_set_up, none_returned);
    tc::add_method(helpers, "test_remove_columns_sparsity", test_remove_columns_sparsity);
    tc::add_method(helpers, "test_remove_columns_correlation", test_remove_columns_correlation);
    tc::add_method(helpers, "test_remove_skew", test_remove_skew);
    tc::add_method(helpers, "test_remove_kurtosis", test_remove_kurtosis);
    ns.set("SelfcheckRemedyHelpers", helpers);

    py::object runs = tc::make_case_class(ns, "SelfcheckRemedy");
    tc::add_method(runs, "test_logistic_enact", test_logistic_enact);
    tc::add_method(runs, "test_linear_enact", test_linear_enact);
    tc::add_method(runs, "test_classification_enact", test_classification_enact);
    ns.set("SelfcheckRemedy", runs);

    // No script entry. Every check is named test_*, so the default loader
    // collects them all without a load_tests hook; run the module with
    // `python -m varquel.validation_tests.run <module>` or
    // `python -m unittest varquel.validation_tests.<module>`.
}
