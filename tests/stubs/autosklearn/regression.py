from sklearn.base import RegressorMixin
from sklearn.ensemble import BaggingRegressor
from sklearn.linear_model import LinearRegression

from ._estimator import _StandInAutoML


class AutoSklearnRegressor(RegressorMixin, _StandInAutoML):
    created = []

    def _make_model(self, run):
        return BaggingRegressor(LinearRegression(), n_estimators=5, random_state=run)
