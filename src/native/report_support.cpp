#include "report_support.hpp"

#include "report_values.hpp"
#include "routine_support.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace report {

const char* const TIMESTAMP_FORMAT = "_%d_%m_%Y__%H-%M-%S";
const char* const REPORTS_DIR = "./Reports";

const char* const IMAGE_A_HTML = "<img align=\"left\" src=\"{}\" title=\"Actual\"/>";
const char* const IMAGE_B_HTML =
    "<img align=\"left\" src=\"{}\" title=\"Actual\" width = \"400\" height = \"400\"/>"
    "<br clear=\"all\" />";

// Pictures that explain each chart kind; shown next to the report's own chart.
const char* const KS_ILLUSTRATION =
    "https://commons.wikimedia.org/wiki/Special:FilePath/KS_Example.png";
const char* const ROC_ILLUSTRATION =
    "https://commons.wikimedia.org/wiki/Special:FilePath/Roccurves.png";
const char* const AUC_ILLUSTRATION =
    "https://commons.wikimedia.org/wiki/Special:FilePath/ROC_space-2.png";

namespace {

const char* const CONSOLE_TITLES[4] = {
    "\033[1mPhase 1 : Nature of Data: \n\033[0m",
    "\033[1mPhase 2 : Model Validation \n\033[0m",
    "\033[1mPhase 3 : Prediction Analysis \n\033[0m",
    "\033[1mPhase 4 : Visualizations\033[0m",
};

const char* const MARKDOWN_TITLES[4] = {
    "Phase 1 - Nature of Data :",
    "Phase 2 - Model Validation :",
    "Phase 3 - Prediction Analysis :",
    "Phase 4 - Visualizations :",
};

const char* phase_entry(const char* const (&titles)[4], int phase) {
    if (phase < 1 || phase > 4) throw py::index_error("phase must be 1 to 4");
    return titles[phase - 1];
}

py::object add(py::handle a, py::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::list header_list(std::initializer_list<const char*> headers) {
    py::list list;
    for (const char* h : headers) list.append(py::str(h));
    return list;
}

// routine.<getter>(). When it gives None (the chart could not be drawn),
// the figures it opened are closed, and none that was open before: a
// half-made figure would otherwise be shown or saved as if it were the chart.
// The bookkeeping goes through matplotlib's own pyplot, which the chart
// functions draw on: the module's `plt` may be replaced (a test's fake), and
// must see only the report's own calls.
py::object call_chart(py::handle routine, const char* getter) {
    py::object pyplot = py::module_::import("matplotlib.pyplot");
    py::set before(pyplot.attr("get_fignums")());
    py::object chart = routine.attr(getter)();
    if (chart.is_none()) {
        for (py::handle number : pyplot.attr("get_fignums")()) {
            if (!before.contains(number)) pyplot.attr("close")(number);
        }
    }
    return chart;
}

}  // namespace

// ------------------------------------------------------------ module body

void bind_imports(const vq::Namespace& ns) {
    vq::import_module(ns, "os");
    vq::from_import(ns, "datetime", {"datetime"});
    vq::from_import(ns, "IPython.display", {"Markdown", "display"});
    vq::from_import(ns, "mdutils", {"MdUtils"});
    vq::from_import(ns, "tabulate", {"tabulate"});
    vq::import_module(ns, "matplotlib.pyplot", "plt");
    vq::from_import(ns, "varquel.code_generation.frame_snippets", {"find_columns_type"});
}

// ------------------------------------------------------------------ entry

py::object dispatch(const vq::Namespace& ns, py::handle self) {
    if (vq::eq(self.attr("print_report"), py::bool_(true))) ns("print_report")(self);
    if (vq::eq(self.attr("markdown_report"), py::bool_(true))) ns("markdown_report")(self);
    return py::none();
}

// ---------------------------------------------------------- column typing

void type_columns(const vq::Namespace& ns, py::handle self) {
    py::object typed = routine::columns_typed(ns("find_columns_type"), self.attr("data"),
                                              self.attr("detect_type"));
    if (typed.is_none()) return;
    py::list pair = vq::unpack(typed, 2);
    py::setattr(self, "cat_columns", pair[0]);
}

bool chi_square_gate(py::handle self) {
    return py::len(self.attr("cat_columns")) > 2;
}

// -------------------------------------------------------------- texts

py::object concat(std::initializer_list<py::object> pieces) {
    py::object text = py::str("");
    bool first = true;
    for (const py::object& piece : pieces) {
        text = first ? piece : add(text, piece);
        first = false;
    }
    return text;
}

py::str join_names(py::handle names) { return py::str(",").attr("join")(names); }

py::object bold_names(py::object start, py::handle names, py::object rest) {
    return concat({start, join_names(names), py::str("\033[0m"), rest});
}

py::str code_span(py::handle text) {
    py::object runs = py::module_::import("re").attr("findall")("`+", text);
    size_t longest = 1;
    for (py::handle run : runs) longest = std::max(longest, py::len(run));
    std::string fence(longest + 1, '`');
    return py::str("").attr("join")(py::make_tuple(fence + " ", text, " " + fence));
}

bool is_empty_list(py::handle value) { return vq::eq(value, py::str("Empty_list")); }

bool frame_is_empty(py::handle df) {
    return vq::eq(df.attr("shape")[py::int_(0)], py::int_(0));
}

// ---------------------------------------------------------------- console

py::str phase_title_text(int phase) { return py::str(phase_entry(CONSOLE_TITLES, phase)); }

void print_phase_title(int phase) { vq::print(phase_title_text(phase)); }

void print_separator() { vq::print(py::str(std::string(127, '-'))); }

void print_table(const vq::Namespace& ns, py::handle rows, py::handle headers) {
    vq::print(ns("tabulate")(rows, py::arg("headers") = headers, py::arg("tablefmt") = "orgtbl"));
}

void print_table(const vq::Namespace& ns, py::handle rows,
                 std::initializer_list<const char*> headers) {
    print_table(ns, rows, header_list(headers));
}

namespace {

// Whether tabulate reads `cell` as a number: anything float() takes, apart
// from text, bools and None.
bool number_cell(py::handle cell) {
    if (cell.is_none() || PyBool_Check(cell.ptr()) || PyUnicode_Check(cell.ptr()) ||
        PyBytes_Check(cell.ptr())) {
        return false;
    }
    return vq::guarded([&] { vq::builtin("float")(cell); });
}

}  // namespace

void print_measures_table(const vq::Namespace& ns, py::handle rows,
                          std::initializer_list<const char*> headers) {
    const py::ssize_t VALUE = 1;
    py::list shown;
    std::vector<py::ssize_t> numbers;
    bool all_numbers = true, only_ints = true;
    for (py::handle row : rows) {
        py::list cells = vq::builtin("list")(row);  // a copy: the caller's rows stay
        py::handle value = cells[VALUE];
        if (number_cell(value)) {
            numbers.push_back(py::len(shown));
            only_ints = only_ints && PyLong_CheckExact(value.ptr());
        } else {
            all_numbers = false;
        }
        shown.append(cells);
    }
    if (all_numbers) {
        print_table(ns, rows, headers);
        return;
    }
    // tabulate's forms: integers as they are, other numbers as floats, "g"
    py::object format = vq::builtin("format");
    for (py::ssize_t at : numbers) {
        py::list cells = shown[at];
        py::object value = cells[VALUE];
        cells[VALUE] = only_ints ? format(value, "") : format(vq::builtin("float")(value), "g");
    }
    print_table(ns, shown, headers);
}

void show_chart(const vq::Namespace& ns, py::handle self, const char* getter) {
    if (call_chart(self, getter).is_none()) {
        vq::print(values::not_drawn(routine::failure_cause(self, getter)));
        return;
    }
    ns("plt").attr("show")();
}

// ---------------------------------------------------------------- markdown

py::str phase_header_text(int phase) { return py::str(phase_entry(MARKDOWN_TITLES, phase)); }

void set_target_type(py::handle self, const char* value) {
    py::setattr(self, "target_type", py::str(value));
}

py::object timestamp(const vq::Namespace& ns) {
    py::object now = ns("datetime").attr("now")();
    return now.attr("strftime")(TIMESTAMP_FORMAT);
}

void ensure_reports_dir(const vq::Namespace& ns) {
    ensure_dir(ns, "Reports", [] { return py::str(REPORTS_DIR); });
}

namespace {

// ------------------------------------------------------ claimed names
//
// A report's file names are taken by creating every one of its files empty,
// exclusively, before it writes any of them: the file system then settles
// which of two writers, in two processes or one, gets a name. The files are
// asked of the real `os`, never of the module's, which tests replace and
// which must see only the report's own listdir, mkdir and isfile calls.

// This process's open claims: the files each report created to take their
// names, by Markdown path. Only plain strings: it outlives the interpreter.
std::map<std::string, std::vector<std::string>>& open_claims() {
    static std::map<std::string, std::vector<std::string>> claims;
    return claims;
}

// file_stem + stamp + ".md", with Python's str concatenation: a stamp that
// is not text raises TypeError.
std::string markdown_path(const char* file_stem, py::handle stamp) {
    return add(add(py::str(file_stem), stamp), py::str(".md")).cast<std::string>();
}

// Removes those of `paths` that exist, or with `only_empty` those that are
// empty files; a file that cannot be removed is left, since the error the
// caller reports is the one that matters. An interrupt (any error not
// derived from Exception) that arrives in between does not stop the
// clean-up half way, which would leave files behind for good: the file it
// hit is tried again, every other one is removed, and then the first
// interrupt goes on.
void remove_files(const std::vector<std::string>& paths, bool only_empty = false) {
    // a bound, so that something that raises an interrupt on every call
    // cannot hold the clean-up forever
    const int attempts = 5;
    std::optional<py::error_already_set> interrupt;
    for (const std::string& path : paths) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            try {
                py::object os = py::module_::import("os");
                py::object os_path = os.attr("path");
                bool remove = only_empty ? vq::truth(os_path.attr("isfile")(path)) &&
                                               vq::eq(os_path.attr("getsize")(path), py::int_(0))
                                         : vq::truth(os_path.attr("lexists")(path));
                if (remove) os.attr("remove")(path);
                break;
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_Exception)) break;
                if (!interrupt) interrupt.emplace(std::move(e));
            }
        }
    }
    if (interrupt) throw std::move(*interrupt);
}

// Creates every one of `paths` exclusively, or none: true when all were
// created, false when one already existed (those this call created are
// removed again). Any other error goes on, after the same clean-up.
bool create_all(const std::vector<std::string>& paths) {
    py::object os = py::module_::import("os");
    py::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
    std::vector<std::string> created;
    try {
        for (const std::string& path : paths) {
            py::object fd = os.attr("open")(path, flags, 0666);
            created.push_back(path);
            os.attr("close")(fd);
        }
    } catch (py::error_already_set& e) {
        remove_files(created);
        if (e.matches(PyExc_FileExistsError)) return false;
        throw;
    }
    return true;
}

// A failed report: every claimed file goes, with what was written into it.
// An interrupt does not cut the removal short (remove_files).
void release(const std::string& markdown) {
    auto found = open_claims().find(markdown);
    if (found == open_claims().end()) return;
    std::vector<std::string> files = std::move(found->second);
    open_claims().erase(found);
    remove_files(files);
}

// A written report: the claim ends, so nothing that happens later removes
// its files; those claimed files still empty were never written (a chart not
// drawn, or not reached) and go.
void settle(const std::string& markdown) {
    auto found = open_claims().find(markdown);
    if (found == open_claims().end()) return;
    std::vector<std::string> files = std::move(found->second);
    open_claims().erase(found);
    remove_files(files, true);
}

}  // namespace

// Lets go of a document's claim when the document goes unfinished, usually
// while a report's error unwinds: that error stays the one reported (a
// second interrupt during the removal still lets every file go, and the
// first error, often the first interrupt, is the one that goes on).
struct ClaimHold {
    std::string markdown;
    explicit ClaimHold(std::string path) : markdown(std::move(path)) {}
    ClaimHold(const ClaimHold&) = delete;
    ClaimHold& operator=(const ClaimHold&) = delete;
    ~ClaimHold() {
        if (open_claims().count(markdown) == 0) return;
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        try {
            release(markdown);
        } catch (...) {
        }
        PyErr_Restore(type, value, trace);
    }
};

Document open_document(const vq::Namespace& ns, py::handle self, const char* target_type,
                       const char* file_stem, const char* title,
                       const std::vector<const char*>& chart_templates) {
    set_target_type(self, target_type);
    py::object dt_string = timestamp(ns);
    ensure_reports_dir(ns);
    dt_string = unused_timestamp(dt_string, file_stem, chart_templates);
    return new_document(ns, dt_string, file_stem, title);
}

void header(const Document& doc, int level, py::handle title) {
    doc.md_file.attr("new_header")(py::arg("level") = level, py::arg("title") = title);
}

void phase_header(const Document& doc, int phase) {
    header(doc, 1, phase_header_text(phase));
}

void paragraph(const Document& doc, py::handle text) { doc.md_file.attr("new_paragraph")(text); }

void paragraph_keyword(const Document& doc, py::handle text) {
    doc.md_file.attr("new_paragraph")(py::arg("text") = text);
}

void line(const Document& doc, py::handle text) { doc.md_file.attr("new_line")(text); }

void empty_line(const Document& doc) { doc.md_file.attr("new_line")(); }

void table(const Document& doc, py::handle columns, py::handle rows, py::handle cells) {
    doc.md_file.attr("new_table")(py::arg("columns") = columns, py::arg("rows") = rows,
                                  py::arg("text") = cells, py::arg("text_align") = "center");
}

void inline_image(const Document& doc, py::handle alt, py::handle path) {
    py::object image = doc.md_file.attr("new_inline_image")(py::arg("text") = alt,
                                                            py::arg("path") = path);
    line(doc, image);
}

py::str chart_path(const Document& doc, const char* path_template) {
    return vq::format(path_template, doc.dt_string);
}

// Tight: the picture grows to take in every title, label and tick text,
// which a figure's fixed size can cut off at its edge.
void save_chart(const vq::Namespace& ns, py::handle path) {
    ns("plt").attr("savefig")(path, py::arg("bbox_inches") = "tight");
}

void close_chart(const vq::Namespace& ns) { ns("plt").attr("close")(); }

const char* const CHART_NOT_DRAWN =
    "This chart could not be drawn: its inputs are missing or unusable (see the messages "
    "printed by the report, if any).";

py::object chart_block(const vq::Namespace& ns, const Document& doc, py::handle self,
                       const char* getter, const char* path_template) {
    py::str path = chart_path(doc, path_template);
    if (!draw_chart(ns, self, getter, path)) {
        line(doc, values::not_drawn_md(routine::failure_cause(self, getter)));
        return py::none();
    }
    return std::move(path);
}

py::object image_pair(py::handle png_path, py::handle address) {
    return add(vq::format(IMAGE_A_HTML, png_path), vq::format(IMAGE_B_HTML, address));
}

void write_document(const Document& doc, const char* file_stem, bool* written) {
    doc.md_file.attr("create_md_file")();
    if (written) *written = true;
    // the document is written: its files are the user's now, whatever
    // showing it does
    settle(markdown_path(file_stem, doc.dt_string));
}

void show_document(const vq::Namespace& ns, const Document& doc, const char* file_stem) {
    py::str path_of_markdown(std::string(file_stem) + "{}.md");
    if (vq::truth(ns("os").attr("path").attr("isfile")(path_of_markdown.format(doc.dt_string)))) {
        py::object path = path_of_markdown.format(doc.dt_string);
        ns("display")(ns("Markdown")(path));
    }
}

void finish_document(const vq::Namespace& ns, const Document& doc, const char* file_stem) {
    write_document(doc, file_stem);
    show_document(ns, doc, file_stem);
}

// ---------------------------------------------------- renderings of results

py::list frame_cells(py::handle df, std::initializer_list<const char*> columns) {
    py::list cells;
    for (py::handle label : df.attr("columns")) cells.append(label);
    for (py::handle item : df.attr("iterrows")()) {
        py::object row = item[py::int_(1)];
        for (const char* column : columns) cells.append(row[py::str(column)]);
    }
    return cells;
}

void frame_table(const Document& doc, py::handle df, std::initializer_list<const char*> columns) {
    py::list cells = frame_cells(df, columns);
    py::object rows = add(df.attr("shape")[py::int_(0)], py::int_(1));
    table(doc, py::int_(columns.size()), rows, cells);
}

py::list measure_cells(const char* third_header, py::handle rows) {
    py::list cells;
    cells.append(py::str("Method"));
    cells.append(py::str("Result"));
    cells.append(py::str(third_header));
    for (py::handle row : rows) {
        for (py::handle cell : row) cells.append(cell);
    }
    return cells;
}

void measures_table(const Document& doc, const char* third_header, py::handle rows) {
    py::list cells = measure_cells(third_header, rows);
    table(doc, py::int_(3), py::int_(py::len(rows) + 1), cells);
}

// ------------------------------------------- reports saved in steps

py::object ensure_dir(const vq::Namespace& ns, const char* entry,
                      const std::function<py::object()>& path) {
    if (vq::contains(ns("os").attr("listdir")(), py::str(entry))) return py::none();
    py::object where = path();
    try {
        ns("os").attr("mkdir")(where);
    } catch (py::error_already_set& e) {
        // another process made it after the listing
        if (!e.matches(PyExc_FileExistsError)) throw;
        if (!vq::truth(py::module_::import("os.path").attr("isdir")(where))) throw;
        return py::none();
    }
    return where;
}

ClaimedNames claim_in_dir(const vq::Namespace& ns, const char* entry,
                          const std::function<py::object()>& path, py::object stamp,
                          const char* file_stem,
                          const std::vector<const char*>& chart_templates) {
    ClaimedNames claimed;
    claimed.made_dir = ensure_dir(ns, entry, path);
    for (int attempt = 1;; ++attempt) {
        try {
            claimed.stamp = unused_timestamp(stamp, file_stem, chart_templates);
            return claimed;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileNotFoundError) || attempt == 20) throw;
            // the directory went between the look and the claim
            py::object made = ensure_dir(ns, entry, path);
            if (!made.is_none()) claimed.made_dir = made;
        }
    }
}

void remove_empty_dir(py::handle path) {
    if (path.is_none()) return;
    py::object os = py::module_::import("os");
    if (!vq::truth(os.attr("path").attr("isdir")(path))) return;
    if (py::len(os.attr("listdir")(path)) > 0) return;
    try {
        os.attr("rmdir")(path);
    } catch (py::error_already_set& e) {
        // another run wrote into it since the listing: it stays theirs
        if (!e.matches(PyExc_OSError)) throw;
    }
}

py::object unused_timestamp(py::object stamp, const char* file_stem,
                            const std::vector<const char*>& chart_templates) {
    py::object candidate = stamp;
    for (int n = 2;; ++n) {
        std::vector<std::string> files{markdown_path(file_stem, candidate)};
        for (const char* t : chart_templates) {
            files.push_back(vq::format(t, candidate).cast<std::string>());
        }
        // in one order for every report: of two that share chart names, the
        // one that gets the first shared name gets them all, and the other
        // does not take part of them only to give them up again
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        if (create_all(files)) {
            open_claims()[markdown_path(file_stem, candidate)] = files;
            return candidate;
        }
        if (n > 10000) {
            PyErr_SetString(PyExc_FileExistsError,
                            "every report file name of this second is already taken");
            throw py::error_already_set();
        }
        candidate = add(stamp, vq::format("_{}", n));
    }
}

void release_names(const char* file_stem, py::handle stamp) {
    try {
        release(markdown_path(file_stem, stamp));
    } catch (py::error_already_set& e) {
        // the caller's error is the one to report; an interrupt still goes
        if (!e.matches(PyExc_Exception)) throw;
    }
}

Document new_document(const vq::Namespace& ns, py::object dt_string, const char* file_stem,
                      const char* title) {
    Document doc;
    doc.dt_string = std::move(dt_string);
    std::string markdown = markdown_path(file_stem, doc.dt_string);
    if (open_claims().count(markdown)) doc.claim = std::make_shared<ClaimHold>(markdown);
    doc.md_file = ns("MdUtils")(py::arg("file_name") = add(py::str(file_stem), doc.dt_string),
                                py::arg("title") = title);
    return doc;
}

bool draw_chart(const vq::Namespace& ns, py::handle routine, const char* getter,
                py::handle path) {
    if (call_chart(routine, getter).is_none()) return false;
    save_chart(ns, path);
    return true;
}

}  // namespace report
