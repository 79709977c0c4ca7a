#include "report_values.hpp"

#include <string>

namespace values {

const char* const NOT_COMPUTED_CELL = "Not computed";

void require_data_frame(py::handle self) {
    py::object data = self.attr("data");
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (py::isinstance(data, frame)) return;
    py::str kind = py::type::of(data).attr("__name__");
    throw py::value_error(vq::format(
        "data must be a data frame (pandas.DataFrame) whose columns are the features, not {}",
        kind));
}

py::str not_computed(const char* what, const char* number) {
    return py::str(std::string(number) + what +
                   " could not be computed: its inputs are missing or unusable (see the "
                   "messages printed by the report, if any).");
}

py::object cell(py::object value) {
    if (failed(value)) return py::str(NOT_COMPUTED_CELL);
    return value;
}

const char* const SPARSITY_CHECK = "The sparsity check";
const char* const SKEWNESS_RANKING = "The skewness ranking";
const char* const KURTOSIS_RANKING = "The kurtosis ranking";
const char* const PEARSON_CHECK = "The Pearson check";
const char* const VIF_CHECK = "The VIF check";
const char* const TARGET_CHECK = "The correlation with the target";
const char* const CHI_SQUARE_TABLE = "The chi square table";
const char* const MUTUAL_INFORMATION_TABLE = "The mutual information table";

void print_result(py::handle result, const char* what) {
    if (failed(result)) {
        vq::print(not_computed(what));
    } else {
        vq::print(result);
    }
}

void result_table(const report::Document& doc, py::handle table, const char* what,
                  std::initializer_list<const char*> columns) {
    if (failed(table)) {
        report::line(doc, not_computed(what));
    } else {
        report::frame_table(doc, table, columns);
    }
}

}  // namespace values
