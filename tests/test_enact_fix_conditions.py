"""The training side's refusals give each fix the condition under which it
is right, name the helper's fields as the helper's, and say which table T
is; each fix, followed as written where its condition holds, refits the
caller's model on each row with its own target."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import RandomForestClassifier

from varquel.validations import remedy

from enact_tables import split
from test_enact_training_rows import assert_refused_before_anything, enact

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir


def forest():
    return RandomForestClassifier(n_estimators=50, random_state=0)


def give_labels_of_x_train(e, T):
    e.y_train = pd.Series(np.ravel(e.y_train), index=e.X_train.index)


def put_x_train_in_T_order(e, T):
    e.X_train = e.X_train.loc[T.index]


# (the target assigned beside X_train sorted, the condition it meets, the fix
# the message names under that condition, as written)
CASES = {
    "array in X_train's order": (
        lambda y: y.sort_index().to_numpy(),
        "if y_train follows X_train's current order, give it X_train's labels, y_train = "
        "pd.Series(np.ravel(y_train), index=X_train.index)", give_labels_of_x_train),
    "array in T's order": (
        lambda y: y.to_numpy(),
        "or put X_train in T's order, X_train = X_train.loc[T.index]", put_x_train_in_T_order),
}


@pytest.mark.parametrize("case", list(CASES))
def test_each_fix_for_a_target_by_position_beside_a_reordered_training_table_says_when(case):
    """The README's example with a forest: following "put X_train in T's
    order" beside a target in X_train's order refitted the caller's model on
    mispaired rows (0.9521 -> 0.6277, "No changes are recommended")."""
    assign, fix_words, fix = CASES[case]
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    model = forest().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    e.X_train = X_train.sort_index()
    e.y_train = assign(y_train)
    message = assert_refused_before_anything(e, e.tree_classification_enact,
                                             "the helper's y_train, assigned since")
    assert "the helper's X_train holds the rows of T" in message
    assert "With y_train and X_train the helper's: " in message
    assert fix_words in message
    # each fix stands under its own condition
    by_x_train = message.index("index=X_train.index")
    by_T = message.index("X_train = X_train.loc[T.index]")
    conditions = [(m.start(), m.group(1)) for m in re.finditer(r"\bif (?:y_train|it) follows "
                                                               r"(X_train's|T's)", message)]
    assert [c for _, c in conditions] == ["X_train's", "T's"]
    assert conditions[0][0] < by_x_train < conditions[1][0] < by_T
    assert "T is the X_train the helper was built with" in message
    fix(e, X_train)  # T is the X_train the helper was built with
    enact(e, "tree_classification_enact", "fixed")
    rows = X_train.sort_index().index if case == "array in X_train's order" else X_train.index
    by_hand = forest().fit(X_train.loc[rows], y_train.loc[rows])
    np.testing.assert_allclose(e.model.predict_proba(X_test), by_hand.predict_proba(X_test),
                               atol=1e-12)
    assert by_hand.score(X_test, y_test) > 0.9
