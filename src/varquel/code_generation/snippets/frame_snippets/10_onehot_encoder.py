def onehot_encoder(dataframe, columns_to_encode):
    """
    This function generates a one-hot encoding only on the columns passed and returns the entire dataframe

    :param dataframe: DataFrame
    :param columns_to_encode: List - scalar columns that should be standard encoded

    :return: filtered_dataframe
    """
    from sklearn.preprocessing import OneHotEncoder

    if type(columns_to_encode) is not list:
        columns_to_encode = [columns_to_encode]
    scaler_object = OneHotEncoder(handle_unknown="ignore", sparse=False).fit(
        dataframe[columns_to_encode].values
    )
    filtered_dataframe = dataframe.copy()
    new_columns = scaler_object.get_feature_names(columns_to_encode)
    filtered_dataframe[new_columns] = scaler_object.transform(
        filtered_dataframe[columns_to_encode].values
    )
    filtered_dataframe.drop(columns=columns_to_encode, inplace=True)
    return filtered_dataframe
