// Randomized hyper-parameter searches for regression models.
//
// Each search is a snippet: an ordinary Python function whose text is also
// written into a notebook cell. Unlike the classification searches these
// take nothing from their module (the R square function is imported in the
// body too), so a search's text runs by itself and loading this module
// imports nothing.
#include <vq.hpp>
#include <snippets.hpp>
#include <snippet_text/value_tuning.hpp>

namespace py = pybind11;

VQ_MODULE(value_tuning, m) {
    vq::Namespace ns;
    ns.attach(m);
    namespace text = vq_snippet_text::value_tuning;
    const vq::SnippetFile file(text::filename, text::all);
    for (const char* name :
         {"search_xgb_regression", "search_random_forest_regression", "search_linear_regression"}) {
        file.define(ns, name);
    }
}
