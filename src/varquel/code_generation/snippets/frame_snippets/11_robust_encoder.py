def robust_encoder(dataframe, columns_to_encode):
    """
    This function generates a robust scaling encoding only on the columns passed and returns the entire dataframe

    :param dataframe: DataFrame
    :param columns_to_encode: List - scalar columns that should be standard encoded

    :return: filtered_dataframe
    """
    from sklearn.preprocessing import RobustScaler
    import numpy as np

    if type(columns_to_encode) is not list:
        columns_to_encode = [columns_to_encode]
    scaler_object = RobustScaler().fit(dataframe[columns_to_encode].values)
    filtered_dataframe = dataframe.copy()
    filtered_dataframe[columns_to_encode] = np.nan_to_num(
        scaler_object.transform(filtered_dataframe[columns_to_encode].values)
    )
    return filtered_dataframe
