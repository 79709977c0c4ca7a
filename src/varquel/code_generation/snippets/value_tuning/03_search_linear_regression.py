def search_linear_regression(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, oot_r2_threshold=0.7,
                             n_iter=25, cv=5):
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import RandomizedSearchCV
    from sklearn.metrics import r2_score
    import pandas as pd

    if isinstance(X_train, pd.DataFrame) and isinstance(X_test, pd.DataFrame) and not X_test.columns.equals(X_train.columns):
        if not (X_test.columns.is_unique and X_test.shape[1] == X_train.shape[1] and X_test.columns.isin(X_train.columns).all()):
            raise ValueError("X_test must hold the column names of X_train, each once, in any order")
        X_test = X_test[X_train.columns]

    params = {
        "fit_intercept": [True, False],
        "normalize": [True, False],
    }
    clf = RandomizedSearchCV(
        estimator=LinearRegression(),
        param_distributions=params,
        random_state=42,
        n_iter=n_iter,
        scoring="r2",
        verbose=0,
        cv=cv,
        n_jobs=-1,
    )
    clf.fit(X_train, y_train)
    df_cv = pd.DataFrame(clf.cv_results_)

    train_r2 = []
    test_r2 = []
    best_model = None
    max_value = 0
    for i in range(df_cv.shape[0]):
        model = LinearRegression(**df_cv["params"][i])
        model.fit(X_train, y_train)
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
            "Search script was able to find linear regression models above {} train and {} test/oot_threshold".format(
                train_r2_threshold, oot_r2_threshold
            )
        )
    else:
        print("No linear regression models were found that surpasses the given threshold")
    return best_model, output_df, clf.best_estimator_, clf
