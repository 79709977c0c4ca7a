def p_val_filter(dataframe, target, columns, p_threshold=0.5):
    """
    This function is used to get a filtered dataframe and a pval summary that is based on the p value threshold passed

    :param dataframe: DataFrame
    :param target: DataSeries - actual truth value
    :param columns: list - Name of the columns that you need to filter over using pval

    :return: tuple- (p_val_summary, filtered_dataframe)
    """
    from sklearn.feature_selection import f_regression
    import pandas as pd

    other_columns = list(set(dataframe.columns.values.tolist()) - set(columns))
    X = dataframe[columns].copy()
    y = target.copy()
    F, p_value = f_regression(X, y)
    predictor_columns_list = X.columns.values.tolist()
    f_dict = dict(zip(predictor_columns_list, list(F)))
    f_scr_df = pd.DataFrame({"Variables": list(f_dict.keys()), "F-score": list(f_dict.values())})
    p_dict = dict(zip(predictor_columns_list, list(p_value)))
    p_val_df = pd.DataFrame({"Variables": list(p_dict.keys()), "P-values": list(p_dict.values())})
    p_val_summary = pd.merge(f_scr_df, p_val_df, on="Variables")
    p_val_summary["Hypothesis"] = (p_val_summary["P-values"] > p_threshold).replace(
        {True: "Fail to Reject Null Hypothesis", False: "Rejects Null Hypothesis"}
    )
    filtered_dataframe = X[
        p_val_summary[p_val_summary["Hypothesis"] == "Rejects Null Hypothesis"]["Variables"].tolist()
    ]
    filtered_dataframe[other_columns] = dataframe[other_columns]
    return p_val_summary, filtered_dataframe
