from sklearn.base import ClassifierMixin
from sklearn.ensemble import RandomForestClassifier

from ._estimator import _StandInAutoML


class AutoSklearnClassifier(ClassifierMixin, _StandInAutoML):
    created = []

    def _make_model(self, run):
        return RandomForestClassifier(n_estimators=10, random_state=run)

    def predict_proba(self, X, batch_size=None, n_jobs=1):
        return self.model_.predict_proba(X)
