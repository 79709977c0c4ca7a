// Column typing and data-preparation snippets.
//
// Every function of this module is a snippet: an ordinary Python function
// whose source text is also written into notebook cells, so it has to run on
// its own there. The texts sit in snippets/frame_snippets/ and are embedded
// at build time; loading the module only compiles them. Each snippet does its
// imports inside its own body, so loading imports no library.
#include <vq.hpp>
#include <snippets.hpp>
#include <snippet_text/frame_snippets.hpp>

namespace py = pybind11;

VQ_MODULE(frame_snippets, m) {
    vq::Namespace ns;
    ns.attach(m);
    namespace text = vq_snippet_text::frame_snippets;
    const vq::SnippetFile file(text::filename, text::all);

    // definition order is part of the interface (the cell writer lists them)
    for (const char* name : {"find_columns_type", "numericals_summary", "categoricals_summary",
                             "skew_kurtosis_summary", "pearson_correlation_filter",
                             "chi_square_filter", "p_val_filter", "vif_filter",
                             "standardize_encoder", "onehot_encoder", "robust_encoder"}) {
        file.define(ns, name);
    }
}
