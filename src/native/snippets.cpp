#include "snippets.hpp"

#include <algorithm>
#include <stdexcept>

namespace vq {

namespace {

std::string name_of(const std::string& text) {
    const std::string def = "def ";
    if (text.compare(0, def.size(), def) != 0) {
        throw std::logic_error("snippet text must start with 'def ': " + text.substr(0, 40));
    }
    std::size_t open = text.find('(', def.size());
    if (open == std::string::npos || open == def.size()) {
        throw std::logic_error("snippet text has no function header: " + text.substr(0, 40));
    }
    return text.substr(def.size(), open - def.size());
}

std::size_t count_lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

SnippetFile::SnippetFile(std::string filename, std::vector<const char*> texts)
    : filename_(std::move(filename)) {
    std::size_t line = 1;
    for (const char* raw : texts) {
        std::string text(raw);
        std::string name = name_of(text);
        if (text.size() < 2 || text.back() != '\n' || text[text.size() - 2] == '\n') {
            throw std::logic_error("snippet " + name + " must end with exactly one line break");
        }
        for (const Entry& e : entries_) {
            if (e.name == name) throw std::logic_error("snippet " + name + " defined twice");
        }
        if (!entries_.empty()) {
            source_ += "\n\n";  // two blank lines between definitions
            line += 2;
        }
        entries_.push_back(Entry{name, text, line});
        source_ += text;
        line += count_lines(text);
    }
}

std::vector<std::string> SnippetFile::names() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.name);
    return out;
}

const std::string& SnippetFile::text(const std::string& name) const {
    for (const Entry& e : entries_) {
        if (e.name == name) return e.text;
    }
    throw std::out_of_range("no snippet named " + name);
}

void SnippetFile::register_source() const {
    // Split as a file read by linecache would be: at "\n" only, keeping it.
    py::list lines;
    std::size_t start = 0;
    while (start < source_.size()) {
        std::size_t end = source_.find('\n', start);
        end = (end == std::string::npos) ? source_.size() : end + 1;
        lines.append(py::str(source_.data() + start, end - start));
        start = end;
    }
    py::str text(source_);
    py::object cache = py::module_::import("linecache").attr("cache");
    cache[py::str(filename_)] = py::make_tuple(py::len(text), py::none(), lines, py::str(filename_));
}

py::object SnippetFile::define(const Namespace& ns, const std::string& name) const {
    const Entry* entry = nullptr;
    for (const Entry& e : entries_) {
        if (e.name == name) entry = &e;
    }
    if (entry == nullptr) throw std::out_of_range("no snippet named " + name);
    register_source();

    // Leading line breaks place the definition at its own line of the
    // pseudo-file, so co_firstlineno matches what linecache holds.
    std::string placed(entry->first_line - 1, '\n');
    placed += entry->text;
    // No inherited compiler flags: the text means what it says on its own.
    PyObject* code = Py_CompileStringExFlags(placed.c_str(), filename_.c_str(), Py_file_input,
                                             nullptr, -1);
    if (code == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(code);
    py::dict globals = ns.dict();
    // C code that imports while a snippet's own frame runs (numpy's lazy
    // imports) looks "__builtins__" up in the frame's globals: put them in,
    // as exec does.
    if (!globals.contains("__builtins__")) {
        globals["__builtins__"] = py::reinterpret_borrow<py::object>(PyEval_GetBuiltins());
    }
    PyObject* result = PyEval_EvalCode(owned.ptr(), globals.ptr(), globals.ptr());
    if (result == nullptr) throw py::error_already_set();
    Py_DECREF(result);

    py::object fn = ns.get(name.c_str());
    if (!PyFunction_Check(fn.ptr())) {
        throw std::logic_error("snippet " + name + " did not define a function");
    }
    return fn;
}

void SnippetFile::define_all(const Namespace& ns) const {
    for (const Entry& e : entries_) define(ns, e.name);
}

}  // namespace vq
