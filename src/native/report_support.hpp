// What the three report modules (ols_report, logit_report, forest_report)
// share: their module body, the entry dispatch, the column typing and the
// chi-square gate, and the console and Markdown building blocks.
//
// Every helper that reaches a library does so through the calling module's
// namespace, looked up when the helper runs, so tests can patch `plt`,
// `datetime`, `os`, `MdUtils`, `display` and the others on that module.
// Nothing here catches an error: whatever a getter's None or a library
// raises goes straight to the report's caller.
#pragma once

#include <vq.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace report {
namespace py = pybind11;

// ------------------------------------------------------------ module body

// The imports every report module starts with, bound in this order: os,
// datetime (the class), Markdown, display, MdUtils, tabulate, plt,
// find_columns_type.
void bind_imports(const vq::Namespace& ns);


// ------------------------------------------------------------------ entry

// print_report(self) when self.print_report == True, then
// markdown_report(self) when self.markdown_report == True; both functions
// are the module's own, looked up at call time. Returns None.
py::object dispatch(const vq::Namespace& ns, py::handle self);

// ---------------------------------------------------------- column typing

// "datatype" types by data type, a mode containing "auto" by the number
// after its last "-"; either way the categorical names go to
// self.cat_columns. Any other mode leaves cat_columns as it was.
void type_columns(const vq::Namespace& ns, py::handle self);

// len(self.cat_columns) > 2: the chi-square section needs three or more
// categorical columns.
bool chi_square_gate(py::handle self);

// -------------------------------------------------------------- texts

// a + b + ... with Python's str concatenation (a non-text piece raises
// TypeError as it would in Python).
py::object concat(std::initializer_list<py::object> pieces);

// ",".join(names): a label that is not text raises TypeError.
py::str join_names(py::handle names);

// start + ",".join(names) + "\033[0m" + rest. `start` ends with the bold
// escape, so the names stand out in the console.
py::object bold_names(py::object start, py::handle names, py::object rest);

// `text` as one Markdown code span, whatever backticks it holds: fenced by a
// backtick run longer than any run inside it (at least two, the reports'
// usual fence) and padded with a blank on each side, which a Markdown reader
// takes off again, so a text that starts or ends with a backtick does not
// run into the fence.
py::str code_span(py::handle text);

// value == "Empty_list": the checks' way of saying that nothing was flagged.
bool is_empty_list(py::handle value);

// df.shape[0] == 0
bool frame_is_empty(py::handle df);

// ---------------------------------------------------------------- console

// The bold phase titles, 1 to 4.
py::str phase_title_text(int phase);
void print_phase_title(int phase);

// One print of exactly 127 "-".
void print_separator();

// print(tabulate(rows, headers=[...], tablefmt="orgtbl"))
void print_table(const vq::Namespace& ns, py::handle rows, py::handle headers);
void print_table(const vq::Namespace& ns, py::handle rows,
                 std::initializer_list<const char*> headers);

// The measures table, [label, value, recommendation] rows, as print_table
// prints it, with each number of the value column in the form tabulate gives
// a column of numbers (six significant digits) even when another value is
// text ("Not computed ..."), which would make tabulate print the whole column
// as text, numbers at full length.
void print_measures_table(const vq::Namespace& ns, py::handle rows,
                          std::initializer_list<const char*> headers);

// A chart getter, then plt.show(). The figure is neither saved nor closed.
// When the getter gives None, the figures it opened are closed, nothing is
// shown, and the line CHART_NOT_DRAWN is printed instead, with the cause the
// getter left (values::not_drawn).
void show_chart(const vq::Namespace& ns, py::handle self, const char* getter);

// ---------------------------------------------------------------- markdown

// What keeps a report's claimed file names (see unused_timestamp) while its
// document is being written.
struct ClaimHold;

// The document of one Markdown report and its timestamp.
struct Document {
    py::object md_file;
    py::object dt_string;
    // Set by new_document when the names are claimed: when the last copy of
    // the document goes before finish_document (the report failed), the
    // claimed files are removed, whatever the report wrote into them.
    std::shared_ptr<ClaimHold> claim;
};

extern const char* const TIMESTAMP_FORMAT;  // "_%d_%m_%Y__%H-%M-%S"
extern const char* const REPORTS_DIR;       // "./Reports"

// The Markdown level-1 headers of the four phases, 1 to 4.
py::str phase_header_text(int phase);

// self.target_type = value
void set_target_type(py::handle self, const char* value);

// datetime.now().strftime(TIMESTAMP_FORMAT)
py::object timestamp(const vq::Namespace& ns);

// Creates ./Reports unless os.listdir() already lists a "Reports" entry.
void ensure_reports_dir(const vq::Namespace& ns);

// The Markdown report's set-up, in order: target type, timestamp, reports
// directory, then MdUtils(file_name=file_stem + dt_string, title=title).
//
// A report never replaces another report's files, in this process or any
// other: the names are claimed as unused_timestamp says, so dt_string is the
// timestamp, or the timestamp with the first suffix "_2", "_3", ... under
// which none of the Markdown file (file_stem + dt_string + ".md") and the
// chart files (each of `chart_templates` formatted with dt_string) existed.
Document open_document(const vq::Namespace& ns, py::handle self, const char* target_type,
                       const char* file_stem, const char* title,
                       const std::vector<const char*>& chart_templates = {});

void header(const Document& doc, int level, py::handle title);
void phase_header(const Document& doc, int phase);
void paragraph(const Document& doc, py::handle text);          // new_paragraph(text)
void paragraph_keyword(const Document& doc, py::handle text);  // new_paragraph(text=text)
void line(const Document& doc, py::handle text);               // new_line(text)
void empty_line(const Document& doc);                          // new_line()

// new_table(columns=..., rows=..., text=cells, text_align="center"); rows
// counts the header row.
void table(const Document& doc, py::handle columns, py::handle rows, py::handle cells);

// new_line(new_inline_image(text=alt, path=path))
void inline_image(const Document& doc, py::handle alt, py::handle path);

// The PNG path of a chart: path_template.format(dt_string), for example
// "./Reports/residual_plot{}.png".
py::str chart_path(const Document& doc, const char* path_template);

// plt.savefig(path, bbox_inches="tight") and plt.close().
void save_chart(const vq::Namespace& ns, py::handle path);
void close_chart(const vq::Namespace& ns);

// The first half of a chart block: calls the chart getter; when it gives a
// chart, saves the current figure under chart_path(doc, path_template) and
// returns that path; the caller then links the image and closes the figure
// where its report says. When the getter gives None (it failed, and printed
// the inputs it found missing, if any), nothing is saved or linked: the figures the getter
// opened are closed, the line CHART_NOT_DRAWN is written instead (with the
// getter's cause, values::not_drawn_md), and None
// is returned, so the caller writes no image and closes nothing.
extern const char* const CHART_NOT_DRAWN;
py::object chart_block(const vq::Namespace& ns, const Document& doc, py::handle self,
                       const char* getter, const char* path_template);

// The saved chart and an illustration side by side, as one raw HTML line's
// text: IMAGE_A_HTML.format(png) + IMAGE_B_HTML.format(address).
extern const char* const IMAGE_A_HTML;
extern const char* const IMAGE_B_HTML;
extern const char* const KS_ILLUSTRATION;
extern const char* const ROC_ILLUSTRATION;
extern const char* const AUC_ILLUSTRATION;
py::object image_pair(py::handle png_path, py::handle address);

// create_md_file(), then the claim ends: the written report's files are
// kept, whatever happens next, and the claimed files still empty (charts
// never drawn) are removed. `written`, when given, is set as soon as the
// document is on disk, before the claim ends.
void write_document(const Document& doc, const char* file_stem, bool* written = nullptr);

// display(Markdown(path)) when os.path.isfile finds file_stem + dt_string +
// ".md".
void show_document(const vq::Namespace& ns, const Document& doc, const char* file_stem);

// write_document, then show_document.
void finish_document(const vq::Namespace& ns, const Document& doc, const char* file_stem);

// ---------------------------------------------------- renderings of results

// The flat cell list of a frame: its column labels, then each row's cells
// taken by the given column names, in row order.
py::list frame_cells(py::handle df, std::initializer_list<const char*> columns);

// frame_cells as a centred table of len(columns) columns and rows + 1 rows.
void frame_table(const Document& doc, py::handle df, std::initializer_list<const char*> columns);

// The measures table: "Method", "Result" and the third header, then each
// row's three cells [label, value, recommendation].
py::list measure_cells(const char* third_header, py::handle rows);
void measures_table(const Document& doc, const char* third_header, py::handle rows);

// ------------------------------------------- reports saved in steps

// For reports that save their charts in one place and write their document in
// another (the enactment reports), the pieces of open_document and
// chart_block one by one.

// Creates the directory that path() names unless os.listdir() already lists
// an entry called `entry` (by name only: a plain file of that name counts as
// present). path() is evaluated only when the directory is created. Another
// process may create the directory between the listing and os.mkdir: that
// FileExistsError is let go when the path is then a directory; any other,
// such as a plain file of that name, goes to the caller as it is. Returns
// the path of the directory it created, None when it created none.
py::object ensure_dir(const vq::Namespace& ns, const char* entry,
                      const std::function<py::object()>& path);

// What claim_in_dir gives: the directory it made (None when it found one)
// and the stamp the report's names carry.
struct ClaimedNames {
    py::object made_dir;
    py::object stamp;
};

// ensure_dir, then unused_timestamp, so that the report's files are in the
// directory before it can be taken away again. A report that fails removes
// the directory it made when that is empty (remove_empty_dir); another may
// have found it in between and then finds it gone when it claims its first
// file. That claim's FileNotFoundError makes the directory again (this
// report then made it) and claims again, until the first file is in it: a
// directory holding a file is not removed. A FileNotFoundError that
// persists while the directory is there (its files go to another folder)
// goes to the caller after a few tries.
ClaimedNames claim_in_dir(const vq::Namespace& ns, const char* entry,
                          const std::function<py::object()>& path, py::object stamp,
                          const char* file_stem,
                          const std::vector<const char*>& chart_templates);

// Removes the directory `path` (through the real `os`) when it is one and
// is empty; does nothing for None. For a report that failed and leaves
// nothing in the directory it made.
void remove_empty_dir(py::handle path);

// Claims the names of one report's files and returns the stamp they carry:
// `stamp`, or `stamp` with the first suffix "_2", "_3", ... under which all
// of file_stem + stamp + ".md" and `chart_templates` formatted with it could
// be created. Each is created empty with an exclusive create (in name order,
// through the real `os`, never the module's), so of two processes, or two
// reports of one process, that want a name only one gets it; a stamp under
// which one of them exists is given up, with the files this attempt created.
// Nothing is written before the claim, so the report's files all carry the
// claimed stamp. The claim lasts until finish_document for that stem and
// stamp (the files stay) or release_names (they are removed).
py::object unused_timestamp(py::object stamp, const char* file_stem,
                            const std::vector<const char*>& chart_templates);

// Ends the claim of file_stem + stamp: removes every file it claimed, with
// whatever was written into it, for a report that failed. Does nothing when
// that claim has ended already. Raises only an interrupt (nothing derived
// from Exception), and only once every claimed file is removed.
void release_names(const char* file_stem, py::handle stamp);

// MdUtils(file_name=file_stem + dt_string, title=title), kept with dt_string,
// and holding the claim of those names when there is one.
Document new_document(const vq::Namespace& ns, py::object dt_string, const char* file_stem,
                      const char* title);

// The drawing half of chart_block: calls routine.<getter>(); when it gives a
// chart, saves the current figure under `path` and returns true (the caller
// closes it); when it gives None, saves nothing, closes only the figures the
// getter opened and returns false.
bool draw_chart(const vq::Namespace& ns, py::handle routine, const char* getter,
                py::handle path);

}  // namespace report
