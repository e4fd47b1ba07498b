"""The mutation run's record of results: a run of one area keeps what runs of the others
recorded, and a result recorded for another text of a mutant is not taken as its own."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import mutation  # noqa: E402


def area(name, replace="b"):
    return (name, "", [mutation.Mutant(name, 1, "f.c", "a", replace, "a fault", "")])


def results(path, *areas):
    mutation.load_results(path, areas)
    return [m.result for _, _, mutants in areas for m in mutants]


with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, "results.json")
    library, tool = area("library"), area("tool")
    library[2][0].result, tool[2][0].result = "caught", "missed"
    mutation.save_results(path, [library])
    mutation.save_results(path, [tool])
    got = results(path, area("library"), area("tool"), area("tool", replace="c"))
    assert got == ["caught", "missed", None], got
print("mutation results: ok")
