// Self-check of the recommender trainer varquel.training.recommsys.affinity.
//
// SelfcheckAffinity trains a TrainAffinityModel around a default BPR model on
// a table of 100 random interactions (unseeded: every run draws a new table)
// and asserts only that the prediction for a user of that table is a plain
// dict. Both outcomes of predict pass: the ranking of a found user and the
// not-found mapping.
//
// Every imported name is read from this module's namespace when the check
// runs, as Python globals would be.
#include <testcase.hpp>

namespace py = pybind11;
namespace tc = vq::testcase;

namespace {

vq::Namespace ns;

// [random.randint(low, high) for _ in range(100)], from the process-wide
// generator of the random module.
py::list draws(long low, long high) {
    py::object randint = ns("random").attr("randint");
    py::list values;
    for (int i = 0; i < 100; ++i) values.append(randint(low, high));
    return values;
}

void test_train_affinity(py::object self) {
    py::list user_id = draws(10000, 50000);
    py::list item_id = draws(10000, 50000);
    py::list rating = draws(0, 10);
    py::dict columns;
    columns["user_id"] = user_id;
    columns["item_id"] = item_id;
    columns["rating"] = rating;
    py::object df = ns("pd").attr("DataFrame")(py::arg("data") = columns);

    py::object recomm_obj = ns("TrainAffinityModel")(ns("BPR")(), df, "user_id");
    recomm_obj.attr("run")();
    py::object pred = recomm_obj.attr("predict")(df[py::str("user_id")][py::int_(2)]);
    // type(pred) == dict: the exact type, not an instance test
    py::object same_type = vq::compare(vq::builtin("type")(pred), vq::builtin("dict"), Py_EQ);
    tc::check(self, "assertEqual", same_type, true);
}

}  // namespace

VQ_MODULE(selfcheck_affinity, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    // Unguarded, one statement each: without the recommender library the
    // whole module fails to load. cornac and AffinityExperiment are bound but
    // not used by the check.
    const char* affinity = "varquel.training.recommsys.affinity";
    vq::from_import(ns, "unittest", {"TestCase"});
    vq::import_module(ns, "unittest");
    vq::import_module(ns, "cornac");
    vq::from_import(ns, "cornac.models", {"BPR"});
    vq::import_module(ns, "pandas", "pd");
    vq::import_module(ns, "random");
    vq::from_import(ns, affinity, {"AffinityExperiment"});
    vq::from_import(ns, affinity, {"TrainAffinityModel"});

    py::object cls = tc::make_case_class(ns, "SelfcheckAffinity");
    tc::add_method(cls, "test_train_affinity", test_train_affinity);
    ns.set("SelfcheckAffinity", cls);

    // The script entry `if __name__ == "__main__": unittest.main()` cannot fire
    // here: an extension module never runs as __main__. The package launcher
    // varquel.validation_tests.run runs this module under the unit-test runner.
}
