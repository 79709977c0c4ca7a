// Snippet functions: ordinary Python functions made from Python source text
// that a module embeds at build time.
//
// A snippet is both a callable of its module and the text that is handed to
// the notebook, so it must be a real Python function: `inspect.isfunction`
// true, `inspect.getsource` giving back exactly its text. The texts of one
// module are laid out as one pseudo source file (two blank lines between
// definitions), registered with linecache under a name in angle brackets;
// each definition is compiled at its own line of that file, so tracebacks
// and getsource both point into it.
#pragma once

#include <vq.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace vq {

class SnippetFile {
public:
    // `filename`: the pseudo-file name, e.g. "<varquel/code_generation/frame_snippets.py>".
    // `texts`: function definitions, each starting with "def <name>(" at
    // column 0 and ending with exactly one line break. A malformed text is a
    // build mistake and raises std::logic_error.
    SnippetFile(std::string filename, std::vector<const char*> texts);
    template <std::size_t N>
    SnippetFile(const char* filename, const char* const (&texts)[N])
        : SnippetFile(std::string(filename), std::vector<const char*>(texts, texts + N)) {}

    const std::string& filename() const { return filename_; }
    // The whole pseudo-file, as linecache holds it.
    const std::string& source() const { return source_; }
    // The function names, in file order.
    std::vector<std::string> names() const;
    // The text of one definition; std::out_of_range for an unknown name.
    const std::string& text(const std::string& name) const;

    // Compiles the definition of `name` and runs it in the module namespace,
    // which binds the function there, as a `def` statement in a Python module
    // would (its __module__ is the module's __name__, its globals the module
    // dict, which gets "__builtins__" as exec gives it). Registers the
    // pseudo-file first. Returns the function.
    py::object define(const Namespace& ns, const std::string& name) const;
    // Every definition, in file order.
    void define_all(const Namespace& ns) const;

    // Puts the pseudo-file (back) into linecache.cache. Entries without an
    // mtime survive linecache.checkcache(), but linecache.clearcache() drops
    // them; call this before reading a snippet's text with inspect.
    void register_source() const;

private:
    struct Entry {
        std::string name;
        std::string text;
        std::size_t first_line;  // 1-based line of the `def` in the pseudo-file
    };
    std::string filename_;
    std::string source_;
    std::vector<Entry> entries_;
};

}  // namespace vq
