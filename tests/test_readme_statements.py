"""What the README says in prose about the thresholds, the cluster measures and
the log loss of hard labels holds on the data it names."""
import math

import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from readme_cells import README
from varquel.validations import remedy, stats

REPORT_MODULES = [remedy]


def readme_says(text):
    # the README wraps its lines: compare with the line breaks read as blanks
    return " ".join(text.split()) in " ".join(README.split())


def breast_cancer_split():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    return (X_train - mean) / std, (X_test - mean) / std, y_train, y_test


def test_default_thresholds_keep_four_breast_cancer_columns_and_refuse_diabetes(workdir):
    assert readme_says("the defaults keep 4 of the 30 columns")
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = LogisticRegression().fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.logistic_enact()
    assert (X_train.shape[1], enact.X_train.shape[1], model.n_features_in_) == (30, 4, 4)

    assert readme_says("on scikit-learn's diabetes data they flag every column")
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LinearRegression().fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with pytest.raises(ValueError, match="would leave no feature column.*lower correlation_threshold"):
        enact.linear_enact()
    assert model.n_features_in_ == 10


def test_cluster_measures_take_labels_not_centres():
    assert readme_says('`kmeans.cluster_centers_` fails with "y should be a 1d array"')
    X, y = load_iris(return_X_y=True)
    kmeans = KMeans(3, n_init=10, random_state=0).fit(X)
    assert -1 <= stats.silhoutte_score(X, kmeans.labels_) <= 1
    assert len(stats.dunn_index(X, kmeans.labels_, y)) == 4
    for measure in (lambda c: stats.silhoutte_score(X, c), lambda c: stats.dunn_index(X, c, y)):
        with pytest.raises(ValueError, match="y should be a 1d array"):
            measure(kmeans.cluster_centers_)


def test_log_loss_of_labels_is_about_34_5_per_wrong_share():
    assert readme_says("every wrong label costs about 34.5 (-ln 1e-15) divided by the number "
                       "of rows")
    actual = np.array([0, 1, 1, 0, 1, 0, 1, 1])
    predicted = np.array([0, 1, 0, 0, 1, 1, 1, 1])
    wrong = np.mean(predicted != actual)
    assert math.isclose(stats.log_loss(predicted, actual), -math.log(1e-15) * wrong, rel_tol=1e-3)
