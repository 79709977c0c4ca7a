def search_xgb_regression(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, oot_r2_threshold=0.7,
                          n_iter=25, cv=5):
    from xgboost import XGBRegressor
    from sklearn.model_selection import RandomizedSearchCV
    from sklearn.metrics import r2_score
    import numpy as np
    import pandas as pd

    if isinstance(X_train, pd.DataFrame) and isinstance(X_test, pd.DataFrame) and not X_test.columns.equals(X_train.columns):
        if not (X_test.columns.is_unique and X_test.shape[1] == X_train.shape[1] and X_test.columns.isin(X_train.columns).all()):
            raise ValueError("X_test must hold the column names of X_train, each once, in any order")
        X_test = X_test[X_train.columns]

    params = {
        "learning_rate": np.linspace(0.01, 0.1, 10).tolist() + np.linspace(0.1, 0.5, 5).tolist(),
        "n_estimators": np.linspace(50, 500, 5, dtype=int).tolist()
        + np.linspace(500, 1500, 10, dtype=int).tolist(),
        "subsample": np.linspace(0.5, 1, 5).tolist() + [1],
        "min_child_weight": np.linspace(0, 1, 5).tolist() + np.linspace(1, 200, 10).tolist()
        + np.linspace(200, 600, 5).tolist(),
        "max_depth": [3, 4, 5],
        "scale_pos_weight": [1] + np.linspace(0.5, 2, 5).tolist() + np.linspace(2, 20, 3).tolist(),
        "random_state": [42],
    }
    clf = RandomizedSearchCV(
        estimator=XGBRegressor(eval_metric="mae", use_label_encoder=False, seed=42),
        param_distributions=params,
        random_state=42,
        n_iter=n_iter,
        scoring="r2",
        verbose=0,
        cv=cv,
        n_jobs=-1,
    )
    clf.fit(X_train, y_train, early_stopping_rounds=10, eval_set=[(X_test, y_test)], verbose=0)
    df_cv = pd.DataFrame(clf.cv_results_)

    train_r2 = []
    test_r2 = []
    best_model = None
    max_value = 0
    for i in range(df_cv.shape[0]):
        model = XGBRegressor(**df_cv["params"][i])
        model.fit(X_train, y_train, early_stopping_rounds=10, eval_set=[(X_test, y_test)], verbose=0)
        train_r2.append(r2_score(y_train, model.predict(X_train)))
        test_r2_score = r2_score(y_test, model.predict(X_test))
        test_r2.append(test_r2_score)
        if test_r2_score > max_value:
            best_model = model
            max_value = test_r2_score

    output_df = pd.DataFrame(list(zip(train_r2, test_r2)), columns=["train_r2", "test/oot_r2"])
    results_column = df_cv.columns.tolist()
    output_df[results_column] = df_cv[results_column]
    output_df = output_df.sort_values(by="test/oot_r2", ascending=False)

    if ((output_df["train_r2"] > train_r2_threshold) & (output_df["test/oot_r2"] > oot_r2_threshold)).any():
        print(
            "Search script was able to find xgb models above {} train and {} test/oot_threshold".format(
                train_r2_threshold, oot_r2_threshold
            )
        )
    else:
        print("No xgb models were found that surpasses the given threshold")
    return best_model, output_df, clf.best_estimator_, clf
