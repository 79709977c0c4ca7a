def vif_filter(dataframe, columns, vif_threshold=5):
    """
    This function generates the vif values of the filtered dataframe and returns the filtered dataframe based on the threshold.

    :param dataframe: DataFrame
    :param vif_threshold: int optional
    :return: tuple - (vif_value, filtered_dataframe)
    """
    import pandas as pd
    from statsmodels.stats.outliers_influence import variance_inflation_factor
    from statsmodels.tools.tools import add_constant

    def centred_vif(data):
        # each column against the others plus an intercept; the intercept's own factor is not reported
        values = add_constant(data.values, has_constant="add")
        return [variance_inflation_factor(values, i + 1) for i in range(data.shape[1])]

    def calculate_vif(data, threshold):
        temp = data.copy()
        frame_cols = temp.columns.values.tolist()
        vif = dict(zip(frame_cols, centred_vif(temp)))
        max_vif = max(vif, key=lambda x: vif[x])
        # a list, so that a label such as 0 still counts as a column to drop
        if vif[max_vif] <= threshold:
            return []
        return [max_vif]

    other_columns = list(set(dataframe.columns.values.tolist()) - set(columns))
    temp = dataframe[columns].copy()
    max_vif = calculate_vif(temp, vif_threshold)
    while max_vif:
        temp.drop(columns=max_vif, inplace=True, axis=1)
        max_vif = calculate_vif(temp, vif_threshold)
    frame_cols = temp.columns.values.tolist()
    vif = centred_vif(temp)
    vif = pd.DataFrame({"column": frame_cols, "vif": vif})
    vif.sort_values(by="vif", ascending=False, inplace=True)
    filtered_dataframe = temp
    filtered_dataframe[other_columns] = dataframe[other_columns]
    return vif, filtered_dataframe
