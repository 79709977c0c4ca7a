def pearson_correlation_filter(dataframe, columns, pearson_threshold=0.8):
    """
    This function is to generate the pearson correlated columns count summary and a filtered dataframe that has columns with correlation less than the threshold passed

    :param dataframe: DataFrame
    :param columns: list - Names of columns that you need to filter over using pearson
    :param pearson_threshold: float - optional

    :return: tuple - (correlation_count, filtered_dataframe)
    """
    other_columns = list(set(dataframe.columns.values.tolist()) - set(columns))
    temp = dataframe[columns].copy()
    # a strong negative correlation counts as much as a positive one
    correlation_matrix = temp.corr().abs()
    correlated = correlation_matrix > pearson_threshold
    # a column is not its own partner: its diagonal cell does not count
    for position in range(len(correlated.columns)):
        correlated.iat[position, position] = False
    correlation_count = correlated.sum()
    # the two columns keep their names whatever the frame calls its column axis
    correlation_count = correlation_count.rename_axis(None).reset_index().rename(
        columns={"index": "column", 0: "count_corr_cols"}
    )
    filtered_dataframe = temp.drop(
        columns=correlation_count[correlation_count["count_corr_cols"] > 0]["column"].tolist()
    )
    filtered_dataframe[other_columns] = dataframe[other_columns]
    return correlation_count, filtered_dataframe.round(3)
