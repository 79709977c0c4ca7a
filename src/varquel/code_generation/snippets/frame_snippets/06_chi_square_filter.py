def chi_square_filter(dataframe, columns, chi_square_threshold=0.05):
    """
    This function is to generate the chi square correlated columns count summary (for each column, the number of other columns whose chi square p value with it is below the threshold passed) and a filtered dataframe that keeps only the columns with no such partner

    :param dataframe: DataFrame
    :param columns: list - Name of columns that you need to filter over using chi square
    :param chi_square_threshold: float - optional

    :return: tuple - (correlation_count, filtered_dataframe)
    """
    from scipy.stats import chi2_contingency
    import pandas as pd

    other_columns = list(set(dataframe.columns.values.tolist()) - set(columns))
    temp = dataframe[columns].copy()
    categorical_columns = temp.columns.values.tolist()
    df_matrix = pd.DataFrame(index=categorical_columns, columns=categorical_columns)
    for i, col1 in enumerate(categorical_columns):
        for j, col2 in enumerate(categorical_columns):
            # a column is not its own partner: its diagonal cell stays empty
            if i == j:
                continue
            p_value = chi2_contingency(pd.crosstab(temp[col1], temp[col2]))[1]
            df_matrix[col1][col2] = p_value
    correlation_matrix = df_matrix
    # a p value below the threshold means the two columns are dependent
    correlation_count = (correlation_matrix < chi_square_threshold).sum()
    correlation_count = correlation_count.reset_index().rename(
        columns={"index": "column", 0: "count_corr_cols"}
    )
    filtered_dataframe = temp.drop(
        columns=correlation_count[correlation_count["count_corr_cols"] > 0]["column"].tolist()
    )
    filtered_dataframe[other_columns] = dataframe[other_columns]
    return correlation_count, filtered_dataframe
