// The two-class measures, charts and pseudo R squares take the positive class
// to be 1: precision and recall by the label 1, the probability charts and
// the log loss by the second probability column. With other labels (1 and 2,
// say) one report would describe two different positive classes, so the
// classifier reports, enactments and the AutoML classification pipeline
// refuse them before they print, write or fit anything.
#pragma once

#include <vq.hpp>

namespace labels {
namespace py = pybind11;

// Raises ValueError unless every label of `target` is 0 or 1 by Python
// equality (so True, False, 0.0 and 1.0 count; "1", NaN and None do not).
// The message starts with `who` ("The logistic regression report"), names
// `name` ("actual") and the labels found, and says to map them first. A
// target that is None or a single value is not checked: there is no column
// of labels, and the caller's own checks say what is missing.
void require_zero_one(py::handle target, const char* who, const char* name);

}  // namespace labels
