"""What an enactment keeps of a model to put back after a failure: the state
of the model and of the estimators inside it, and nothing else. An object
that only has a `fit` (a scipy distribution among a search's settings) is no
estimator: after a failure it is left as it was, shared as it is with the
rest of the session. One with a `fit` beside a method it is used by once
fitted, or a `__getattr__` that hands such methods on, is one, and comes back
as the very object the caller holds, its instance __dict__ and its slots as they
were. Modules and numpy's global random state are the session's: shared by the
copy, never copied."""
import array
import collections
import os
import types
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import mdutils
import numpy as np
import pytest
import scipy.stats
from sklearn.base import clone
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import RandomizedSearchCV
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import StandardScaler

from varquel import _support_probe as probe
from varquel.validations import remedy

from enact_tables import split

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy,)  # see conftest's workdir


@pytest.fixture
def expon():
    """scipy's exponential distribution, as shared by the whole session; put
    back whatever a test did to it, so that one failure stays one."""
    dist = scipy.stats.expon
    state = dict(dist.__dict__)
    yield dist
    dist.__dict__.clear()
    dist.__dict__.update(state)


def seeded_draws(dist):
    np.random.seed(0)
    return dist.rvs(size=3)


def untouched(dist, state):
    """Every attribute of `dist` is still the very object it held, and it
    still draws from numpy's global random state."""
    return (dist.__dict__.keys() == state.keys()
            and all(dist.__dict__[name] is value for name, value in state.items())
            and dist.random_state is np.random.mtrand._rand)


@pytest.fixture(scope="module")
def cancer():
    return split(load_breast_cancer)


def random_search(dist):
    return RandomizedSearchCV(LogisticRegression(solver="liblinear"), {"C": dist}, n_iter=2,
                              cv=2, random_state=0)


class FullDisk(mdutils.MdUtils):
    def create_md_file(self):
        raise OSError(28, "No space left on device")


@pytest.fixture
def full_disk(workdir, monkeypatch):
    """An enactment whose report cannot be written: it fails after the refit."""
    monkeypatch.setattr(remedy, "MdUtils", FullDisk)
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)


def failed_logistic_enact(model, cancer):
    X_train, X_test, y_train, y_test = cancer
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    with pytest.raises(OSError):
        e.logistic_enact()


# ------------------------------------------------------------- what counts as an estimator


def method(self, *args):
    return self


def kind(*methods):
    return type("_".join(methods), (), {name: method for name in methods})


class AnswersAnything:
    """A mock or proxy: answers every attribute asked of the instance."""

    def __init__(self):
        self.asked = []

    def __getattr__(self, name):
        self.asked.append(name)
        return method.__get__(self)


class Delegating:
    """A thin wrapper: fits what it wraps and hands every other method on.
    `widths` holds the column count of each fit, kept on the class so that
    putting the state back does not undo the record."""

    widths = []

    def __init__(self, est):
        self.est = est

    def fit(self, X, y):
        Delegating.widths.append(X.shape[1])
        self.est.fit(X, y)
        return self

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(self.est, name)


class FitsAsProperty:
    """An estimator whose predict is a property of the instance, as a
    meta-estimator's delegated method is: asking the instance runs it."""

    runs = 0

    def fit(self, X, y):
        return self

    @property
    def predict(self):
        type(self).runs += 1
        return method


@pytest.mark.parametrize("make, counted", [
    (kind("fit", "get_params"), True),
    (kind("fit", "predict"), True),
    (kind("fit", "transform"), True),
    (kind("fit", "predict_proba"), True),
    (kind("fit", "decision_function"), True),
    (kind("fit", "score"), True),
    (kind("fit", "__getattr__"), True),      # a wrapper that hands its methods on
    (lambda: type("Wraps", (kind("__getattr__"),), {"fit": method})(), True),
    (kind("fit"), False),
    (kind("fit", "rvs", "pdf", "cdf"), False),  # as scipy's distributions
    (lambda: scipy.stats.expon, False),
    (lambda: scipy.stats.rv_histogram(([1, 2], [0, 1, 2])), False),
    (kind("predict", "transform", "get_params"), False),
    (AnswersAnything, False),
    (mock.Mock, False),
    (mock.MagicMock, False),
    (FitsAsProperty, True),
])
@pytest.mark.parametrize("holder", ["attribute", "list", "tuple in a dict"])
def test_the_estimators_inside_a_model_are_what_can_be_fitted_and_used(make, counted, holder):
    inner = make()
    model = kind("fit", "get_params")()
    model.inner = {
        "attribute": inner,
        "list": [1, "a", None, inner],
        "tuple in a dict": {"a": 1.5, "steps": (("name", inner),)},
    }[holder]
    found = probe.estimators_in(model)
    assert found[0] is model
    assert [f is inner for f in found[1:]] == ([True] if counted else [])
    assert vars(inner).get("asked", []) == []
    assert FitsAsProperty.runs == 0


def test_a_search_over_a_distribution_holds_its_estimators_and_not_the_distribution(expon):
    search = random_search(expon).fit(*(load_breast_cancer(return_X_y=True)))
    found = probe.estimators_in(search)
    assert found[0] is search
    assert {id(f) for f in found} == {id(search), id(search.estimator),
                                      id(search.best_estimator_)}


class Counting(type):
    """A class that counts what is asked of it."""

    asked = []

    def __getattribute__(cls, name):
        Counting.asked.append(name)
        return super().__getattribute__(name)


class Counted(metaclass=Counting):
    pass


def test_a_class_is_asked_once_whatever_the_number_of_its_instances(monkeypatch):
    monkeypatch.setattr(Counting, "asked", [])
    model = kind("fit", "get_params")()
    model.held = [Counted() for _ in range(1000)]
    model.by_name = {str(k): Counted() for k in range(1000)}
    assert probe.estimators_in(model) == [model]
    assert len(Counting.asked) <= len(set(Counting.asked)) <= 4


def test_estimators_are_found_through_each_other_once_each():
    pipe = make_pipeline(StandardScaler(), LogisticRegression())
    pipe.again = [pipe[0], pipe]  # held twice, and the model itself
    found = probe.estimators_in(pipe)
    assert [id(f) for f in found] == [id(pipe), id(pipe[0]), id(pipe[-1])]


# --------------------------------------------------------- putting the state back


def test_putting_back_a_search_leaves_the_distribution_it_samples_from_untouched(expon,
                                                                                 cancer):
    X_train, X_test, y_train, _ = cancer
    expected = seeded_draws(expon)
    state = dict(expon.__dict__)
    search = random_search(expon).fit(X_train, y_train)
    best = search.best_estimator_
    probabilities = search.predict_proba(X_test)

    held = probe.Held(search)
    search.fit(X_train.iloc[:, :5], y_train)
    held.put_back()

    assert untouched(expon, state)
    assert seeded_draws(expon) == pytest.approx(expected, rel=1e-12)
    assert search.best_estimator_ is best
    np.testing.assert_allclose(search.predict_proba(X_test), probabilities, rtol=1e-12)


def test_a_failed_enactment_of_a_search_leaves_the_distribution_untouched(expon, cancer,
                                                                          full_disk):
    X_train, X_test, y_train, y_test = cancer
    expected = seeded_draws(expon)
    state = dict(expon.__dict__)
    search = random_search(expon).fit(X_train, y_train)
    probabilities = search.predict_proba(X_test)

    failed_logistic_enact(search, cancer)

    assert untouched(expon, state)
    assert seeded_draws(expon) == pytest.approx(expected, rel=1e-12)
    # the search is as it was fitted, and still searches
    assert search.n_features_in_ == X_train.shape[1]
    np.testing.assert_allclose(search.predict_proba(X_test), probabilities, rtol=1e-12)
    search.fit(X_train.iloc[:, :5], y_train)
    assert search.best_estimator_.n_features_in_ == 5


def test_a_failed_enactment_puts_back_a_wrapper_that_hands_its_methods_on(cancer, full_disk,
                                                                          monkeypatch):
    X_train, X_test, y_train, _ = cancer
    monkeypatch.setattr(Delegating, "widths", [])
    inner = LogisticRegression(max_iter=1000)
    wrapped = Delegating(inner)
    pipe = Pipeline([("scale", StandardScaler()), ("model", wrapped)]).fit(X_train, y_train)
    probabilities = pipe.predict_proba(X_test)

    failed_logistic_enact(pipe, cancer)

    assert Delegating.widths[-1] < X_train.shape[1]  # the refit was done, then undone
    assert pipe.steps[1][1] is wrapped
    assert wrapped.est is inner
    assert inner.n_features_in_ == X_train.shape[1]
    np.testing.assert_allclose(pipe.predict_proba(X_test), probabilities, rtol=1e-12)


class Helper:
    """Fits and gives probabilities, and nothing else."""

    def fit(self, X, y):
        self.lr_ = LogisticRegression(max_iter=1000).fit(X, y)
        return self

    def predict_proba(self, X):
        return self.lr_.predict_proba(X)


class UsesHelper:
    """A model whose fit fits the helper it was given."""

    def __init__(self, helper):
        self.helper = helper

    def fit(self, X, y):
        self.helper.fit(X, y)
        return self

    def predict_proba(self, X):
        return self.helper.predict_proba(X)

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(int)


def test_a_failed_enactment_puts_back_a_helper_the_caller_holds_too(cancer, full_disk):
    X_train, X_test, y_train, _ = cancer
    helper = Helper()
    model = UsesHelper(helper).fit(X_train, y_train)
    fitted = helper.lr_
    probabilities = model.predict_proba(X_test)

    failed_logistic_enact(model, cancer)

    assert model.helper is helper
    assert helper.lr_ is fitted
    assert fitted.n_features_in_ == X_train.shape[1]
    np.testing.assert_allclose(helper.predict_proba(X_test), probabilities, rtol=1e-12)


# ------------------------------------------------------------- estimators with __slots__


class Slotted:
    """A wrapper without an instance __dict__: its fit clones the template and
    fits the copy, and its methods are handed to what it fitted."""

    __slots__ = ("template", "fitted_")
    widths = []  # on the class, so that putting the state back leaves it

    def __init__(self, template):
        self.template = template

    def get_params(self, deep=True):
        return {"template": self.template}

    def fit(self, X, y):
        Slotted.widths.append(X.shape[1])
        self.fitted_ = clone(self.template).fit(X, y)
        return self

    def predict(self, X):
        return self.fitted_.predict(X)

    def predict_proba(self, X):
        return self.fitted_.predict_proba(X)


class SlottedBase:
    __slots__ = ("template",)


class SlotsInBase(SlottedBase):
    """Its slots split between its class and its base, one of them private."""

    __slots__ = ("__fitted",)
    fit = Slotted.fit
    get_params = Slotted.get_params
    __init__ = Slotted.__init__

    @property
    def fitted_(self):
        return self.__fitted

    @fitted_.setter
    def fitted_(self, value):
        self.__fitted = value

    predict = Slotted.predict
    predict_proba = Slotted.predict_proba


class SlottedDelegating:
    """Slots and a __getattr__ that hands every other name to the fitted model
    (its own __dict__ included, were it asked for one)."""

    __slots__ = ("template", "fitted_")
    __init__ = Slotted.__init__
    fit = Slotted.fit

    def __getattr__(self, name):
        return getattr(object.__getattribute__(self, "fitted_"), name)


class SlotsAndDict:
    """Slots beside an instance __dict__."""

    __slots__ = ("template", "fitted_", "__dict__")
    __init__ = Slotted.__init__
    get_params = Slotted.get_params
    predict = Slotted.predict
    predict_proba = Slotted.predict_proba

    def fit(self, X, y):
        Slotted.fit(self, X, y)
        self.n_features_in_ = X.shape[1]
        return self


def test_a_failed_enactment_puts_back_an_estimator_with_slots(cancer, full_disk, monkeypatch):
    X_train, X_test, y_train, _ = cancer
    monkeypatch.setattr(Slotted, "widths", [])
    wrapped = Slotted(LogisticRegression(max_iter=1000))
    pipe = Pipeline([("scale", StandardScaler()), ("model", wrapped)]).fit(X_train, y_train)
    fitted = wrapped.fitted_
    probabilities = pipe.predict_proba(X_test)

    failed_logistic_enact(pipe, cancer)

    assert Slotted.widths[-1] < X_train.shape[1]  # the refit was done, then undone
    assert pipe.steps[1][1] is wrapped
    assert wrapped.fitted_ is fitted  # the object the caller may hold, as it was fitted
    assert fitted.n_features_in_ == X_train.shape[1]
    np.testing.assert_allclose(pipe.predict_proba(X_test), probabilities, rtol=1e-12)


@pytest.mark.parametrize("wrapper", [Slotted, SlotsInBase, SlottedDelegating, SlotsAndDict])
def test_putting_back_an_estimator_with_slots(wrapper, cancer):
    X_train, X_test, y_train, _ = cancer
    wrapped = wrapper(LogisticRegression(max_iter=1000))
    template = wrapped.template
    pipe = Pipeline([("scale", StandardScaler()), ("model", wrapped)]).fit(X_train, y_train)
    fitted = wrapped.fitted_
    probabilities = pipe.predict_proba(X_test)

    held = probe.Held(pipe)
    pipe.fit(X_train.iloc[:, :5], y_train)
    held.put_back()

    assert pipe.steps[1][1] is wrapped
    assert wrapped.template is template and not hasattr(template, "coef_")
    assert wrapped.fitted_ is fitted
    assert fitted.n_features_in_ == X_train.shape[1]
    if wrapper is SlotsAndDict:
        assert vars(wrapped) == {"n_features_in_": X_train.shape[1]}
    np.testing.assert_allclose(pipe.predict_proba(X_test), probabilities, rtol=1e-12)


def test_estimators_held_in_slots_are_found():
    inner, template = LogisticRegression(), LogisticRegression()
    wrapped = SlotsInBase(template)
    wrapped.fitted_ = [inner]
    found = probe.estimators_in(make_pipeline(StandardScaler(), wrapped))
    assert [f is e for f, e in zip(found[2:], [wrapped, template, inner])] == [True] * 3


def test_a_slot_set_after_the_state_was_taken_is_emptied_again():
    wrapped = Slotted(LogisticRegression())
    held = probe.Held(wrapped)
    wrapped.fitted_ = LogisticRegression()
    wrapped.template = None
    held.put_back()
    assert not hasattr(wrapped, "fitted_")
    assert isinstance(wrapped.template, LogisticRegression)


class NativeCoefficients(array.array):
    """An estimator whose fitted coefficients live in a native buffer, as a
    compiled extension's do: neither an instance __dict__ nor slots hold them."""

    def fit(self, X, y):
        lr = LogisticRegression(max_iter=1000).fit(X, y)
        self[:] = array.array("d", [*lr.coef_[0], lr.intercept_[0]])
        return self

    def predict_proba(self, X):
        w = np.asarray(self)
        p = 1 / (1 + np.exp(-(np.asarray(X) @ w[:-1] + w[-1])))
        return np.column_stack([1 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(int)


class Members(list):
    """An ensemble that keeps its fitted members as its own items."""

    def fit(self, X, y):
        self[:] = [LogisticRegression().fit(X, y)]
        return self

    def predict(self, X):
        return self[0].predict(X)


class Rule(collections.namedtuple("Rule", "model")):
    """A named tuple whose fit refits the model it holds."""

    def fit(self, X, y):
        self.model.fit(X, y)
        return self

    def predict(self, X):
        return self.model.predict(X)


class Stateless:
    __slots__ = ()
    fit = predict = method


@pytest.mark.parametrize("make, refused", [
    (lambda: NativeCoefficients("d"), True),
    (lambda: Members([LogisticRegression()]), True),
    (lambda: Rule(LogisticRegression()), False),  # its items cannot change, the model's state can
    (Stateless, False),
])
def test_an_estimator_whose_state_lives_in_a_native_base_is_refused(make, refused, cancer):
    X_train, _, y_train, _ = cancer
    estimator = make()
    model = make_pipeline(StandardScaler(), estimator)
    if refused:
        with pytest.raises(TypeError, match=type(estimator).__qualname__):
            probe.Held(model)
        return
    held = probe.Held(model)
    model.fit(X_train, y_train)
    held.put_back()
    assert not hasattr(getattr(estimator, "model", None), "coef_")


def test_a_model_whose_state_could_not_be_put_back_is_refused_before_the_refit(cancer,
                                                                               workdir):
    X_train, X_test, y_train, y_test = cancer
    native = NativeCoefficients("d")
    pipe = Pipeline([("scale", StandardScaler()), ("model", native)]).fit(X_train, y_train)
    coefficients = list(native)
    e = remedy.Enact(X_train, y_train, X_test, y_test, pipe, correlation_threshold=0.9,
                     vif_factor=500)
    with pytest.raises(TypeError, match="could not be copied, so it was not refitted") as info:
        e.logistic_enact()
    assert "NativeCoefficients" in str(info.value.__cause__)
    assert list(native) == coefficients
    assert not (workdir / "Enacting_Reports").exists()


# ------------------------------------------- what the session shares: numpy's global state, modules


def test_a_failed_enactment_leaves_a_searched_distribution_drawing_from_numpys_state(
        cancer, full_disk):
    X_train, X_test, y_train, _ = cancer
    search = RandomizedSearchCV(LogisticRegression(solver="liblinear"),
                                {"C": scipy.stats.uniform(0.01, 10)}, n_iter=3, cv=2)
    search.fit(X_train, y_train)
    probabilities = search.predict_proba(X_test)

    failed_logistic_enact(search, cancer)

    dist = search.param_distributions["C"]
    assert dist.random_state is np.random.mtrand._rand
    assert seeded_draws(dist) == pytest.approx(seeded_draws(scipy.stats.uniform(0.01, 10)),
                                               rel=1e-12)
    np.testing.assert_allclose(search.predict_proba(X_test), probabilities, rtol=1e-12)


class LazyModule(types.ModuleType):
    """A module object that loads on first use (and records each use)."""

    def __getattr__(self, name):
        self.__dict__.setdefault("asked", []).append(name)
        raise AttributeError(name)


def module(kind):
    return np if kind == "numpy" else LazyModule("lazy_numpy")


@pytest.mark.parametrize("kind", ["numpy", "lazy module"])
@pytest.mark.parametrize("holder", ["attribute", "list", "slot"])
def test_the_modules_a_model_holds_are_held_not_copied(kind, holder):
    xp = module(kind)
    model = {"attribute": LogisticRegression, "list": LogisticRegression,
             "slot": Slotted}[holder](LogisticRegression())
    if holder == "slot":
        model.fitted_ = xp
    else:
        model.xp = xp if holder == "attribute" else [xp]
    held = probe.Held(model)
    setattr(model, "fitted_" if holder == "slot" else "xp", None)
    held.put_back()
    back = model.fitted_ if holder == "slot" else model.xp
    assert (back[0] if holder == "list" else back) is xp
    assert "asked" not in vars(xp)


def test_a_model_that_holds_a_module_is_enacted(cancer, workdir, monkeypatch):
    X_train, X_test, y_train, y_test = cancer
    model = LogisticRegression(solver="liblinear").fit(X_train, y_train)
    model.xp = np
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    e.logistic_enact()
    assert model.n_features_in_ == e.X_train.shape[1] < X_train.shape[1]
    assert model.xp is np
