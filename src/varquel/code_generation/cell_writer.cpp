// Writes the package's snippet functions into notebook cells.
//
// A generator takes one snippet function's source text, appends a usage line
// and either prints the result or hands it to the running notebook shell as
// the next input cell. Every name used at call time (the snippet functions,
// getsource, get_ipython, make_cell_code) is read from this module's
// namespace then, so rebinding or patching one takes effect.
#include <vq.hpp>
#include <snippets.hpp>
#include <snippet_text/frame_snippets.hpp>
#include <snippet_text/label_tuning.hpp>
#include <snippet_text/score_snippets.hpp>
#include <snippet_text/value_tuning.hpp>

namespace py = pybind11;

namespace {

// This namespace is filled by the from_import calls at module load. It is read by name at every
// call through ns("..."), which is how a rebinding on the module reaches the generators.
vq::Namespace ns;

// The snippet texts live in linecache under pseudo-file names, and
// linecache.clearcache() drops them; putting them back before every read
// keeps getsource working whatever the notebook did to the cache. Plain C++
// objects, so a static is safe at interpreter exit.
void register_snippet_sources() {
    // The static array is built on the first call only. The loop below still registers every file
    // on each call.
    static const vq::SnippetFile files[] = {
        vq::SnippetFile(vq_snippet_text::frame_snippets::filename, vq_snippet_text::frame_snippets::all),
        vq::SnippetFile(vq_snippet_text::score_snippets::filename, vq_snippet_text::score_snippets::all),
        vq::SnippetFile(vq_snippet_text::label_tuning::filename, vq_snippet_text::label_tuning::all),
        vq::SnippetFile(vq_snippet_text::value_tuning::filename, vq_snippet_text::value_tuning::all),
    };
    for (const vq::SnippetFile& file : files) file.register_source();
}

// make_cell_code prints when print_function is truthy in Python terms. That means 0, "" and None
// go to the shell, while a non-empty string such as "False" prints.
void make_cell_code(py::object code, py::object print_function) {
    if (vq::truth(print_function)) {
        vq::print(code);
    } else {
        // None outside a shell: the AttributeError is the caller's hint to print instead
        ns("get_ipython")().attr("set_next_input")(code);
    }
}

// The cell text is the function's own source (ending in a line break)
// followed by its usage line (starting with one): one empty line between.
void write_cell(const char* function, const char* usage, py::object print_function) {
    register_snippet_sources();
    // Both getsource and the snippet are looked up in ns, so a patched snippet function on this
    // module supplies the cell text.
    py::object source = ns("getsource")(ns(function));
    py::object cell = source + py::str(usage);
    // The call goes through ns rather than straight to make_cell_code, so patching make_cell_code
    // on the module redirects every generator's output.
    ns("make_cell_code")(cell, print_function);
}

// `name` becomes the module-level function name, `function` is the namespace key of the snippet,
// and `usage` is the text appended after its source.
struct Generator {
    const char* name;
    const char* function;
    const char* usage;
};

// Each row turns into one module function, defined in row order. Every `usage` starts with "\n",
// which write_cell relies on to leave one empty line after the source.
const Generator GENERATORS[] = {
    {"generate_find_columns_type", "find_columns_type",
     "\ncategorical_columns, numerical_columns = find_columns_type(df)"},
    {"generate_numericals_summary", "numericals_summary",
     "\nnumericals_summary_df = numericals_summary(df, numerical_columns)"},
    {"generate_categoricals_summary", "categoricals_summary",
     "\ncategoricals_summary_df = categoricals_summary(df, categorical_columns)"},
    {"generate_skew_kurtosis_summary", "skew_kurtosis_summary",
     "\nskew_kurtosis_summary_df = skew_kurtosis_summary(df, numerical_columns)"},
    {"generate_pearson_correlation_filter", "pearson_correlation_filter",
     "\ncolumns_count_correlation, filtered_dataframe = pearson_correlation_filter(df, numerical_columns)"},
    {"generate_chi_square_filter", "chi_square_filter",
     "\ncolumns_count_correlation, filtered_dataframe = chi_square_filter(df, categorical_columns)"},
    {"generate_p_val_filter", "p_val_filter",
     "\np_val_summary, filtered_dataframe = p_val_filter(df, target, numerical_columns)"},
    {"generate_vif_filter", "vif_filter", "\nvif_info, filtered_dataframe = vif_filter(df,numerical_columns)"},
    {"generate_standardize_encoder", "standardize_encoder",
     "\nencoded_dataframe = standardize_encoder(df, numerical_columns)"},
    {"generate_onehot_encoder", "onehot_encoder",
     "\nencoded_dataframe = onehot_encoder(df, categorical_columns)"},
    {"generate_robust_encoder", "robust_encoder",
     "\nencoded_dataframe = robust_encoder(df, numerical_columns)"},
    {"generate_gini_index", "gini_index", "\ngini_index_score = gini_index(y_test, y_pred)"},
};

// The same shape as Generator, keyed by the `model_type` string that callers pass in place of a
// function name.
struct Choice {
    const char* model_type;
    const char* function;
    const char* usage;
};

// The three `model_type` strings in this table are the values that
// generate_find_classification_model accepts.
const Choice CLASSIFICATION_SEARCHES[] = {
    {"xgboost", "search_xgb_classification",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_xgb_classification(X_train, X_test, y_train, y_test, train_gini_threshold=0.7, "
     "oot_gini_threshold=0.7, n_iter=25, cv=5)"},
    {"random_forest", "search_random_forest_classification",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_random_forest_classification(X_train, X_test, y_train, y_test, train_gini_threshold=0.7, "
     "oot_gini_threshold=0.7, n_iter=25, cv=5)"},
    {"logistic_regression", "search_logistic_regression_classification",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_logistic_regression_classification(X_train, X_test, y_train, y_test, "
     "train_gini_threshold=0.7, oot_gini_threshold=0.7, n_iter=25, cv=5)"},
};

// These are the regression counterparts, with R² thresholds in place of Gini thresholds.
const Choice REGRESSION_SEARCHES[] = {
    {"xgboost", "search_xgb_regression",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_xgb_regression(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, "
     "oot_r2_threshold=0.7, n_iter=25, cv=5)"},
    {"random_forest", "search_random_forest_regression",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_random_forest_regression(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, "
     "oot_r2_threshold=0.7, n_iter=25, cv=5)"},
    {"linear_regression", "search_linear_regression",
     "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
     "search_linear_regression(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, "
     "oot_r2_threshold=0.7, n_iter=25, cv=5)"},
};

// The first row whose model type equals the given one is written; an unknown
// type writes nothing and is no error.
template <std::size_t N>
void write_search(const Choice (&choices)[N], py::object model_type, py::object print_function) {
    // The scan compares with Python equality and is case-sensitive. "xgboost" writes the first
    // row, while "XGBoost" matches nothing and returns quietly.
    for (const Choice& choice : choices) {
        if (vq::eq(model_type, py::str(choice.model_type))) {
            write_cell(choice.function, choice.usage, print_function);
            return;
        }
    }
}

void show_function_list() {
    // The function imports this module back from its package, so getmembers sees the module's
    // current attributes, including any that have been patched.
    py::object module = vq::import_from("varquel.code_generation", "cell_writer");
    // this module's own functions are builtins, which isfunction rejects
    py::cpp_function is_function([](py::object value) {
        // A member passes if inspect.isfunction accepts it or if it is a built-in function object.
        // Without the second test, no function of this module would be listed.
        return vq::truth(ns("isfunction")(value)) || PyCFunction_Check(value.ptr());
    });
    // inspect.getmembers returns (name, value) pairs sorted by name, so the list prints
    // alphabetically rather than in definition order.
    py::object members = ns("getmembers")(module, is_function);
    vq::print("The available functions are :");
    py::str generate("generate");
    for (py::handle member : members) {
        py::object name = member[py::int_(0)];
        // This is a substring test, so any name containing "generate" anywhere is printed.
        // make_cell_code and show_function_list are skipped.
        if (vq::contains(name, generate)) vq::print(name);
    }
}

const char DOC_MAKE_CELL_CODE[] =
    "\n"
    "    This function is to generate a new cell or print the code based on the text that is passed "
    "to the function\n"
    "    :param code: str - String that contains the function definition\n"
    "    :param print_function: boolean - True to print the function instead of generating the cell\n"
    "    ";

const char DOC_FIND_CLASSIFICATION_MODEL[] =
    "\n"
    "    This function is used to get the best classification models.\n"
    "    :param model_type: str (xgboost, random_forest, logistic_regression)\n"
    "    ";

const char DOC_FIND_REGRESSION_MODEL[] =
    "\n"
    "    This function is used to get the best regression models.\n"
    "    :param model_type: str (xgboost, random_forest, linear_regression)\n"
    "    ";

const char DOC_SHOW_FUNCTION_LIST[] =
    "\n"
    "    This functions prints the list of all code generation functions that are available in "
    "Varquel\n"
    "    ";

}  // namespace

VQ_MODULE(cell_writer, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::from_import(ns, "inspect", {"getsource", "getmembers", "isfunction"});
    vq::from_import(ns, "IPython", {"get_ipython"});
    // The snippet modules are imported at load, so a snippet module that fails to load stops this
    // module from loading too.
    vq::from_import(ns, "varquel.code_generation.label_tuning",
                    {"search_xgb_classification", "search_random_forest_classification",
                     "search_logistic_regression_classification"});
    vq::from_import(ns, "varquel.code_generation.score_snippets", {"gini_index"});
    vq::from_import(ns, "varquel.code_generation.frame_snippets",
                    {"find_columns_type", "numericals_summary", "categoricals_summary",
                     "skew_kurtosis_summary", "pearson_correlation_filter", "chi_square_filter",
                     "vif_filter", "p_val_filter"});
    vq::from_import(ns, "varquel.code_generation.frame_snippets",
                    {"standardize_encoder", "onehot_encoder", "robust_encoder"});
    vq::from_import(ns, "varquel.code_generation.value_tuning",
                    {"search_linear_regression", "search_xgb_regression", "search_random_forest_regression"});

    using py::arg;
    // make_cell_code is bound as a module attribute as well as stored in the namespace. write_cell
    // reaches it through `ns`.
    vq::def(m, "make_cell_code", &make_cell_code, arg("code"), arg("print_function"),
            DOC_MAKE_CELL_CODE);
    // Each lambda copies its Generator row. The row's string pointers refer to the static
    // GENERATORS table, so they stay valid for the life of the module.
    for (const Generator& g : GENERATORS) {
        vq::def(
            m, g.name,
            [g](py::object print_function) { write_cell(g.function, g.usage, print_function); },
            arg("print_function") = false);
    }
    // `model_type` has no default. An unknown type writes nothing and the call returns None.
    vq::def(
        m, "generate_find_classification_model",
        [](py::object model_type, py::object print_function) {
            write_search(CLASSIFICATION_SEARCHES, model_type, print_function);
        },
        arg("model_type"), arg("print_function") = false, DOC_FIND_CLASSIFICATION_MODEL);
    vq::def(
        m, "generate_find_regression_model",
        [](py::object model_type, py::object print_function) {
            write_search(REGRESSION_SEARCHES, model_type, print_function);
        },
        arg("model_type"), arg("print_function") = false, DOC_FIND_REGRESSION_MODEL);
    vq::def(m, "show_function_list", &show_function_list, DOC_SHOW_FUNCTION_LIST);
}
