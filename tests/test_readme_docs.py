"""The README is a guide, and the rules it points to stand beside it under docs/:
every statement the README tests check stays in the README or a file under docs/,
each summary in the README says word for word what its file says, and every link
between them leads somewhere."""
import re

import pytest

from readme_cells import READ, ROOT, TEXTS, as_read, blocks, files_saying, readme_says

# Every statement the README tests checked before the rules moved into docs/, one a
# line, as written then (its wrapping aside). Where a later change rewords one, reword
# it here too.
STATEMENTS = [
    'which is NaN where there are no more rows than `p` + 1 (the measure is not defined there; the reports say so in its place)',
    '`TrainAffinityModel` refuses a user column that holds missing ids',
    'a save that fails leaves the files saved before as they were',
    "keeps each file's mode",
    'A save writes through a symbolic link',
    "a search scores the test table in the training table's column order; a test table with other names is refused with a `ValueError` that names `X_test`, before the search runs.",
    'writes a before or after value it could not compute as "Not computed" with its cause in the change line, and gives the cause of a chart it could not draw',
    'the defaults keep 4 of the 30 columns: the Pearson pass removes 14, the VIF pass 9 and the target pass only 3 of the 7 left',
    'where the 4 columns the defaults leave give 0.862',
    'where the default 0.8 keeps 4 columns (the VIF pass removes 9 of the 16 the Pearson pass left)',
    'against 0.862 with the default',
    'a negative `p` is refused with a `ValueError`',
    '`hl_test` alone needs a target with a shape, an array or a Series: it refuses a list with "None value is given for target_data"',
    "beside a `data` that now holds the same rows in another order it is said too, with two fixes: give it the labels of the rows it was computed on (`routine.predicted = pd.Series(np.ravel(y_pred), index=X_test.index)`), or assign every row field again in `data`'s order, the target included (new predictions alone beside a target that kept its labels are the second slip)",
    "`dunn_index` follows the same rule for its two row values. Aligned labelled fields are computed in every case. `hl_test` pairs its two row values with its table alone: a Series on labels its table does not carry (`hl_test(X_test.reset_index(drop=True), y_test, probability)`) is refused with a `ValueError` that names it and its fixes, each under its condition: its values by position (`y_test.to_numpy()`) where it is in the table's row order, and where it kept the labels of its rows, its values on the table's rows (`y_test.loc[T.index].to_numpy()`, `T` the table before its labels were replaced). Which holds the package cannot tell: beside a table shuffled and then reset (`X_test.sample(frac=1).reset_index(drop=True)`), or as a target sorted on its old labels (`y_test.sort_index()`), a Series is not in the table's row order. `check_correlation` says the same of its target. A table that is not a data frame (`X_test.to_numpy()`) is refused with a `TypeError` that names the data frame it needs (the one the probabilities were computed on, or `pd.DataFrame(...)` of the array beside arrays in its order).",
    'is refused with a `ValueError` that names it and its fixes as the message gives them, each under its condition: if it kept its labels, `y_train.loc[X_train.index]`; if one of the two was reset, `y_train.to_numpy()`, read by position, or `y_train.reset_index(drop=True)` with `X_train.reset_index(drop=True)`',
    'a whole number of 2 or more (`10.0` reads as 10); a bool, a fraction or a number below 2 is refused with an error that names `g`',
    'of the 16 columns the Pearson pass left, 9 are above 5, while taking out the highest one and computing again, until none is above 5, would remove 4',
    'diabetes data (`X, y = load_diabetes(return_X_y=True, as_frame=True)`), split with `train_test_split(X, y, test_size=0.33, random_state=42)` as the breast-cancer data above, the defaults flag every column, so the enactment stops with a `ValueError`',
    'against 0.510 with all ten',
    'every such feature passes: "radius error", whose Pearson correlation with the target is -0.54 on the training rows, reaches the target pass with the defaults and stays, though its correlation is not above 0.8 ("worst radius", at -0.76 on the training rows and -0.804 on the test table, never reaches it: the Pearson pass removes it first, as the later column of its pair with "mean radius"). Only the features within ±0.3 go',
    'with the default 0.8 a feature correlated with the target at -0.7 is dropped as having "very weak correlation with the target"',
    'For a classifier it can keep more columns, and refit a better model, as the Pearson pass then leaves fewer collinear columns for the VIF pass',
    '0.7 keeps 5 (the VIF pass removes 2 of 10)',
    'at each setting from 0.3 to 0.79, in steps of 0.01, the model refitted on the columns kept has an accuracy of 0.883 to 0.957 on the test rows',
    'The model refitted on the 12 columns left has an accuracy of 0.968 on the test rows (0.979 before)',
    'Lowered further it keeps fewer columns again, yet still scores better: 0.5 keeps 3 columns (0.947)',
    'and 0.3 keeps 2 (0.915)',
    '0.9 keeps 4',
    '0.95 keeps 2',
    'a `vif_factor` of 10 keeps 8 columns',
    'and 50 keeps 9',
    'the VIF pass then removes nothing, the Pearson pass only the later columns of the pairs above 0.9, 10 of them',
    '(every perimeter and area column among them, as they follow the radii), and the target pass the 8 within ±0.3',
    'On the diabetes split of `random_state=42`, at each `correlation_threshold` from 0.01 to 0.99 in steps of 0.01, with `vif_factor` 5 or 500, the linear enactment keeps at most 3 of the 10 columns',
    "from 0.6 up it is refused, as no feature's correlation with the target is above 0.6 on the training rows",
    '`.varquel-save.lock`',
    'a hard link elsewhere that shares the earlier file keeps the earlier model (or table) under its other name',
    'can leave `*.tmp` files beside the model and the table, to be removed by hand',
    "lock file a save makes gets the mode 0644 plus the group's and others' write permission of the folder",
    'accuracy, precision, recall, log loss and the two pseudo R squares in the logistic report, accuracy, precision, recall, F1 score and log loss in the tree-based one, and R square, adjusted R square, mean squared, mean absolute and root mean squared error in the linear one',
    "and its Pearson, VIF, target, chi-square and mutual information checks as not computed; the linear report's skewness and kurtosis rankings list every column with nan",
    'names the lock file, its mode and its owner',
    "| sparsity (`check_sparsity`) | more than 40 % of a column's values missing; a column exactly 40 % empty is kept |",
    '| skewness (`skew_check`, `scipy.stats.skew`) | outside -1.96 to 1.96 |',
    '| kurtosis (`kurtosis_check`, excess kurtosis, `scipy.stats.kurtosis`) | outside -2 to 2 |',
    '| Pearson between features | absolute r above 0.8 (`correlation_threshold`) in the reports and the enactments, above 0.4 (`pearson_threshold`) in `check_correlation` |',
    '| variance inflation factor | above 5 (`vif_factor`) |',
    '| `check_correlation`\'s "Target Correlation" | absolute Pearson r with the target at most 0.11, a fixed rule |',
    'correlation not above 0.8 (`correlation_threshold`), or p-value not below 0.5 (`probability_threshold`)',
    'read them as a hint, not a verdict',
    'A routine, or an enactment, copied or saved with joblib keeps what it knows',
    "The copy gives every getter, report and enactment the figure or the cause the original gives, whether it was made before or after a table was reordered, and a field assigned on the original before it was copied counts as assigned since on the copy too. A subclass's `__slots__` go with it.",
    "These figures move with the split: on the split of `random_state=1`, the one `examples/validate_models.py` uses, the enactment keeps at most 2 columns, and the refusal starts at 0.64, as bmi's correlation with the target is 0.633 there. The conclusion holds on either split",
    '0.38 keeps bmi, bp and s3, and a linear regression on these three has an R square of 0.387 on the test rows',
    'the report above lists 16, 29 and 7 columns, where the enactment with the default thresholds removes 14, 9 and 3',
    'or the string `"Empty_list"` where the method flags nothing',
    'on the test table above it flags 25 columns under "Pearson", and 16 with 0.8',
    'Its "Target Correlation" entry follows a fixed rule that `pearson_threshold` does not change: it flags the features whose absolute Pearson r with the target is at most 0.11, 4 columns of the test table above, where the report\'s target table, which tests each feature as an enactment\'s target pass does, lists 7',
    "McFadden's is 0.794 on the training rows, as statsmodels' is, and 0.809 on the test rows, where statsmodels' refit gives 0.882",
    'a target of three classes stops them with the `ValueError` that names the labels found',
    'Settings that name columns by position are refused where a removal shifts them, and settings by name work.',
    'So `HistGradientBoostingClassifier(categorical_features=[2])` fitted on the columns `a, sparse, grade, count` is refused when the enactment removes `sparse`',
    'a pipeline whose `ColumnTransformer([("onehot", OneHotEncoder(), ["grade"])], remainder="passthrough")` selects `grade` by name is refitted without `sparse`',
    'for a step of a `Pipeline` the output of the step in front of it, under the names that step gives its output (`get_feature_names_out`, such as `ord__grade`)',
    'and so is `make_pipeline(ColumnTransformer([("ord", OrdinalEncoder(), ["grade"])], remainder="passthrough"), HistGradientBoostingClassifier(categorical_features=[0]))` on the columns `sparse, a, grade, count`, whose position 0 is `ord__grade` before the removal and after it',
    'one text column in `data` leaves four checks of a classifier report not computed (the Pearson and VIF checks, the correlation with the target and the mutual information)',
    'leaving one category of each out (for example with `pd.get_dummies(..., drop_first=True)`, on the training and the test table alike), and every check is computed',
    'Without `drop_first=True` the dummy columns of one text column add up to 1 in every row, so their variance inflation factors are infinite: the VIF check flags every one of them, and numpy prints a `RuntimeWarning` ("divide by zero ...")',
    '`os.path.join(os.path.dirname(os.path.realpath("m.pkl")), ".varquel-save.lock")`',
    'and six of a linear regression report, which also loses its skewness and kurtosis rankings (`skew_check` and `kurtosis_check` fail on the text column, so they rank no column at all)',
    'A save that cannot take the lock at once waits for it, and takes it the moment it is let go; once it has waited about five seconds it writes one line to `sys.stderr` naming the lock file it waits on',
    'A save begun while a save in the same thread holds the lock',
    'Should a move raise an error after it has moved its file, the save goes by what is in place',
    'Where the step\'s input is missing, the cause is the routine\'s own "Parameter Missing" line instead, which names the argument to pass ("KS plot -> Parameter Missing : two_class_probability - ...")',
    'cut at 300 characters with "…"',
    '`routine.ols_report()` serves it, as it serves any regressor, since it needs only `predicted`, `actual` and `data` (no `weight`)',
    '`forest_report()` is for tree-based classifiers, and refuses a numeric target',
    '`kmeans.cluster_centers_` fails in `dunn_index` with "cluster_centroids has 3 labels, but data_points has 150 points" (three centres, 150 points), and in `silhoutte_score` with "y should be a 1d array"',
    'every wrong label costs about 34.5 (-ln 1e-15) divided by the number of rows',
    'a value outside [0, 1] (a score, or a probability scaled by mistake) or a missing one is refused with a `ValueError` that counts them',
    'With `g` = 2 it returns the statistic and a NaN p-value',
    '`ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test.sort_index())`',
    'Give each row value the labels of the rows it was computed on (`pd.Series(y_pred, index=X_test.index)`)',
    'If `y` kept its labels, pass `y.loc[X.index]`; if one of the two was reset, pass `y.to_numpy()`, which is read by position, or reset both, `y.reset_index(drop=True)` with `X.reset_index(drop=True)`',
    'a `data` assigned later (`routine.data = X_test.sort_index()`) is paired with them by label',
    "The pseudo R squares read a table's bool and `boolean` columns as 0 and 1, and object columns that hold numbers as those numbers, as `table.astype(float)` would: Python's and numpy's numbers, `Decimal` (what `pd.read_sql` gives for a NUMERIC column) and `Fraction`, with None and `pd.NA` as NaN; a column that holds text, even one word among numbers, is refused with a `ValueError`.",
    "Give every row value (target, predictions, probabilities, cluster labels) its table's row labels, or none of them: that is the one rule of row order.",
    "are read in the table's order, by every measure that takes a table and a target and by the routine, as long as every other row value of the call has labels too: beside array predictions or probabilities such a Series is said, not read",
    'A value is given them through its values, in the shape it is held in: `pd.Series(np.ravel(values), index=X_test.index)` for a value of one column, whether flat, n x 1 (what a model fitted on a one-column frame target predicts), a one-column frame or a Series on other labels',
    'and `pd.DataFrame(np.asarray(values), index=X_test.index)` for one of more columns, such as class probabilities. Each message names the form that fits the value it refuses.',
    'An interrupt (Ctrl-C) ends the wait at once, leaving the earlier pair as it was',
    'follows a symbolic link only where you or root made it',
    'a `current` link a teammate made',
    'cannot make a save write outside the folder',
    'walks the names again',
    'a file another user owns in a sticky folder',
    'Let the lock go with `fcntl.LOCK_UN`, as above, not by closing the file alone',
    'readers whose holds overlap hold a save up for as long as they overlap (the kernel grants a new shared lock while a save waits for its exclusive one)',
    "a save in the thread that holds a reader's lock on the folder waits for ever",
    'to be removed by hand only while no process that saves into that folder runs: a save writes its temporary files before it takes the lock, so taking the lock yourself proves nothing',
    'never carries a row from one table or value to another, in the routine, the measures and the enactments, at construction and after',
    "**carried**: a recorded target, and the model's recorded answers, are carried onto the current table by label where it holds the recorded rows",
    'and row for row where it is those rows relabelled in their order',
    '**asked again**: a test table of other rows with a target assigned since',
    '**said**: refused with a `ValueError` that names the target and its fix, when the enactment starts, before anything is fitted, drawn or written',
    'This is the trade of the second slip, made for tables assigned since',
    'the launcher says "no check matched" and exits with status 5',
    'A report on a table of no rows writes each measure of its table as not computed, with those lines as cause',
    'Its sparsity check is written so too',
]


def test_every_statement_the_readme_tests_checked_still_stands_somewhere():
    assert len(set(STATEMENTS)) == len(STATEMENTS) == 110
    lost = [statement for statement in STATEMENTS if not files_saying(statement)]
    assert not lost, lost


# The summary in the README of each moved text: each sentence word for word from the
# file it links to (a sentence cut short of its original end is checked to its cut).
SUMMARIES = {
    ("## Row order", "docs/row-order.md"): [
        "Give every row value (target, predictions, probabilities, cluster labels) its table's "
        "row labels, or none of them: that is the one rule of row order.",
        "Give each row value the labels of the rows it was computed on "
        "(`pd.Series(y_pred, index=X_test.index)`)",
        "If `y` kept its labels, pass `y.loc[X.index]`; if one of the two was reset, pass "
        "`y.to_numpy()`",
        "The routine keeps the row labels each of its fields came with, so a `data` assigned "
        "later (`routine.data = X_test.sort_index()`) is paired with them by label",
        "Beside fields without labels, a `data` on labels other than those they were read with "
        "is read by position, as a table reset in its order is",
        "Assign every row field again with such a table, in its order",
        "An enactment reads `y_train` in `X_train`'s row order and `y_test` in `X_test`'s",
    ],
    ("## Training and self-checks", "docs/saving.md"): [
        "A save writes through a symbolic link: the link stays and the file it names gets the "
        "new contents.",
        "It follows a symbolic link only where you or root made it, at the model's and the "
        "table's names and at every folder on the way",
        "Saves to one name at once, from several processes or threads, move their files in "
        "turn, so the model and the table in place always come from one save",
        "To read a pair while another process may save it, hold a shared lock of the lock file "
        "of the folder that really holds the files, "
        '`os.path.join(os.path.dirname(os.path.realpath("m.pkl")), ".varquel-save.lock")`, for '
        "the two reads, as `read_pair` does",
    ],
}


def paragraphs_under(heading):
    section = TEXTS["README.md"].split(heading + "\n", 1)[1].split("\n## ", 1)[0]
    return [p for p in section.strip().split("\n\n") if p.strip()]


@pytest.mark.parametrize("heading, file", list(SUMMARIES))
def test_each_summary_says_what_its_file_says_in_at_most_ten_lines(heading, file):
    sentences = SUMMARIES[heading, file]
    for sentence in sentences:
        assert readme_says(sentence), sentence
        assert readme_says(sentence, file), sentence
    # one paragraph under the heading holds them all, in order, and nothing else
    [summary] = [p for p in paragraphs_under(heading) if f"]({file}" in p]
    assert len(summary.splitlines()) <= 10
    read = as_read(summary)
    assert read == " ".join(s if s.endswith(".") else s + "." for s in sentences)


def test_the_headings_stay_and_the_moved_texts_are_gone_from_the_readme():
    readme = TEXTS["README.md"]
    assert readme.count("\n## Row order\n") == readme.count("\n## Training and self-checks\n") == 1
    assert "### The enactment's tables and targets" not in readme
    assert "def read_pair(" not in readme and "def read_pair(" in TEXTS["docs/saving.md"]
    # the sentences before and after the save's text stay
    assert readme_says("with no earlier model, the new one is removed).")
    assert readme_says("The package ships its own self-checks under `varquel.validation_tests`.")


LINK = re.compile(r"\[[^\[\]]+\]\(([^)\s]+)\)")
ANCHOR_ID = re.compile(r'<a id="([^"]+)"></a>')


def anchors(text):
    """The ids a reader's browser can go to: the explicit ones and the headings'."""
    ids = set(ANCHOR_ID.findall(text))
    for heading in re.findall(r"^#+ (.+)$", text, flags=re.M):
        ids.add(re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-"))
    return ids


@pytest.mark.parametrize("file", sorted(TEXTS))
def test_every_link_between_the_readme_and_docs_leads_to_a_place_that_exists(file):
    for target in LINK.findall(TEXTS[file]):
        if re.match(r"https?://", target):
            continue
        path, _, anchor = target.partition("#")
        resolved = ((ROOT / file).parent / path).resolve() if path else (ROOT / file).resolve()
        assert resolved.is_file(), (file, target)
        where = resolved.relative_to(ROOT).as_posix()
        if anchor:
            assert anchor in anchors(TEXTS[where]), (file, target)


def test_the_docs_code_blocks_run_on_their_own():
    # the reading recipe ran with the README's cells before it moved; it still runs,
    # and defines what the save tests and the benchmark take from it
    for file in TEXTS:
        if file == "README.md":
            continue
        for number, body in enumerate(blocks("python", file), 1):
            namespace = {"__name__": "docs_block"}
            exec(compile(body, f"<{file} python block {number}>", "exec"), namespace)
            if "def read_pair(" in body:
                assert callable(namespace["read_pair"])
