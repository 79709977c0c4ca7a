"""Models that fit and score as their bases do, except that the first call of
the scoring method named by `fail_in` after the next fit raises: a refit
whose scoring fails."""
from sklearn.linear_model import LinearRegression, LogisticRegression


class FailsOnceAfterRefit:
    fail_in = None

    def fit(self, X, y):
        fitted = super().fit(X, y)
        self._armed = self.fail_in
        return fitted

    def _scoring(self, name):
        if getattr(self, "_armed", None) == name:
            self._armed = None
            raise RuntimeError("scoring failed")

    def predict(self, X):
        self._scoring("predict")
        return super().predict(X)

    def predict_proba(self, X):
        self._scoring("predict_proba")
        return super().predict_proba(X)


class FlakyLogit(FailsOnceAfterRefit, LogisticRegression):
    pass


class FlakyLinear(FailsOnceAfterRefit, LinearRegression):
    pass
