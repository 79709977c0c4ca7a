// Randomized hyper-parameter searches for binary classifiers.
//
// Each search is a snippet: an ordinary Python function whose text is also
// written into a notebook cell, so it imports its libraries inside its own
// body. The one name it takes from its module is `gini_index`, bound here at
// load; a notebook needs the Gini cell to have run first. Being plain Python,
// everything a search hands to the parallel search workers is a library
// object that pickles.
#include <vq.hpp>
#include <snippets.hpp>
#include <snippet_text/label_tuning.hpp>

namespace py = pybind11;

VQ_MODULE(label_tuning, m) {
    vq::Namespace ns;
    ns.attach(m);
    vq::from_import(ns, "varquel.code_generation.score_snippets", {"gini_index"});

    namespace text = vq_snippet_text::label_tuning;
    const vq::SnippetFile file(text::filename, text::all);
    for (const char* name : {"search_xgb_classification", "search_random_forest_classification",
                             "search_logistic_regression_classification"}) {
        file.define(ns, name);
    }
}
