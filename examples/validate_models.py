"""Validate two fitted models on scikit-learn's bundled sample data.

A logistic regression on the breast-cancer data and a linear regression on
the diabetes data, each measured on held-out rows with varquel's measures.
"""
import warnings

import numpy as np
import pandas as pd
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations import stats


def logistic_example():
    data = load_breast_cancer(as_frame=True)
    X = data.data[["mean radius", "mean texture", "mean smoothness", "mean symmetry"]]
    X_train, X_test, y_train, y_test = train_test_split(
        X, data.target, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    predicted = model.predict(X_test)
    probability = model.predict_proba(X_test)[:, 1]
    actual = y_test.to_numpy()

    print("Logistic regression on the breast-cancer data")
    print("  accuracy        ", stats.accuracy(predicted, actual))
    print("  precision       ", stats.precision(predicted, actual))
    print("  recall          ", stats.recall(predicted, actual))
    print("  F1 score        ", stats.f1_score(predicted, actual))
    print("  log loss        ", stats.log_loss(predicted, actual))
    print("  Hosmer-Lemeshow ", stats.hl_test(X_test, actual, probability))
    print("  sparse columns  ", stats.check_sparsity(X_test))
    print("  correlation     ", stats.check_correlation(X_test, actual))
    np.random.seed(0)
    print(stats.mutual_information_classification(X_test, actual))


def linear_example():
    data = load_diabetes(as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(
        data.data, data.target, test_size=0.33, random_state=1)
    model = LinearRegression().fit(X_train, y_train)
    predicted = model.predict(X_test)
    actual = y_test.to_numpy()

    print("Linear regression on the diabetes data")
    print("  R square        ", stats.r_square(predicted, actual))
    print("  adjusted        ", stats.r_square_adjusted(predicted, actual, X_test.shape[1]))
    print("  MSE             ", stats.mse(predicted, actual))
    print("  MAE             ", stats.mae(predicted, actual))
    print("  RMSE            ", stats.rmse(predicted, actual))
    print("  skew ranking    ", stats.skew_check(X_test)[:3])
    print("  kurtosis ranking", stats.kurtosis_check(X_test)[:3])
    print("  residual F-test ", stats.f_test(actual - predicted, actual))


if __name__ == "__main__":
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        logistic_example()
        print()
        linear_example()
