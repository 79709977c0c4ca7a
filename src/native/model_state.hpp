// The fitted state of a model and of every estimator inside it, kept so that
// a refit that has to be undone can be undone in place.
//
// A refit changes the caller's objects themselves: a pipeline's steps, a
// wrapper's inner model, a search's best estimator. Undoing it by handing
// back copies would detach whatever handle the caller took on one of them,
// so the state of each (its instance __dict__ and the slots its class and
// its bases declare) is copied, and put back into the same object.
//
// An estimator is an instance whose class has a `fit` and, beside it, a
// `get_params`, `predict`, `predict_proba`, `decision_function`,
// `transform` or `score`, or a `__getattr__` of its own (a wrapper that
// hands its other methods on to what it wraps): what can be fitted and then
// used. A `fit` alone is not enough: scipy's distributions have one (beside
// `rvs`, `pdf`, `cdf`), and a search holds the shared ones among its
// settings; such an object is not looked into, and putting the state back
// never writes into it. Only the class is asked whether it is one, through
// its own attributes and its bases' (`object` has no `__getattr__`), so an
// object that answers any attribute (a mock, a proxy) is not taken for an
// estimator unless its class has a `fit`, and nothing of the objects passed
// by runs.
#pragma once

#include <vq.hpp>

#include <functional>
#include <optional>
#include <vector>

// The support layer is built without pybind11's hidden visibility; these
// types hold pybind11 objects, so they are hidden like them.
#if defined(__GNUC__)
#define VQ_MODEL_STATE_HIDDEN __attribute__((visibility("hidden")))
#else
#define VQ_MODEL_STATE_HIDDEN
#endif

namespace model_state VQ_MODEL_STATE_HIDDEN {
namespace py = pybind11;

// Runs the steps of a clean-up after a failure, each whatever the others do:
// a step's error is left (the failure being cleaned up is the one to
// report), and the first interrupt goes on, from finish, once every step has
// run.
class Cleanup {
public:
    void step(const std::function<void()>& put_back);
    void finish();

private:
    std::optional<py::error_already_set> interrupt_;
};

// The instance __dict__ of `object`, or None for one without. Read as
// `object` keeps it, whatever a `__getattr__` or a `__dict__` property of
// its class would answer; runs no code of the object.
py::object instance_dict(py::handle object);

// The model and every estimator reachable from it through the instance
// attributes and slots of estimators and the lists, tuples and dicts they
// hold (a pipeline's steps, a wrapper's inner model, a search's best
// estimator, an ensemble's fitted estimators), each once, the model first.
// Nothing else is looked into: not arrays and frames, nor classes, nor
// modules, nor any object that is not an estimator. Costs little beside a
// copy of what the lists and dicts hold: plain values are passed at once,
// and each class is asked once.
std::vector<py::object> estimators_in(py::handle model);

// A deep copy of the state of the model and of each of its estimators, taken
// with one memo that maps each of them to itself, so that the copies refer
// to the very objects the caller holds. The memo maps to themselves too what
// the session shares and a model only uses: every module (imported or held
// by an estimator; a module cannot be copied) and numpy's global random
// state (a copy would no longer be the state np.random.seed reseeds).
class Held {
public:
    Held() = default;
    // Raises what the copy raises (a lock, an open file) when a state
    // cannot be copied, and a TypeError for an estimator that keeps state
    // neither in an instance __dict__ nor in slots (its class derives from
    // a list, an array or a compiled extension's class): that state could
    // not be put back.
    explicit Held(py::handle model);
    // Each state back into its own object, as one step of `cleanup`.
    void put_back(Cleanup& cleanup) const;

private:
    struct State {
        py::object object;
        py::object dict;                       // a copy of its __dict__; null without one
        std::vector<py::object> filled_slots;  // the slots that held a value
        std::vector<py::object> empty_slots;   // and those that were empty
        py::object slot_values;                // a copy of the values, as a list
    };
    std::vector<State> states_;
};

}  // namespace model_state
