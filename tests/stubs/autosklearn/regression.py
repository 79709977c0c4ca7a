from sklearn.base import RegressorMixin
from sklearn.linear_model import LinearRegression

from ._estimator import _StandInAutoML


class AutoSklearnRegressor(RegressorMixin, _StandInAutoML):
    created = []

    def _make_model(self):
        return LinearRegression()
