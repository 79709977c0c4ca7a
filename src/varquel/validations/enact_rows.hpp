// Which rows an enactment reads: the records a helper keeps of the rows its
// stored values were scored on and of the rows its training target pairs
// with, and the one rule that pairs each side's target with its table.
//
// The rule: within one call every step pairs the same rows, and a pairing
// that cannot be known for sure is refused, naming the target and what to
// do, never guessed. The pairing is decided once, when an enactment starts,
// and every step of it (the passes, the positional settings, the class
// count, the refit, the before and after routines) reads it as decided.
//
// Used by remedy.cpp only.
#pragma once

#include <vq.hpp>

#include <optional>

namespace enact_rows {

namespace py = pybind11;

[[noreturn]] inline void raise_value_error(py::handle message) {
    vq::raise(PyExc_ValueError, message);
}

// The column labels of a table, as a list, or None for one without labels
// (an array).
py::object column_list(py::handle table);

// The columns the model was fitted on, in their order, as a list: its
// feature_names_in_, which a pipeline or a search passes on from what it
// wraps. None for a model fitted without column names, or that does not say.
py::object fitted_order(py::handle model);

// A target as every step of an enactment reads it, in the row order of
// `table`, its own table: a target kept as a one-column frame or an n x 1
// array is that column (one of more columns raises ValueError naming it); a
// Series on the table's labels in another order is put in the table's order;
// one on other labels is read by position, and is given the table's labels so
// that the checks that pair by label read it by position too. An array or a
// list is read by position as it is. Labels that may have been reset as well
// as reordered (plain::RowLabels::uncertain) raise ValueError, led by `who`.
// The passes, the refit and the routines then all pair a row with one target.
py::object target_in_rows(py::handle target, py::handle table, const char* who,
                          const char* name, const char* table_name);

// The model's answers on the helper's current test table: its predictions,
// its class probabilities when the training target has exactly two classes,
// and its coefficients (None for a model without any).
struct ModelValues {
    py::object prediction;
    bool probabilities = false;
    py::object predicted_probability;
    py::object two_class_probability;
    py::object weight;
    py::object table;  // the test table they were taken on
};

// A table as a record holds it: the object, and copies of its row labels
// and column labels taken when it was recorded. The caller may change the
// object in place since (sort it, drop a column): the copies say which rows
// and columns were recorded, and every read of the record goes through them.
struct Kept {
    py::object table;
    py::object rows;     // index.copy(deep=True); None for a table without labels
    py::object columns;  // columns.copy(deep=True); None for a table without labels
};

// `table` kept as it is now.
Kept keep(py::handle table);

// The recorded rows in the recorded order, as the kept object holds them
// now: the object itself where it still carries the kept row labels in their
// order, or where it carries others (relabelled in place: read row for row,
// as nothing tells the recorded order apart); the object's rows put back in
// the kept order where it holds the kept labels, each once, in another order
// (reordered in place).
py::object as_recorded(const Kept& kept);

// What a helper knows of its rows, kept beside it rather than in its
// __dict__, whose fields are the constructor's, and carried by its copies
// (__getstate__).
//
// The test side: the test table that the helper's stored values were taken
// on. The caller may remove columns by hand after the values were taken:
// they still belong to the model and the table they were scored on, and the
// before routine measures them there. With them, the test target they were
// scored with (the object itself) and the table whose rows it pairs with by
// target_in_rows(): the test table it was handed over with, or the one it
// was read beside when the values were taken again after a refit. Those
// rows are the scored table's, perhaps in another order, so that target is
// carried by label onto the scored table's rows, and onto the test table's
// as the caller reordered it.
struct Scored {
    py::object prediction;  // the stored prediction taken with them
    Kept table;             // the test table they were taken on
    py::object target;      // the y_test they were scored with
    Kept target_table;      // the table whose rows that target pairs with
    bool reassigned = false;  // that target assigned again through the helper since
};

// The training side: the training target the helper was handed, or last
// refitted the model with, and the table whose rows it pairs with by
// target_in_rows(): the training table it was handed over with, or the one
// it was read beside when it was assigned since; apart from it, the training
// table the helper was handed, or the last refit read, which the training
// table of the next enactment is compared with. The target is carried onto
// the training table as the caller reordered it.
struct Trained {
    py::object target;  // the y_train
    Kept target_table;  // the table whose rows that target pairs with
    Kept table;         // the training table as handed over, or as the last refit read it
    bool reassigned = false;  // that target assigned again through the helper since
};

struct Records {
    py::object helper;  // a weak reference: a dead helper's address may be reused
    std::optional<Scored> test;
    std::optional<Trained> train;
    // while an enactment runs: the training target in the rows of `table`
    // (the training table when it started), as it decided to pair them
    py::object enacting_target;
    py::object enacting_table;
};

// The records of `self`; made (empty) when it has none and `make`, else
// null. Those of a dead helper whose address `self` took are dropped.
Records* records_of(py::handle self, bool make);

// The record of the values the helper holds, or none when the caller put
// other values in their place (or the helper never stored any): then the
// current test table and target stand for those scored.
std::optional<Scored> scored_record(py::handle self);

// The record of the training target, or none (a helper restored from a
// state that carried none).
std::optional<Trained> trained_record(py::handle self);

// Records the training target, the table whose rows it pairs with and the
// training table the model was fitted on.
void remember_training(py::handle self, py::handle target, const Kept& target_table,
                       py::handle table);

// Stores the values in the constructor's field order; a field that exists
// keeps its place in the object's __dict__. `target` is the test target
// they are measured with, paired by the rows of `target_table`.
void store_values(py::handle self, const ModelValues& v, py::handle target,
                  const Kept& target_table);

// How a side's target pairs with the side's table, decided once when an
// enactment starts (and by each step of the helper run outside one).
struct Pairing {
    py::object on_table;      // the target in the rows of the side's table
    py::object on_recorded;   // in the rows of the recorded table (null for other rows)
    Kept target_table;        // the table whose rows the target pairs with, to record
    bool other_rows = false;  // the table holds other rows than those recorded
};

// How an enactment pairs its test rows when it starts: the before routine's
// keywords, over the values the helper holds and the table they were taken
// on, or over the held model's answers on the current test table when that
// table holds other rows; the test target in the current test table's rows,
// for the after routine; and the target and the table whose rows it pairs
// with, which the values taken after the refit are measured with. With them
// the training side's, decided once as well.
struct TestRows {
    // the before routine's test target and table, then its keywords
    py::object before_actual;
    py::object before_data;
    py::kwargs before;
    // the current test table holds other rows than those scored: the held
    // model is asked again on it
    bool ask_again = false;
    // why the before values could not be taken (null when they were)
    py::object before_cause;
    // the columns of the table the before values were taken on, as a table
    // without rows (those recorded, whatever was removed in place since)
    py::object before_columns;
    py::object after_actual;
    py::object target;
    Kept target_table;
    // the training target as every step reads it, and the training target
    // and table recorded after the refit
    Pairing train;
    py::object train_target;
};

// The test side by pair_rows(), against the table the model was scored on
// and the target it was scored with, while the helper holds those values
// (otherwise the current test table stands for the scored one). Where the
// current table holds other rows, the held model is asked again on it.
TestRows pair_test_rows(py::handle self, const char* who);

// The training side by pair_rows(), against the table the training target
// was last paired with, while y_train is still that target (otherwise the
// current training table stands for it, as for a helper restored from a
// state that carried no record).
Pairing pair_train_rows(py::handle self, const char* who);

// A side's target of another number of rows than the side's table, when an
// enactment starts: ValueError on the helper's fields, led by `who`, with
// the fix. The recorded target (assigned again or not) holds the targets of
// the rows it was recorded with: taking its values at the table's labels is
// named only where it is a Series on the labels of those rows and the table
// holds some of them under their labels, with their values (compared as
// the pairing compares them, only when this is raised); otherwise, as for a
// target assigned since, assigning the targets of the table's rows.
void require_field_rows(py::handle self, const char* who);

// The training target in the rows of the helper's current X_train, as every
// step of the helper reads it (the passes, the positional settings, the
// class count, the refit): while an enactment runs, as it decided when it
// started; otherwise decided now (pair_train_rows).
py::object training_target(py::handle self, const char* who = "The enactment");

// While an enactment runs, every step reads the training target as it was
// decided when it started (training_target()); the decision goes with the
// call, however it ends.
class TrainingDecided {
public:
    TrainingDecided(py::handle self, const Pairing& train)
        : self_(py::reinterpret_borrow<py::object>(self)) {
        Records* records = records_of(self, true);
        records->enacting_target = train.on_table;
        records->enacting_table = py::getattr(self, "X_train", py::none());
    }
    ~TrainingDecided() {
        Records* records = records_of(self_, false);
        if (!records) return;
        records->enacting_target = py::object();
        records->enacting_table = py::object();
    }
    TrainingDecided(const TrainingDecided&) = delete;
    TrainingDecided& operator=(const TrainingDecided&) = delete;

private:
    py::object self_;
};

// Marks the recorded target of a side as assigned again through the helper
// when `value`, assigned to the field `name` (y_test or y_train), is that
// target: see pair_rows() for what the mark changes. Called by the helper's
// __setattr__ after the field is set; the constructor's writes come before
// its records, and a state being loaded sets no field through it.
void mark_assigned(py::handle self, py::handle name, py::handle value);

// The records as a state carries them: (test, training), each None or a
// tuple of the tables it holds, each with its kept labels, whether its
// target was the field and whether it was assigned again since.
py::object records_state(py::handle self);

// The records of a state, built anew with the helper's fields as restored.
// A target that was not the field stands for none the copy holds. A state of
// `version` 1 carried the tables alone, and the training side one table for
// both: their labels are kept as the tables hold them. States before
// version 3 carried no mark of a target assigned again: none is set.
void restore_records(py::handle self, py::handle state, long version);

}  // namespace enact_rows
