// The Gini index of a binary classifier.
//
// `gini_index` is a snippet: an ordinary Python function whose text is also
// written into a notebook cell, where the classification searches call it by
// name. Its text sits in snippets/score_snippets/; it imports the metric
// library inside its body, so loading this module imports nothing.
#include <vq.hpp>
#include <snippets.hpp>
#include <snippet_text/score_snippets.hpp>

namespace py = pybind11;

VQ_MODULE(score_snippets, m) {
    vq::Namespace ns;
    ns.attach(m);
    namespace text = vq_snippet_text::score_snippets;
    const vq::SnippetFile file(text::filename, text::all);
    file.define(ns, "gini_index");
}
