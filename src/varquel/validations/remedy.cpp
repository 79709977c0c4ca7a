// Recommendation enactment: applies the validation recommendations to a
// fitted model. EnactHelper holds the model with its train and test tables
// and removes flagged columns from both tables; Enact refits the model on the
// reduced training table and writes a before-and-after Markdown report with
// PNG charts under ./Enacting_Reports, one method per model family.
//
// Every library and every module-level name (os, datetime, plt, np, pd,
// display, Markdown, MdUtils, ValidationRoutine and the text constants) is
// read from this module's namespace when a method runs, so rebinding one
// takes effect at the next call. Nothing is caught: an error ends the call
// and what was done before it stays done.
#include <report_support.hpp>
#include <vq.hpp>

#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

const char* const MODULE = "varquel.validations.remedy";

const char* const EMPTY_LIST = "Empty_list";
const char* const REPORTS_ENTRY = "Enacting_Reports";

// --------------------------------------------------------------- texts

const char* const SPARSITY_DOC =
    "\n"
    "        This function removes the columns that have greater than 40 percent of sparse "
    "values and stores the new data in the object.\n"
    "        :return: List - name of sparse columns\n"
    "        ";
const char* const CORRELATION_DOC =
    "\n"
    "        This function removes the columns that have high correlation within themselves as "
    "well as columns that have very less correlation with the target and stores the new data "
    "in the object.\n"
    "        :return: List - list of lists with name of sparse columns with respect to different "
    "correlation methods\n"
    "        ";
const char* const SKEW_DOC =
    "\n"
    "        This function removes the column that has skewed values which affect the "
    "regression\n"
    "        :return: List - list of column names\n"
    "        ";
const char* const KURTOSIS_DOC =
    "\n"
    "        This function removes the column that has kurtosis values higher than the "
    "recommended range which affect the regression\n"
    "        :return: List - list of column names\n"
    "        ";
const char* const LOGISTIC_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the logistic "
    "regression model and stores and generates a new enact report which is displayed to the "
    "user of the changes made and the imporevements in metrics and visualizations.\n"
    "        ";
const char* const LINEAR_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the linear "
    "regression type models and stores and generates a new enact report which is displayed to "
    "the user of the changes made and improvement in metrics and visualizations.\n"
    "        ";
const char* const TREE_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the "
    "classification type models and stores and generates a new enact report which is displayed "
    "to the user of the changes made and improvement in metrics and visualizations.\n"
    "        ";

const char* const VIF_SENTENCE =
    "The columns ``{}`` have been removed since they have vif factors above the recommended "
    "range";
const char* const PEARSON_SENTENCE =
    "The columns ``{}`` have been removed since they have high correlation between the "
    "features themselves.";
const char* const TARGET_SENTENCE =
    "The columns ``{}`` have been removed since they have very weak correlation with the "
    "target that does not help in the linear relationship of the model.";
// the linear report's wording has one backtick before the names
const char* const LINEAR_TARGET_SENTENCE =
    "The columns `{}`` have been removed since they have very weak correlation with the "
    "target that does not help in the linear relationship of the model.";
const char* const SKEW_SENTENCE =
    "The columns ``{}`` have been removed since their skewness lies outside the recommended "
    "range of -1.96 to 1.96.";
const char* const KURTOSIS_SENTENCE =
    "The columns ``{}`` have been removed since their kurtosis lies outside the recommended "
    "range of -2 to 2.";

const char* const BEFORE_TAG =
    "<img align=\"left\" src=\"{}\" title=\"Before\" width = \"450\" height = \"450\"/>";
const char* const AFTER_TAG =
    "<img align=\"left\" src=\"{}\" title=\"After\" width = \"450\" height = \"450\"/>";

// Written instead of the image of a chart whose getter gave nothing: no file
// was saved for it, so there is nothing to link.
const char* const BEFORE_NOT_DRAWN =
    "The before chart could not be drawn: its inputs are missing or unusable (see the messages "
    "printed, if any).";
const char* const AFTER_NOT_DRAWN =
    "The after chart could not be drawn: its inputs are missing or unusable (see the messages "
    "printed, if any).";

// ------------------------------------------------------------ helpers

py::object kw_routine(const py::kwargs& kwargs) {
    return ns("ValidationRoutine")(**kwargs);
}

// table.drop(names, axis=1)
py::object drop(py::handle table, py::handle names) {
    return table.attr("drop")(names, py::arg("axis") = 1);
}

// The helper's X_train, then its X_test, rebound to copies without `names`
// (read afresh for each drop). The caller's tables are never changed.
void drop_from_both(py::handle self, const std::function<py::object()>& names) {
    self.attr("X_train") = drop(self.attr("X_train"), names());
    self.attr("X_test") = drop(self.attr("X_test"), names());
}

bool not_empty_list(py::handle value) {
    return vq::truth(vq::compare(value, py::str(EMPTY_LIST), Py_NE));
}

// obj[:, 1]
py::object second_column(py::handle obj) {
    py::object all = vq::builtin("slice")(py::none());
    return obj[py::make_tuple(all, 1)];
}

// -------------------------------------------------------- the helper

void init(py::object self, py::object X_train, py::object y_train, py::object X_test,
          py::object y_test, py::object model, py::object correlation_threshold,
          py::object vif_factor, py::object probability_threshold, py::object detect_type) {
    self.attr("X_train") = X_train;
    self.attr("y_train") = y_train;
    self.attr("X_test") = X_test;
    self.attr("y_test") = y_test;
    self.attr("prediction") = model.attr("predict")(X_test);
    if (py::len(ns("np").attr("unique")(y_train)) == 2) {
        self.attr("predicted_probability") = second_column(model.attr("predict_proba")(X_test));
        self.attr("two_class_probability") = model.attr("predict_proba")(X_test);
    }
    self.attr("weight") = model.attr("coef_").attr("transpose")();
    self.attr("model") = model;
    self.attr("correlation_threshold") = correlation_threshold;
    self.attr("probability_threshold") = probability_threshold;
    self.attr("detect_type") = detect_type;
    self.attr("vif_factor") = vif_factor;
    self.attr("dt_string") = report::timestamp(ns);
    self.attr("enact_report_path") = py::str("./Enacting_Reports");
}

py::object remove_columns_sparsity(py::object self) {
    py::object routine_object = ns("ValidationRoutine")(py::arg("data") = self.attr("X_train"));
    py::object columns = routine_object.attr("get_check_sparsity")();
    if (report::is_empty_list(columns)) return columns;
    py::len(columns);  // a failed check (None) raises TypeError here, before any drop
    drop_from_both(self, [&] { return columns; });
    return columns;
}

// A routine over the helper's current training table with its four settings.
py::object correlation_routine(py::handle self) {
    py::kwargs kwargs;
    kwargs["data"] = self.attr("X_train");
    kwargs["actual"] = self.attr("y_train");
    kwargs["correlation_threshold"] = self.attr("correlation_threshold");
    kwargs["vif_factor"] = self.attr("vif_factor");
    kwargs["probability_threshold"] = self.attr("probability_threshold");
    kwargs["detect_type"] = self.attr("detect_type");
    return kw_routine(kwargs);
}

// One intra-correlation pass: drops the entry under `key` when it names columns.
void intra_correlation_pass(py::handle self, py::handle result, py::handle key) {
    if (report::is_empty_list(result[key])) return;
    if (py::len(result[key]) > 0) drop_from_both(self, [&] { return result[key]; });
}

py::object remove_columns_correlation(py::object self) {
    py::object routine_object = correlation_routine(self);
    py::object correlated_columns_1 = routine_object.attr("get_intra_correlation")();
    intra_correlation_pass(self, correlated_columns_1, ns("pearson_constant"));

    routine_object = correlation_routine(self);
    py::object correlated_columns_2 = routine_object.attr("get_intra_correlation")();
    intra_correlation_pass(self, correlated_columns_2, ns("vif_constant"));

    routine_object = correlation_routine(self);
    routine_object.attr("target_type") = self.attr("target_type");
    py::object correlated_columns_3 = routine_object.attr("get_target_correlation")();
    py::object columns_to_drop;
    if (vq::eq(correlated_columns_3.attr("shape")[py::int_(0)], py::int_(0))) {
        columns_to_drop = py::str(EMPTY_LIST);
    } else {
        py::object cells =
            correlated_columns_3[py::str("Columns to Remove")].attr("values").attr("tolist")();
        columns_to_drop = report::join_names(cells).attr("split")(",");
        drop_from_both(self, [&] { return columns_to_drop; });
    }

    py::dict correlated_columns;
    correlated_columns[ns("pearson_constant")] = correlated_columns_1[ns("pearson_constant")];
    correlated_columns[ns("vif_constant")] = correlated_columns_2[ns("vif_constant")];
    correlated_columns[ns("target_correlation_constant")] = columns_to_drop;
    return std::move(correlated_columns);
}

// The skew and kurtosis removals: the columns whose value in the getter's
// ranking lies outside [low, high] (NaN included) leave both tables.
py::object remove_outside(py::object self, const char* getter, const char* value_column,
                          py::object low, py::object high) {
    py::object routine_object = ns("ValidationRoutine")(py::arg("data") = self.attr("X_train"));
    py::object skew_frame = routine_object.attr(getter)();
    py::list frame_columns;
    frame_columns.append(py::str("Feature"));
    frame_columns.append(py::str(value_column));
    py::object df = ns("pd").attr("DataFrame")(skew_frame, py::arg("columns") = frame_columns);
    py::object inside = df[py::str(value_column)].attr("between")(low, high,
                                                                   py::arg("inclusive") = "both");
    PyObject* outside_ptr = PyNumber_Invert(inside.ptr());
    if (outside_ptr == nullptr) throw py::error_already_set();
    py::object outside = py::reinterpret_steal<py::object>(outside_ptr);
    py::object columns = df[outside][py::str("Feature")].attr("to_list")();
    if (py::len(columns) == 0) return py::str(EMPTY_LIST);
    drop_from_both(self, [&] { return columns; });
    return columns;
}

py::object remove_skew(py::object self) {
    return remove_outside(self, "get_skew_check", "Skew", py::float_(-1.96), py::float_(1.96));
}

py::object remove_kurtosis(py::object self) {
    return remove_outside(self, "get_kurtosis_check", "Kurtosis", py::int_(-2), py::int_(2));
}

// ------------------------------------------------------- the enactments

enum class Then { nothing, spacer, closing };

struct Chart {
    const char* getter;
    const char* before_png;
    const char* after_png;
    Then then;  // what follows the chart's image-pair line
};

struct Metric {
    const char* literal;  // "``Label`` : {} -> {}"
    const char* getter;
};

struct Family {
    const char* target_type;
    bool classifier;  // the routines carry the class probabilities
    const char* file_stem;
    const char* title;
    std::vector<Metric> metrics;
    std::vector<Chart> charts;
};

// One recommendation line: the removal result (read afresh for the test and
// for the join) and the sentence its names fill.
struct Recommendation {
    std::function<py::object()> result;
    std::function<py::object()> sentence;
};

const std::vector<Chart> CLASSIFIER_CHARTS = {
    {"get_confusion_matrix", "./Enacting_Reports/confusion_before{}.png",
     "./Enacting_Reports/confusion_after{}.png", Then::nothing},
    {"get_ks_plot", "./Enacting_Reports/ks_before{}.png", "./Enacting_Reports/ks_after{}.png",
     Then::spacer},
    {"get_roc", "./Enacting_Reports/roc_before{}.png", "./Enacting_Reports/roc_after{}.png",
     Then::spacer},
    {"get_auc", "./Enacting_Reports/auc_before{}.png", "./Enacting_Reports/auc_after{}.png",
     Then::closing},
};

const std::vector<Metric> CLASSIFIER_METRICS = {
    {"``Accuracy`` : {} -> {}", "get_accuracy"},
    {"``Precision`` : {} -> {}", "get_precision"},
    {"``Recall`` : {} -> {}", "get_recall"},
    {"``F1 Score`` : {} -> {}", "get_f1_score"},
    {"``Log loss`` : {} -> {}", "get_log_loss"},
};

Family logistic_family() {
    std::vector<Metric> metrics = CLASSIFIER_METRICS;
    metrics.push_back({"``R square cox snell`` : {} -> {}", "get_r_square_cox_snell"});
    metrics.push_back({"``R square mcfadden`` : {} -> {}", "get_r_square_mcfadden"});
    return {"categorical", true, "./Enacting_Reports/Logistic_regression_enact_report",
            "Varquel Enact Report for Logistic Regression", metrics, CLASSIFIER_CHARTS};
}

Family tree_family() {
    return {"categorical", true, "./Enacting_Reports/Tree_enact_report",
            "Varquel Enact Report for Tree based classification Regression", CLASSIFIER_METRICS,
            CLASSIFIER_CHARTS};
}

Family linear_family() {
    return {"numeric",
            false,
            "./Enacting_Reports/Linear_regression_enact_report",
            "Varquel Enact Report for Linear Regression",
            {
                {"``R square`` : {} -> {}", "get_r_square"},
                {"``R square adjusted`` : {} -> {}", "get_r_square_adjusted"},
                {"``Mean squared error`` : {} -> {}", "get_mse"},
                {"``Mean absolute error`` : {} -> {}", "get_mae"},
                {"``Root mena squared error`` : {} -> {}", "get_rmse"},
            },
            {{"get_residual_plot", "./Enacting_Reports/residual_before{}.png",
              "./Enacting_Reports/residual_after{}.png", Then::closing}}};
}

// What the run phase hands to the report phase.
struct Before {
    // the stamp of this enactment's files: the helper's dt_string, with a
    // suffix when files of that name already exist
    py::object stamp;
    std::vector<py::object> metrics;
    std::vector<bool> drawn;
};

py::object before_routine(py::handle self, const Family& family) {
    py::kwargs kwargs;
    kwargs["predicted"] = self.attr("prediction");
    kwargs["actual"] = self.attr("y_test");
    if (family.classifier) {
        kwargs["predicted_probability"] = self.attr("predicted_probability");
        kwargs["two_class_probability"] = self.attr("two_class_probability");
        kwargs["weight"] = self.attr("weight");
    }
    kwargs["data"] = self.attr("X_test");
    kwargs["markdown_report"] = false;
    return kw_routine(kwargs);
}

// The refitted model over the reduced test table; each value is computed in
// keyword order.
py::object after_routine(py::handle self, const Family& family) {
    py::kwargs kwargs;
    kwargs["predicted"] = self.attr("model").attr("predict")(self.attr("X_test"));
    kwargs["actual"] = self.attr("y_test");
    if (family.classifier) {
        kwargs["predicted_probability"] =
            second_column(self.attr("model").attr("predict_proba")(self.attr("X_test")));
        kwargs["two_class_probability"] =
            self.attr("model").attr("predict_proba")(self.attr("X_test"));
    }
    kwargs["weight"] = self.attr("model").attr("coef_").attr("transpose")();
    kwargs["data"] = self.attr("X_test");
    kwargs["markdown_report"] = false;
    return kw_routine(kwargs);
}

std::vector<const char*> chart_templates(const Family& family) {
    std::vector<const char*> templates;
    for (const Chart& c : family.charts) {
        templates.push_back(c.before_png);
        templates.push_back(c.after_png);
    }
    return templates;
}

// Target type, report directory, before routine, before metrics and charts.
Before measure_before(py::handle self, const Family& family) {
    report::set_target_type(self, family.target_type);
    report::ensure_dir(ns, REPORTS_ENTRY, [&] { return self.attr("enact_report_path"); });
    Before before;
    // an earlier enactment's files keep their names: this one takes a suffix
    before.stamp =
        report::unused_timestamp(self.attr("dt_string"), family.file_stem, chart_templates(family));
    py::object validation_object_before = before_routine(self, family);
    for (const Metric& m : family.metrics) {
        before.metrics.push_back(validation_object_before.attr(m.getter)());
    }
    for (const Chart& c : family.charts) {
        py::str path = vq::format(c.before_png, before.stamp);
        bool drawn = report::draw_chart(ns, validation_object_before, c.getter, path);
        if (drawn) report::close_chart(ns);
        before.drawn.push_back(drawn);
    }
    return before;
}

void refit(py::handle self) {
    py::object fit = self.attr("model").attr("fit");
    py::object X_train = self.attr("X_train");
    py::object y_train = self.attr("y_train");
    self.attr("model") = fit(X_train, y_train);
}

// The image-pair line of one chart; a side that was not drawn has no file,
// so its image is left out and a line says so.
void image_pair_line(const report::Document& doc, const Chart& chart, bool before_drawn,
                     bool after_drawn) {
    py::object a = vq::format(BEFORE_TAG, vq::format(chart.before_png, doc.dt_string));
    py::object b = vq::format(AFTER_TAG, vq::format(chart.after_png, doc.dt_string));
    if (before_drawn && after_drawn) {
        report::line(doc, report::concat({a, b}));
        return;
    }
    if (before_drawn) report::line(doc, a);
    if (after_drawn) report::line(doc, b);
    if (!before_drawn) report::line(doc, py::str(BEFORE_NOT_DRAWN));
    if (!after_drawn) report::line(doc, py::str(AFTER_NOT_DRAWN));
}

void write_report(py::handle self, const Family& family, const Before& before,
                  const std::vector<Recommendation>& recommendations) {
    report::Document doc =
        report::new_document(ns, before.stamp, family.file_stem, family.title);
    report::header(doc, 1, ns("constant_title_rec_enact"));
    int flag = 0;
    for (const Recommendation& r : recommendations) {
        if (not_empty_list(r.result())) {
            py::object sentence = r.sentence();
            report::line(doc, sentence.attr("format")(report::join_names(r.result())));
            flag = flag + 1;
        }
    }
    if (flag == 0) {
        report::paragraph(doc, ns("constant_no_changes"));
        report::finish_document(ns, doc, family.file_stem);
        return;
    }

    report::header(doc, 1, ns("constant_title_metric_change"));
    py::object validation_object_after = after_routine(self, family);
    std::vector<py::object> after_metrics;
    for (const Metric& m : family.metrics) {
        after_metrics.push_back(validation_object_after.attr(m.getter)());
    }
    for (std::size_t i = 0; i < family.metrics.size(); ++i) {
        report::line(doc, vq::format(family.metrics[i].literal, before.metrics[i],
                                     after_metrics[i]));
    }

    std::vector<bool> after_drawn;
    for (const Chart& c : family.charts) {
        py::str path = vq::format(c.after_png, doc.dt_string);
        bool drawn = report::draw_chart(ns, validation_object_after, c.getter, path);
        if (drawn) report::close_chart(ns);
        after_drawn.push_back(drawn);
    }

    report::header(doc, 1, ns("constant_title_vis_change"));
    report::header(doc, 2, ns("constant_title_before_after"));
    for (std::size_t i = 0; i < family.charts.size(); ++i) {
        const Chart& c = family.charts[i];
        image_pair_line(doc, c, before.drawn[i], after_drawn[i]);
        if (c.then == Then::spacer) {
            report::empty_line(doc);
        } else if (c.then == Then::closing) {
            report::close_chart(ns);
            report::empty_line(doc);
            report::close_chart(ns);
        }
    }
    report::finish_document(ns, doc, family.file_stem);
}

Recommendation literal(std::function<py::object()> result, const char* sentence) {
    return {std::move(result), [sentence] { return py::object(py::str(sentence)); }};
}

Recommendation sparse(py::object sparsed_columns) {
    return {[sparsed_columns] { return sparsed_columns; },
            [] { return ns("constant_sent_sparse"); }};
}

// The VIF, Pearson and target lines of a correlation removal's mapping.
std::vector<Recommendation> correlation_lines(py::object correlated_columns,
                                              const char* target_sentence) {
    return {
        literal([correlated_columns] { return correlated_columns[py::str("VIF")]; },
                VIF_SENTENCE),
        literal([correlated_columns] { return correlated_columns[py::str("Pearson")]; },
                PEARSON_SENTENCE),
        literal(
            [correlated_columns] {
                return correlated_columns[ns("target_correlation_constant")];
            },
            target_sentence),
    };
}

py::object logistic_enact(py::object self) {
    Family family = logistic_family();
    Before before = measure_before(self, family);
    py::object sparsed_columns = self.attr("remove_columns_sparsity")();
    py::object correlated_columns = self.attr("remove_columns_correlation")();
    refit(self);

    std::vector<Recommendation> lines = {sparse(sparsed_columns)};
    for (Recommendation& r : correlation_lines(correlated_columns, TARGET_SENTENCE)) {
        lines.push_back(std::move(r));
    }
    write_report(self, family, before, lines);
    return py::none();
}

py::object linear_enact(py::object self) {
    Family family = linear_family();
    Before before = measure_before(self, family);
    py::object sparsed_columns = self.attr("remove_columns_sparsity")();
    py::object correlated_columns = self.attr("remove_columns_correlation")();
    py::object skewed_columns = self.attr("remove_skew")();
    py::object kurtosis_columns = self.attr("remove_kurtosis")();
    refit(self);

    std::vector<Recommendation> lines = {sparse(sparsed_columns)};
    for (Recommendation& r : correlation_lines(correlated_columns, LINEAR_TARGET_SENTENCE)) {
        lines.push_back(std::move(r));
    }
    lines.push_back(literal([skewed_columns] { return skewed_columns; }, SKEW_SENTENCE));
    lines.push_back(literal([kurtosis_columns] { return kurtosis_columns; }, KURTOSIS_SENTENCE));
    write_report(self, family, before, lines);
    return py::none();
}

py::object tree_classification_enact(py::object self) {
    Family family = tree_family();
    Before before = measure_before(self, family);
    py::object sparsed_columns = self.attr("remove_columns_sparsity")();
    refit(self);
    write_report(self, family, before, {sparse(sparsed_columns)});
    return py::none();
}

// --------------------------------------------------------- the classes

py::object make_enact_helper() {
    py::object cls =
        vq::make_class("EnactHelper", py::make_tuple(vq::builtin("object")), MODULE);
    using py::arg;
    vq::add_method(cls, "__init__", &init, arg("X_train"), arg("y_train"), arg("X_test"),
                   arg("y_test"), arg("model"), arg("correlation_threshold") = 0.8,
                   arg("vif_factor") = 5, arg("probability_threshold") = 0.5,
                   arg("detect_type") = "auto-2");
    vq::add_method(cls, "remove_columns_sparsity", &remove_columns_sparsity, SPARSITY_DOC);
    vq::add_method(cls, "remove_columns_correlation", &remove_columns_correlation,
                   CORRELATION_DOC);
    vq::add_method(cls, "remove_skew", &remove_skew, SKEW_DOC);
    vq::add_method(cls, "remove_kurtosis", &remove_kurtosis, KURTOSIS_DOC);
    return cls;
}

py::object make_enact(py::object helper) {
    py::object cls = vq::make_class("Enact", py::make_tuple(helper), MODULE);
    vq::add_method(cls, "logistic_enact", &logistic_enact, LOGISTIC_DOC);
    vq::add_method(cls, "linear_enact", &linear_enact, LINEAR_DOC);
    vq::add_method(cls, "tree_classification_enact", &tree_classification_enact, TREE_DOC);
    return cls;
}

}  // namespace

VQ_MODULE(remedy, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "os");
    vq::from_import(ns, "datetime", {"datetime"});
    vq::import_module(ns, "matplotlib.pyplot", "plt");
    vq::import_module(ns, "numpy", "np");
    vq::import_module(ns, "pandas", "pd");
    vq::from_import(ns, "IPython.display", {"display", "Markdown"});
    vq::from_import(ns, "mdutils", {"MdUtils"});
    vq::from_import(ns, "varquel.validations.routines", {"ValidationRoutine"});

    ns.set("pearson_constant", py::str("Pearson"));
    ns.set("vif_constant", py::str("VIF"));
    ns.set("target_correlation_constant", py::str("Target Correlation"));
    ns.set("constant_title_rec_enact", py::str("Recommendations enacted"));
    ns.set("constant_no_changes", py::str("No changes are recommended by Varquel."));
    ns.set("constant_title_metric_change", py::str("Change in metrics :"));
    ns.set("constant_title_vis_change", py::str("Visualization change :"));
    ns.set("constant_title_before_after", py::str("Before\\After"));
    ns.set("constant_sent_sparse",
           py::str("The columns ``{}`` have been removed since they contain more than 40 "
                   "percentage of sparse values."));

    py::object helper = make_enact_helper();
    ns.set("EnactHelper", helper);
    ns.set("Enact", make_enact(helper));
}
