def search_random_forest_classification(X_train, X_test, y_train, y_test, train_gini_threshold=0.7,
                                        oot_gini_threshold=0.7, n_iter=25, cv=5):
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.model_selection import RandomizedSearchCV
    import numpy as np
    import pandas as pd

    if isinstance(X_train, pd.DataFrame) and isinstance(X_test, pd.DataFrame) and not X_test.columns.equals(X_train.columns):
        if not (X_test.columns.is_unique and X_test.shape[1] == X_train.shape[1] and X_test.columns.isin(X_train.columns).all()):
            raise ValueError("X_test must hold the column names of X_train, each once, in any order")
        X_test = X_test[X_train.columns]

    params = {
        "n_estimators": np.linspace(50, 500, 5, dtype=int).tolist()
        + np.linspace(500, 1500, 10, dtype=int).tolist(),
        "min_samples_split": np.linspace(0.1, 1, 5).tolist() + np.linspace(2, 200, 10, dtype=int).tolist()
        + np.linspace(200, 600, 5, dtype=int).tolist(),
        "max_depth": [None] + np.linspace(1, 15, 5, dtype=int).tolist(),
        "random_state": [42],
    }
    clf = RandomizedSearchCV(
        estimator=RandomForestClassifier(random_state=42),
        param_distributions=params,
        random_state=42,
        n_iter=n_iter,
        scoring="roc_auc",
        verbose=0,
        cv=cv,
        n_jobs=-1,
    )
    clf.fit(X_train, y_train)
    df_cv = pd.DataFrame(clf.cv_results_)

    train_gini = []
    test_gini = []
    best_model = None
    max_value = 0
    for i in range(df_cv.shape[0]):
        model = RandomForestClassifier(**df_cv["params"][i])
        model.fit(X_train, y_train)
        train_gini.append(gini_index(y_train, model.predict(X_train)))
        test_gini_score = gini_index(y_test, model.predict(X_test))
        test_gini.append(test_gini_score)
        if test_gini_score > max_value:
            best_model = model
            max_value = test_gini_score

    output_df = pd.DataFrame(list(zip(train_gini, test_gini)), columns=["train_gini", "test/oot_gini"])
    results_column = df_cv.columns.tolist()
    output_df[results_column] = df_cv[results_column]
    output_df = output_df.sort_values(by="test/oot_gini", ascending=False)

    if ((output_df["train_gini"] > train_gini_threshold) & (output_df["test/oot_gini"] > oot_gini_threshold)).any():
        print(
            "Search script was able to find random forest models above {} train and {} test/oot_threshold".format(
                train_gini_threshold, oot_gini_threshold
            )
        )
    else:
        print("No random forest models were found that surpasses the given threshold")
    return best_model, output_df, clf.best_estimator_, clf
