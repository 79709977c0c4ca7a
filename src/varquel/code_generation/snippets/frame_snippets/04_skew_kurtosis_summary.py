def skew_kurtosis_summary(dataframe, numerical_columns):
    """
    A function to generate the skew and kurtosis of numerical columns in a dataframe 
    
    :param dataframe: DataFrame
    :param numerical_columns: list - Names of numerical columns in dataframe
    :return: DataFrame- Summary
    """
    import pandas as pd

    temp = dataframe.copy()
    skew = temp[numerical_columns].skew(axis=0, skipna=True)
    skew = skew.reset_index().rename(columns={"index": "column", 0: "Skew"})
    kurtosis = temp[numerical_columns].kurtosis(axis=0, skipna=True)
    kurtosis = kurtosis.reset_index().rename(columns={"index": "column", 0: "Kurtosis"})
    output_df = pd.merge(skew, kurtosis, on="column")
    output_df = output_df.sort_values(by=["Skew", "Kurtosis"], ascending=[False, False])
    return output_df.round(3)
