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
// The positions of an estimator are over the columns it was fitted on: its
// own feature_names_in_ when it has them, otherwise the model's columns, in
// the order the model was fitted on, unless it was fitted on another number
// of columns (behind an encoder, say): what those are cannot be told, so its
// settings are left.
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
// leaves a mask or an index that no longer fits. `removed` are the columns
// an enactment removes, `removed_before` those the caller had removed
// before it. The message names each such setting, what it names before and
// after, and the removed columns. Reads the settings only.
void refuse_shifted(py::handle model, py::handle fitted, py::handle removed,
                    py::handle removed_before);

}  // namespace column_positions
