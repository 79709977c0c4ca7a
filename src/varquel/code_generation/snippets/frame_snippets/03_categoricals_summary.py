def categoricals_summary(dataframe, categorical_columns):
    """
    A function to generate a summary dataframe with the categorical columns available in the dataframe given

    :param dataframe: DataFrame
    :param categorical_columns: list - Names of categorical columns in dataframe
    :return: DataFrame- Summary
    """
    import pandas as pd

    dataframe = dataframe.copy()
    dataframe = dataframe[categorical_columns]
    temp = dataframe.apply(lambda x: x.nunique())
    temp = temp.reset_index().rename(columns={"index": "column", 0: "nuniques"})
    counts = dataframe.count()
    counts = counts.reset_index().rename(columns={"index": "column", 0: "count"})
    output_df = pd.merge(temp, counts, on="column")
    missing = (dataframe.isna().sum() / dataframe.shape[0]) * 100
    missing = missing.reset_index().rename(columns={"index": "column", 0: "missing_%"})
    output_df = pd.merge(output_df, missing, on="column")
    return output_df.round(3)
