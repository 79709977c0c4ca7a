def vif_filter(dataframe, columns, vif_threshold=5):
    """
    This function generates the vif values of the filtered dataframe and returns the filtered dataframe based on the threshold.

    :param dataframe: DataFrame
    :param vif_threshold: int optional
    :return: tuple - (vif_value, filtered_dataframe)
    """
    import pandas as pd
    from statsmodels.stats.outliers_influence import variance_inflation_factor

    def calculate_vif(data, threshold):
        temp = data.copy()
        frame_cols = temp.columns.values.tolist()
        vif = {str(j): variance_inflation_factor(temp.values, i) for i, j in enumerate(frame_cols)}
        max_vif = max(vif, key=lambda x: vif[x])
        if vif[max_vif] <= threshold:
            return False
        return max_vif

    other_columns = list(set(dataframe.columns.values.tolist()) - set(columns))
    temp = dataframe[columns].copy()
    max_vif = calculate_vif(temp, vif_threshold)
    while max_vif:
        temp.drop(columns=[max_vif], inplace=True, axis=1)
        max_vif = calculate_vif(temp, vif_threshold)
    frame_cols = temp.columns.values.tolist()
    vif = [variance_inflation_factor(temp.values, i) for i in range(len(frame_cols))]
    vif = pd.DataFrame({"column": frame_cols, "vif": vif})
    vif.sort_values(by="vif", ascending=False, inplace=True)
    filtered_dataframe = temp
    filtered_dataframe[other_columns] = dataframe[other_columns]
    return vif, filtered_dataframe
