import itertools

from sklearn.base import BaseEstimator

# Numbers every fit in the process. A real AutoML search depends on its time
# budget and so differs from run to run; the stand-in's model is drawn from
# its run number, so two runs on the same data give different models.
_runs = itertools.count()


class _StandInAutoML(BaseEstimator):
    """Shared part of the two stand-in estimators."""

    # every instance built, in order, so tests can count AutoML runs
    created = []

    def __init__(self, time_left_for_this_task=3600, per_run_time_limit=None, seed=1,
                 **kwargs):
        self.time_left_for_this_task = time_left_for_this_task
        self.per_run_time_limit = per_run_time_limit
        self.seed = seed
        self.received = dict(kwargs, time_left_for_this_task=time_left_for_this_task,
                             per_run_time_limit=per_run_time_limit)
        self.fit_calls = []
        type(self).created.append(self)

    def _make_model(self, run):
        raise NotImplementedError

    def fit(self, X, y, X_test=None, y_test=None, feat_type=None, dataset_name=None):
        self.fit_calls.append((X, y))
        self.run_ = next(_runs)
        self.model_ = self._make_model(self.run_).fit(X, y)
        return self

    def predict(self, X, batch_size=None, n_jobs=1):
        return self.model_.predict(X)

    def score(self, X, y):
        return self.model_.score(X, y)

    def refit(self, X, y):
        return self.fit(X, y)

    def show_models(self):
        return {1: {"model_id": 1, "rank": 1, "ensemble_weight": 1.0,
                    "sklearn_model": self.model_}}

    def get_models_with_weights(self):
        return [(1.0, self.model_)]

    def sprint_statistics(self):
        return "auto-sklearn results:\n  Stand-in run\n"
