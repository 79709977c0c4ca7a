def numericals_summary(dataframe, numerical_columns):
    """
    A function to generate a summary dataframe with the numerical columns available in the dataframe given

    :param dataframe: DataFrame
    :param numerical_columns: list - names of numerical_columns
    :return: DataFrame - Summary
    """
    import pandas as pd

    dataframe = dataframe.copy()
    dataframe = dataframe[numerical_columns]
    temp = dataframe.describe().T.reset_index().rename(columns={"index": "column"})
    missing = (dataframe.isna().sum() / dataframe.shape[0]) * 100
    missing = missing.reset_index().rename(columns={"index": "column", 0: "missing_%"})
    output_df = pd.merge(temp, missing, on="column")
    nuniques = dataframe.apply(lambda x: x.nunique())
    nuniques = nuniques.reset_index().rename(columns={"index": "column", 0: "nuniques"})
    output_df = pd.merge(output_df, nuniques, on="column")
    return output_df.round(3)
