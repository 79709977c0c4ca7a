from .graphs import (
    calibration_curve_plot,
    roc,
    auc,
    ks_chart,
    elbow,
    residual_plot,
    categories,
    data_relation,
    confusion_matrix,
)
