"""Every public compiled function shows its parameters to help(), `?` and
Shift-Tab, while its docstring stays exactly the one it was given."""
import importlib
import inspect
import pydoc
import types

import pytest

PAIR = "(predicted, actual)"
SELF = "(self)"
GENERATOR = "(print_function=False)"

SIGNATURES = {
    "varquel.validations.stats.stats": {
        "accuracy": PAIR,
        "precision": PAIR,
        "recall": PAIR,
        "f1_score": PAIR,
        "full_log_likelihood": "(w, data, y)",
        "null_log_likelihood": "(w, data, y)",
        "r_square_cox_snell": "(w, data, actual)",
        "r_square_mcfadden": "(w, data, actual)",
        "f_test": "(sample1, sample2)",
        "log_loss": PAIR,
        "r_square": PAIR,
        "r_square_adjusted": "(predicted, actual, p)",
        "mse": PAIR,
        "mae": PAIR,
        "rmse": PAIR,
        "_inter_cluster_distances": "(labels, distances, method='nearest')",
        "_cluster_distances_by_points": "(labels, distances, farthest=False)",
        "_diameter": "(labels, distances, method='farthest')",
        "_dunn": "(labels, distances, diameter_method='farthest', cdist_method='nearest')",
        "dunn_index": "(data_points, cluster_centroids, target)",
        "silhoutte_score": "(data_points, cluster_centroids)",
        "check_sparsity": "(data)",
        "check_correlation": "(data, actual, pearson_threshold=0.4, vif_factor=5)",
        "mutual_information_classification": "(data, target)",
        "mutual_information_regression": "(data, target)",
        "chi_square": "(data, cat_columns)",
        "hl_test": "(feature_data, target_data, predicted_probability, g=10)",
        "kurtosis_check": "(df)",
        "skew_check": "(df)",
        "rating_metrics": "(metrics='all')",
        "ranking_metrics": "(metrics='all', top_k=-1)",
    },
    "varquel.validations.stats.target_assoc": {
        "helper_find_linearity": "(column, target)",
        "helper_pearson": "(column, target, correlation_threshold)",
        "helper_spearman": "(column, target, correlation_threshold)",
        "helper_anova": "(column, target, probability_threshold)",
        "helper_kendall": "(column, target, correlation_threshold)",
        "helper_chi2": "(column, target, probability_threshold)",
        "correlation_with_target": "(dataframe, target, detect_type, target_type, "
        "probability_threshold=0.5, correlation_threshold=0.9)",
    },
    "varquel.validations.graphs.graphs": {
        "calibration_curve_plot": "(actual, predicted_probability, "
        "x_label='The mean predicted probability in each bin.', "
        "y_label='The proportion of samples whose class is the positive class', "
        "fig_width=6, fig_height=7, n_bins=5)",
        "roc": "(two_class_probability, actual)",
        "auc": "(predicted_probability, actual)",
        "ks_chart": "(two_class_probability, actual)",
        "elbow": "(data=None, train=True, kvalues=None, distortions=None)",
        "residual_plot": PAIR,
        "categories": "(feature, target)",
        "data_relation": "(df, y_test)",
        "confusion_matrix": PAIR,
    },
    "varquel.validations.routines.ols_report": {
        "print_report": SELF,
        "markdown_report": SELF,
        "ols_report": SELF,
    },
    "varquel.validations.routines.logit_report": {
        "print_report": SELF,
        "markdown_report": SELF,
        "logit_report": SELF,
    },
    "varquel.validations.routines.forest_report": {
        "print_report": SELF,
        "markdown_report": SELF,
        "forest_report": SELF,
    },
    "varquel.code_generation.cell_writer": {
        "make_cell_code": "(code, print_function)",
        **{
            "generate_" + name: GENERATOR
            for name in "find_columns_type numericals_summary categoricals_summary "
            "skew_kurtosis_summary pearson_correlation_filter chi_square_filter p_val_filter "
            "vif_filter standardize_encoder onehot_encoder robust_encoder gini_index".split()
        },
        "generate_find_classification_model": "(model_type, print_function=False)",
        "generate_find_regression_model": "(model_type, print_function=False)",
        "show_function_list": "()",
    },
    "varquel.training.automl.autofit_chain": {
        "generate_varquel_pipeline": "(X_train, y_train, X_test, y_test, classification=False, "
        "regression=False, time=120)",
    },
    "varquel.validation_tests.selfcheck_autofit": {
        "load_tests": "(loader, tests, pattern)",
    },
}

# Every other module holds no compiled function of its own at module level:
# its callables are snippet texts (real Python functions) or methods of plain
# classes, which carry their signatures already.
NO_COMPILED_FUNCTIONS = [
    "varquel.validations.remedy",
    "varquel.validations.routines.validator_core",
    "varquel.code_generation.frame_snippets",
    "varquel.code_generation.score_snippets",
    "varquel.code_generation.label_tuning",
    "varquel.code_generation.value_tuning",
    "varquel.training.recommsys.affinity",
    "varquel.validation_tests.selfcheck_core",
    "varquel.validation_tests.selfcheck_measures",
    "varquel.validation_tests.selfcheck_snippets",
    "varquel.validation_tests.selfcheck_charts",
    "varquel.validation_tests.selfcheck_remedy",
    "varquel.validation_tests.selfcheck_assoc",
    "varquel.validation_tests.selfcheck_affinity",
]


def compiled_functions(module):
    return {
        name: value
        for name, value in vars(module).items()
        if isinstance(value, types.BuiltinFunctionType) and value.__module__ == module.__name__
    }


@pytest.mark.parametrize("module_name", list(SIGNATURES) + NO_COMPILED_FUNCTIONS)
def test_every_compiled_function_has_its_signature_and_its_docstring(module_name):
    module = importlib.import_module(module_name)
    functions = compiled_functions(module)
    expected = SIGNATURES.get(module_name, {})
    assert sorted(functions) == sorted(expected)
    for name, function in functions.items():
        assert str(inspect.signature(function)) == expected[name], name
        # the signature block is read off the docstring and never shown in it
        doc = function.__doc__
        assert doc is None or (not doc.startswith(name + "(") and "\n--\n\n" not in doc), name


def test_help_shows_parameters_and_the_docstring_alone():
    from varquel.validations import stats

    text = pydoc.render_doc(stats.hl_test, renderer=pydoc.plaintext)
    assert "hl_test(feature_data, target_data, predicted_probability, g=10)" in text
    assert stats.hl_test.__doc__.startswith("\n    Hosmer Lemeshow test")
    # without a docstring, __doc__ stays None
    from varquel.validations.stats import stats as module

    assert module.full_log_likelihood.__doc__ is None
    assert inspect.signature(module.full_log_likelihood).parameters["w"].default is inspect._empty
