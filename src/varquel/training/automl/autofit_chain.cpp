// A two-step scikit-learn pipeline around an AutoML library: the first step
// trains the AutoML estimator and predicts the test table, the second builds a
// validation routine from those predictions and writes its report. The
// builder hands back the first step's own model, the one the report describes.
//
// Both steps are plain Python classes with scikit-learn's estimator bases, so
// their constructors are real functions with readable signatures: the
// estimator base reads them for get_params, clone and the repr. The AutoML
// classes, the routine class and the pipeline class are looked up in this
// module's namespace at every call, so rebinding one here takes effect.
#include <class_labels.hpp>
#include <plain_values.hpp>
#include <vq.hpp>

namespace py = pybind11;

namespace {

vq::Namespace ns;

const char* const MODULE = "varquel.training.automl.autofit_chain";

const char* const PIPE_DOC =
    "\n"
    "    This class is a custom transformer which will be used as the first step in the automl "
    "pipeline.\n"
    "    In this step the automl model is trained with fit method and passed to the next step "
    "using the transform method\n"
    "    ";

const char* const REPORT_DOC =
    "\n"
    "    This class is a custom transformer which will be used as the second step in the automl "
    "pipeline.\n"
    "    In this step using the trained automl model, a validation report is generated\n"
    "    ";

const char* const PIPE_INIT_DOC =
    "\n"
    "        :param X_train: DataFrame - Training dataframe\n"
    "        :param y_train: DataSeries - Ground truth for the model\n"
    "        :param X_test: DataFrame - Testing dataframe\n"
    "        :param y_test: DataSeries - Ground truth for the validation\n"
    "        :param classification: Boolean - True if the task is a classification\n"
    "        :param regression: Boolean - True if the task is a regression\n"
    "        :param time:int - Optional time required to train the model in seconds\n"
    "        ";

const char* const GENERATE_DOC =
    "\n"
    "    This function generates a validation report on the automl model trained and returns the "
    "automl object\n"
    "    :param X_train: DataFrame - Training dataframe\n"
    "    :param y_train: DataSeries - Ground truth for the model\n"
    "    :param X_test: DataFrame - Testing dataframe\n"
    "    :param y_test: DataSeries - Ground truth for the validation\n"
    "    :param classification: Boolean - True if the task is classification\n"
    "    :param regression: Boolean - True if the task is regression\n"
    "    :param time:int - Optional time required to train the model in seconds\n"
    "    ";

// `switch == True`, as Python evaluates it: 1 and 1.0 pass, 2 and "True" do not.
bool switched_on(py::handle value) { return vq::eq(value, py::bool_(true)); }

// A fresh AutoML estimator with the run budget; the library's defaults
// decide everything else.
py::object automl_estimator(const char* module_name, const char* class_name, py::object time) {
    return ns(module_name).attr(class_name)(py::arg("time_left_for_this_task") = time,
                                            py::arg("per_run_time_limit") = 30);
}

// ------------------------------------------------------------- AutomlPipe

void pipe_init(py::object self, py::object X_train, py::object y_train, py::object X_test,
               py::object y_test, py::object classification, py::object regression,
               py::object time) {
    // kept by reference under the parameter names, as the estimator base expects
    self.attr("X_train") = X_train;
    self.attr("y_train") = y_train;
    self.attr("X_test") = X_test;
    self.attr("y_test") = y_test;
    self.attr("classification") = classification;
    self.attr("regression") = regression;
    self.attr("time") = time;
}

const char* const CLASSIFICATION_WHO = "The AutoML classification pipeline";
const char* const REGRESSION_WHO = "The AutoML regression pipeline";

// A target in the row order of its table: a Series on the table's labels in
// another order is put in the table's order, so that the search and the
// report pair each row with its own target (the search reads by position,
// beside predictions taken in the table's order); labels that may have been
// reset as well as reordered raise ValueError, led by `who`. Anything else,
// read by position, is the target itself.
py::object in_rows_of(py::handle step, const char* target, const char* table, const char* who) {
    return plain::in_table_order(step.attr(target), step.attr(table), who, target, table);
}

py::object pipe_fit(py::object self, py::object /*passer_variable*/, py::object /*y*/) {
    if (switched_on(self.attr("classification"))) {
        // refused before the search: rows whose targets cannot be paired
        py::object y_train = in_rows_of(self, "y_train", "X_train", CLASSIFICATION_WHO);
        py::object y_test = in_rows_of(self, "y_test", "X_test", CLASSIFICATION_WHO);
        // the report step's two-class measures need 0 and 1: refused here,
        // a search is not spent on a report that would refuse its target
        labels::require_zero_one(y_train, CLASSIFICATION_WHO, "y_train");
        labels::require_zero_one(y_test, CLASSIFICATION_WHO, "y_test");
        vq::print("Fitting automl classification model");
        py::object automl =
            automl_estimator("auto_class", "AutoSklearnClassifier", self.attr("time"));
        // a nullable target is searched on as the plain values it holds
        self.attr("model") = automl.attr("fit")(self.attr("X_train"), plain::values(y_train));
        py::object model = self.attr("model");
        self.attr("predicted") = model.attr("predict")(self.attr("X_test"));
        py::object all_rows = py::slice(py::none(), py::none(), py::none());
        self.attr("probability") =
            model.attr("predict_proba")(self.attr("X_test"))[py::make_tuple(all_rows, 1)];
        self.attr("two_class_probability") = model.attr("predict_proba")(self.attr("X_test"));
        return self;
    }
    if (switched_on(self.attr("regression"))) {
        py::object y_train = in_rows_of(self, "y_train", "X_train", REGRESSION_WHO);
        in_rows_of(self, "y_test", "X_test", REGRESSION_WHO);
        vq::print("Fitting automl regression model");
        py::object automl =
            automl_estimator("auto_reg", "AutoSklearnRegressor", self.attr("time"));
        self.attr("model") = automl.attr("fit")(self.attr("X_train"), plain::values(y_train));
        self.attr("predicted") = py::object(self.attr("model")).attr("predict")(self.attr("X_test"));
        return self;
    }
    return py::none();
}

py::object pipe_transform(py::object self, py::object /*passer_variable*/, py::object /*y*/) {
    return self;
}

py::object make_automl_pipe() {
    py::object cls = vq::make_class(
        "AutomlPipe", py::make_tuple(ns("BaseEstimator"), ns("TransformerMixin")), MODULE,
        py::str(PIPE_DOC));
    using py::arg;
    vq::add_method(cls, "__init__", &pipe_init, arg("X_train"), arg("y_train"), arg("X_test"),
                   arg("y_test"), arg("classification") = false, arg("regression") = false,
                   arg("time") = 120, PIPE_INIT_DOC);
    vq::add_method(cls, "fit", &pipe_fit, arg("passer_variable"), arg("y") = py::none());
    vq::add_method(cls, "transform", &pipe_transform, arg("passer_variable"),
                   arg("y") = py::none());
    return cls;
}

// ---------------------------------------------------------- VarquelReport

void report_init(py::object /*self*/) {}

py::object report_fit(py::object /*self*/, py::object step, py::object /*y*/) {
    // the two switches are independent: with both set, both reports are written
    if (switched_on(step.attr("classification"))) {
        py::object predicted = step.attr("predicted");
        // in the test table's order, the order of the predictions
        py::object actual = in_rows_of(step, "y_test", "X_test", CLASSIFICATION_WHO);
        py::object data = step.attr("X_test");
        py::object probability = step.attr("probability");
        py::object two_class = step.attr("two_class_probability");
        py::object routine = ns("ValidationRoutine")(
            py::arg("predicted") = predicted, py::arg("actual") = actual, py::arg("data") = data,
            py::arg("predicted_probability") = probability,
            py::arg("two_class_probability") = two_class);
        routine.attr("forest_report")();
    }
    if (switched_on(step.attr("regression"))) {
        py::object predicted = step.attr("predicted");
        py::object actual = in_rows_of(step, "y_test", "X_test", REGRESSION_WHO);
        py::object data = step.attr("X_test");
        py::object routine = ns("ValidationRoutine")(
            py::arg("predicted") = predicted, py::arg("actual") = actual, py::arg("data") = data);
        routine.attr("ols_report")();
    }
    return py::none();
}

py::object make_varquel_report() {
    py::object cls = vq::make_class(
        "VarquelReport", py::make_tuple(ns("BaseEstimator"), ns("TransformerMixin")), MODULE,
        py::str(REPORT_DOC));
    vq::add_method(cls, "__init__", &report_init);
    vq::add_method(cls, "fit", &report_fit, py::arg("passer_variable"), py::arg("y") = py::none());
    return cls;
}

// ------------------------------------------------------------ the builder

py::object generate_varquel_pipeline(py::object X_train, py::object y_train, py::object X_test,
                                      py::object y_test, py::object classification,
                                      py::object regression, py::object time) {
    // Without a task the AutoML step trains nothing and the pipeline would
    // fail later on an unrelated attribute error; say so before any work.
    if (!switched_on(classification) && !switched_on(regression)) {
        throw py::value_error(
            "Neither classification nor regression is True: one of the two tasks must be "
            "chosen");
    }
    py::object first = ns("AutomlPipe")(X_train, y_train, X_test, y_test,
                                        py::arg("classification") = classification,
                                        py::arg("regression") = regression,
                                        py::arg("time") = time);
    py::object second = ns("VarquelReport")();
    py::list steps;
    steps.append(py::make_tuple("auto_ml", first));
    steps.append(py::make_tuple("varquel", second));
    py::object pipeline = ns("Pipeline")(py::arg("steps") = steps);
    pipeline.attr("fit")(X_train, y_train);  // writes the report(s)

    // The pipeline fits its steps in place (no memory, no cloning), so the
    // step built here holds the model whose predictions were reported: one
    // AutoML run, and no second model that no report describes.
    return first.attr("model");
}

}  // namespace

VQ_MODULE(autofit_chain, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "autosklearn.classification", "auto_class");
    vq::import_module(ns, "autosklearn.regression", "auto_reg");
    vq::from_import(ns, "sklearn.base", {"BaseEstimator", "TransformerMixin"});
    vq::from_import(ns, "sklearn.pipeline", {"Pipeline"});
    vq::from_import(ns, "varquel.validations.routines", {"ValidationRoutine"});

    m.attr("AutomlPipe") = make_automl_pipe();
    m.attr("VarquelReport") = make_varquel_report();
    vq::def(m, "generate_varquel_pipeline", &generate_varquel_pipeline, py::arg("X_train"),
            py::arg("y_train"), py::arg("X_test"), py::arg("y_test"),
            py::arg("classification") = false, py::arg("regression") = false,
            py::arg("time") = 120, GENERATE_DOC);
}
