def find_columns_type(dataframe, unique_no_threshold=None):
    """
    This function is used to find whether a column is categorical or continuous depending upon the number of unique entries threshold passed or the type of data

    :param dataframe: DataFrame
    :param unique_no_threshold: int - Number of unique values to be considered for a column to be a categorical or numerical
    :return: tuple - Tuple of categorical column list and numerical column list
    """
    import numpy as np

    numerical_columns = []
    categorical_columns = []
    if unique_no_threshold is None:
        # text held as object, category or string is categorical; numbers, flags and dates are not
        for column, dtype in zip(dataframe.columns, dataframe.dtypes):
            if dtype == "object" or dtype == "category" or dtype == "string":
                categorical_columns.append(column)
            else:
                numerical_columns.append(column)
    else:
        # a repeated label selects several columns at once, which have no single count
        repeated = dataframe.columns[dataframe.columns.duplicated()].unique().tolist()
        if repeated:
            raise ValueError(
                "find_columns_type counts the distinct values of each column by its label, "
                "and these labels stand for more than one column: "
                + ", ".join(repr(label) for label in repeated)
                + "; rename the columns so that each label is unique"
            )
        for column in dataframe.columns:
            if dataframe[column].unique().shape[0] <= unique_no_threshold:
                categorical_columns.append(column)
            else:
                numerical_columns.append(column)
    return categorical_columns, numerical_columns
