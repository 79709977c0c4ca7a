// Settings of a model that name its columns by position, and whether removing
// columns from the table it was fitted on changes what they name.
//
// A refit on a table with columns taken out keeps the model's settings as
// they are: a position then names whatever column has moved into its place,
// and the refitted model reads another column than the one meant, with
// nothing to say so. Judged: a ColumnTransformer's column selections given
// as integers, an integer slice or a boolean mask, and `categorical_features`
// given as indices or a boolean mask (the gradient-boosted trees). Names,
// label slices, callables (a make_column_selector) and a slice of every
// column name no position, and are left as they are.
//
// The positions of an estimator are over the columns it reads, as the model
// passes them on: the model's own for the model; in a Pipeline, the output
// of the step in front, under the names that step gives it
// (get_feature_names_out); in a fitted ColumnTransformer, each transformer's
// selection of what the ColumnTransformer reads; in a search, its best
// estimator's, the model's; each estimator of a bagging ensemble, the
// columns it drew (estimators_features_), after the removal as a refit with
// the same seed draws them; in any other wrapper, the fitted estimators it
// holds (in its attributes named with a trailing underscore) read what it
// reads. An estimator's own feature_names_in_, or an n_features_in_ that
// differs, overrides that. In a pipeline that reads the model's table, an
// estimator fitted on other names than the steps in front give (a step
// renamed or reordered a data frame's columns) reads the columns of the
// table whose values its own columns hold, traced on the table's first rows
// through the steps in front, fitted as they are before the removal and
// refitted after it; elsewhere, names of the model's columns are taken as
// those columns, and other names are not judged. An estimator the walk
// does not reach (one held elsewhere, fitted) is judged on the model's
// columns. A step that names no columns of its output is taken to pass on
// the columns it reads when the next one reads as many. An unfitted
// template (a search's `estimator`, a ColumnTransformer's `transformers`
// entries) is not judged. The refit reads the model's columns left, then
// any other columns `kept` holds: positions are judged on those. What a step
// gives after the removal is worked out from the columns kept: the same
// when what it reads is unchanged, the columns kept of a step giving one
// column per column read, each transformer's output on its selection of the
// kept columns for a ColumnTransformer; otherwise the steps in front of a
// pipeline's last, cloned, are fitted on the training table left (`kept`
// with `target`), when the pipeline reads the model's table: once for the
// pipeline, and only where a setting by position sits behind them.
#pragma once

#include <vq.hpp>

// The support layer is built without pybind11's hidden visibility; these
// functions take pybind11 objects, so they are hidden like them.
#if defined(__GNUC__)
#define VQ_COLUMN_POSITIONS_HIDDEN __attribute__((visibility("hidden")))
#else
#define VQ_COLUMN_POSITIONS_HIDDEN
#endif

namespace column_positions VQ_COLUMN_POSITIONS_HIDDEN {
namespace py = pybind11;

// Raises ValueError when taking the labels `removed` and `removed_before`
// out of `fitted` (the model's columns, in the order it was fitted on)
// changes a column that a setting of the model, or of an estimator inside it
// (model_state's walk), names by position: shifts it, takes it away, or
// leaves a mask or an index that no longer fits; or when the columns
// `kept` holds that the model was not fitted on, which the refit reads after
// its own, do so. `removed` are the columns
// an enactment removes, `removed_before` those the caller had removed
// before it. The message names each such setting, what it names before and
// after, the removed columns, and the columns `kept` holds that the model
// was not fitted on. Reads the settings, and fits no more than a clone of
// the steps in front of a setting, once, when the names they give after the
// removal cannot be worked out otherwise (a failure of that fit is left to
// the refit), and a bagging ensemble's clone with a stand-in estimator.
// `before` is the training table before the removal. Returns a sentence for
// each setting by position that could not be judged, and why: the
// enactment's report says so.
py::list refuse_shifted(py::handle model, py::handle fitted, py::handle removed,
                        py::handle removed_before, py::handle kept = py::handle(),
                        py::handle target = py::handle(), py::handle before = py::handle());

}  // namespace column_positions
