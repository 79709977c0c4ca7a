// Self-checks of the AutoML pipeline module varquel.training.automl.autofit_chain.
//
// TestPipes trains the AutoML step AutomlPipe for real, in classification
// mode on the breast-cancer data and in regression mode on the Boston data,
// and checks what the step gives back: itself, a model, one prediction (and
// one probability) per test row, and the very tables it was given. The
// regression check then hands the trained step to VarquelReport, which writes
// a linear regression report under ./Reports. test_generate_pipeline runs the
// pipeline builder for both task kinds and checks the class of the model it
// returns against the AutoML library's own classes, as bound here at import.
//
// Every imported name is read from this module's namespace when a check
// runs, as Python globals would be.
#include <testcase.hpp>

#include <utility>

namespace py = pybind11;
namespace tc = vq::testcase;

namespace {

vq::Namespace ns;

// The split every check builds for itself, in the locals' order.
struct Split {
    py::object X_train, X_test, y_train, y_test;
};

// data = loader()
// X, y = loader(return_X_y=True)
// df = pd.DataFrame(X, columns=data.feature_names)
// X_train, X_test, y_train, y_test = train_test_split(df, y, test_size=0.33, random_state=42)
Split automl_split(const char* loader) {
    py::object data = ns(loader)();
    py::list Xy = vq::unpack(ns(loader)(py::arg("return_X_y") = true), 2);
    py::object df = ns("pd").attr("DataFrame")(Xy[0], py::arg("columns") = data.attr("feature_names"));
    py::list parts = vq::unpack(
        ns("train_test_split")(df, Xy[1], py::arg("test_size") = 0.33, py::arg("random_state") = 42), 4);
    return {parts[0], parts[1], parts[2], parts[3]};
}

py::object aml(const char* name) { return ns("aml").attr(name); }

// (a == b).all().all(): every cell of one frame equals the other's.
py::object all_cells_equal(py::handle a, py::handle b) {
    return vq::compare(a, b, Py_EQ).attr("all")().attr("all")();
}

// Steps 4 to 13 shared by the two step checks: the step is an AutomlPipe,
// fit returns a step holding a model, predictions (and probabilities) for
// every test row, and the tables and targets it was given.
py::object fit_and_check_step(py::handle self, const py::object& pipe_obj, const Split& s,
                              bool has_probability) {
    tc::check(self, "assertIsInstance", pipe_obj, aml("AutomlPipe"));
    py::object return_obj = pipe_obj.attr("fit")(s.X_train, py::arg("y") = s.y_train);
    tc::check(self, "assertEqual", vq::compare(return_obj, py::none(), Py_NE), true);
    tc::check(self, "assertEqual", vq::compare(return_obj.attr("model"), py::none(), Py_NE), true);
    tc::check(self, "assertEqual", py::len(return_obj.attr("predicted")), py::len(s.y_test));
    if (has_probability)
        tc::check(self, "assertEqual", py::len(return_obj.attr("probability")), py::len(s.y_test));
    tc::check(self, "assertTrue", all_cells_equal(return_obj.attr("X_train"), s.X_train));
    tc::check(self, "assertTrue", all_cells_equal(return_obj.attr("X_test"), s.X_test));
    tc::check(self, "assertAlmostEqual", return_obj.attr("y_train").attr("tolist")(),
              s.y_train.attr("tolist")());
    tc::check(self, "assertAlmostEqual", return_obj.attr("y_test").attr("tolist")(),
              s.y_test.attr("tolist")());
    return return_obj;
}

// ------------------------------------------------------------ the checks

void selfcheck_autofit_pipe_class(py::object self) {
    Split s = automl_split("load_breast_cancer");
    py::object classification = py::bool_(true);
    // the switch as the fifth positional argument
    py::object pipe_obj = aml("AutomlPipe")(s.X_train, s.y_train, s.X_test, s.y_test,
                                            classification, py::arg("time") = 30);
    fit_and_check_step(self, pipe_obj, s, true);
}

void selfcheck_autofit_pipe_reg(py::object self) {
    Split s = automl_split("load_boston");
    py::object regression = py::bool_(true);
    py::object pipe_obj = aml("AutomlPipe")(s.X_train, s.y_train, s.X_test, s.y_test,
                                            py::arg("regression") = regression,
                                            py::arg("time") = 30);
    py::object return_obj = fit_and_check_step(self, pipe_obj, s, false);
    aml("VarquelReport")().attr("fit")(return_obj);
}

void test_generate_pipeline(py::object self) {
    // the builder takes the tables in its own order, not the splitter's
    Split s = automl_split("load_boston");
    py::object automl_obj = aml("generate_varquel_pipeline")(
        s.X_train, s.y_train, s.X_test, s.y_test, py::arg("regression") = true,
        py::arg("time") = 30);
    tc::check(self, "assertIsInstance", automl_obj, ns("auto_reg").attr("AutoSklearnRegressor"));

    s = automl_split("load_breast_cancer");
    automl_obj = aml("generate_varquel_pipeline")(s.X_train, s.y_train, s.X_test, s.y_test,
                                                  py::arg("classification") = true,
                                                  py::arg("time") = 30);
    tc::check(self, "assertIsInstance", automl_obj, ns("auto_class").attr("AutoSklearnClassifier"));
}

// ------------------------------------------------------------ collection

// load_tests(loader, tests, pattern): the unit-test loader's hook. Two of
// the checks are not named test_*, so the loader's own prefix would collect
// only test_generate_pipeline. The hook returns every operation of TestPipes,
// in definition order, as a check; the loader's name patterns (`-k`) still
// apply. The default suite `tests` is replaced, not extended, so that
// test_generate_pipeline is not collected twice.
py::object load_tests(py::object loader, py::object tests, py::object pattern) {
    (void)tests;
    (void)pattern;
    py::object cls = ns("TestPipes");
    py::object suite = loader.attr("suiteClass")();
    py::object patterns = loader.attr("testNamePatterns");
    py::object fnmatchcase = py::module_::import("fnmatch").attr("fnmatchcase");
    py::object prefix = py::str("{}.{}.").format(cls.attr("__module__"), cls.attr("__qualname__"));
    for (auto item : py::reinterpret_borrow<py::dict>(cls.attr("__dict__").attr("copy")())) {
        py::object name = py::reinterpret_borrow<py::object>(item.first);
        if (!py::isinstance<py::str>(name) || !vq::truth(vq::builtin("callable")(item.second)))
            continue;
        bool wanted = patterns.is_none();
        if (!wanted) {
            py::object full = prefix + name;
            for (auto p : patterns) {
                if (vq::truth(fnmatchcase(full, p))) {
                    wanted = true;
                    break;
                }
            }
        }
        if (wanted) suite.attr("addTest")(cls(name));
    }
    return suite;
}

}  // namespace

VQ_MODULE(selfcheck_autofit, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    // Unguarded: without the AutoML library, or with a scikit-learn that no
    // longer has load_boston, the whole module fails to load.
    vq::from_import(ns, "unittest", {"TestCase"});
    vq::import_module(ns, "autosklearn.classification", "auto_class");
    vq::import_module(ns, "autosklearn.regression", "auto_reg");
    vq::import_module(ns, "pandas", "pd");
    vq::from_import(ns, "sklearn.datasets", {"load_boston", "load_breast_cancer"});
    vq::from_import(ns, "sklearn.model_selection", {"train_test_split"});
    vq::import_module(ns, "varquel.training.automl.autofit_chain", "aml");

    py::object pipes = tc::make_case_class(ns, "TestPipes");
    tc::add_method(pipes, "selfcheck_autofit_pipe_class", selfcheck_autofit_pipe_class);
    tc::add_method(pipes, "selfcheck_autofit_pipe_reg", selfcheck_autofit_pipe_reg);
    tc::add_method(pipes, "test_generate_pipeline", test_generate_pipeline);
    ns.set("TestPipes", pipes);

    // The one name beyond the checks: unittest calls a module's load_tests
    // when it loads the module (`python -m unittest <module>`, unittest.main
    // and so the package launcher varquel.validation_tests.run), which makes
    // it collect all three checks. A runner that loads TestPipes directly
    // (`python -m unittest <module>.TestPipes`, pytest) bypasses the hook and
    // sees only test_generate_pipeline; name the other two explicitly
    // (<module>.TestPipes.selfcheck_autofit_pipe_class) or, as the project's
    // pytest suite does, give them test_* aliases in a subclass.
    vq::def(m, "load_tests", &load_tests, py::arg("loader"), py::arg("tests"), py::arg("pattern"));
    // No script entry.
}
