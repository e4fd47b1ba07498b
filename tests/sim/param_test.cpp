// The host parameter service on its own: which line of the params file gives a key's value,
// lines cut as fgets with a 512-byte buffer cuts them, the default, the caller's room, a
// file too large to keep, and the cases of a kept file.
#include <optional>
#include <string>

#include "hostile_state.h"
#include "kept_file_cases.h"
#include "libc_interpose_calls.h"
#include "prodline_platform/param_service.h"
#include "safefile.h"
#include "sim_state.h"

namespace {

// What one GetParameter call gave: its return code and, where that is not negative, the text it
// stored. The two are compared together, so a right value with a wrong length is still a mismatch.
struct Answer {
    int rc;
    std::string value;
    bool operator==(const Answer &other) const { return rc == other.rc && value == other.value; }
};

std::ostream &operator<<(std::ostream &out, const Answer &a)
{
    return out << a.rc << " \"" << a.value << "\"";
}

Answer Get(const char *key, const char *def, uint32_t len = 1024)
{
    // Filled with 0x7f rather than zeros, so a value stored without its terminating NUL runs on
    // into the filler and fails the comparison. The string's own terminator keeps that reading
    // within bounds.
    std::string value(len, '\x7f');
    int rc = GetParameter(key, def, value.data(), len);
    // After a failure the value is given as empty, whatever the buffer holds, so a test makes no
    // claim about its content.
    return {rc, rc >= 0 ? std::string(value.c_str()) : ""};
}

// Success returns the length of the value without its NUL: Found("board") expects 5, and an empty
// value expects 0, which is not a failure.
Answer Found(const std::string &value) { return {int(value.size()), value}; }

class SimParamTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        // The scratch directory is itself the state directory, so a file written as "params" is
        // the one the service reads.
        setenv("PRODLINE_SIM_DIR", dir_.path().c_str(), 1);
        testsim::MarkState(dir_.path());
        setenv("PRODLINE_SIM_RECHECK_MS", "0", 1); // each case rewrites the file
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        unsetenv("PRODLINE_SIM_RECHECK_MS");
        ProdlineTest::TearDown();
    }

    testenv::TempDir dir_;
};

TEST_F(SimParamTest, ValueIsTheFirstLineOfTheKey)
{
    // fgets with a 512-byte buffer takes at most 511 bytes and adds a NUL. Text after this filler
    // therefore starts a new piece, and a piece is matched as if it were a line.
    const std::string filler(511, '#');    // one whole fgets piece
    // 129 * 511 = 65919 bytes, just over 65536. Being whole pieces, it lets text that follows
    // begin exactly on a piece boundary, as in the shorter filler rows.
    const std::string big(129 * 511, '#'); // whole pieces, more than the 64 KiB kept
    // Two rows rest on counting. "k=" with 600 v's is cut at 511 bytes, so the value is 511 - 2 =
    // 509 long. The row with a NUL gives its length, 12, because a plain literal would end at the
    // NUL and lose the rest.
    const struct {
        const char *label;
        std::optional<std::string> file; // none: no params file
        const char *key;
        const char *def;
        Answer answer;
    } cases[] = {
        {"no file", std::nullopt, "ro.hw", "dflt", Found("dflt")},
        {"no file, no default", std::nullopt, "ro.hw", nullptr, {-1, ""}},
        {"one line", "ro.hw=board\n", "ro.hw", "dflt", Found("board")},
        {"the first of two", "ro.hw=one\nro.hw=two\n", "ro.hw", "dflt", Found("one")},
        {"among others", "a=1\nro.hw=board\nb=2\n", "ro.hw", "dflt", Found("board")},
        {"the last line without newline", "a=1\nro.hw=board", "ro.hw", "dflt", Found("board")},
        {"an empty value", "ro.hw=\n", "ro.hw", "dflt", Found("")},
        {"a longer key only", "ro.hwx=1\n", "ro.hw", "dflt", Found("dflt")},
        {"the key without '='", "ro.hw\n", "ro.hw", "dflt", Found("dflt")},
        {"a space before '='", "ro.hw =1\n", "ro.hw", "dflt", Found("dflt")},
        {"the key not at the start", " ro.hw=1\n", "ro.hw", "dflt", Found("dflt")},
        {"a carriage return stays", "ro.hw=board\r\n", "ro.hw", "dflt", Found("board\r")},
        {"a NUL ends the line", std::string("ro.hw=bo\0rd\n", 12), "ro.hw", "dflt", Found("bo")},
        {"'=' in the value", "ro.hw=a=b\n", "ro.hw", "dflt", Found("a=b")},
        {"an empty key", "=x\n", "", "dflt", Found("x")},
        {"a long line is cut at 511 bytes", "k=" + std::string(600, 'v') + "\n", "k", "dflt",
         Found(std::string(509, 'v'))},
        {"the rest of a long line is a line", filler + "ro.hw=hidden\n", "ro.hw", "dflt",
         Found("hidden")},
        {"a newline after a whole piece", filler + "\nro.hw=next\n", "ro.hw", "dflt",
         Found("next")},
        {"a file too large to keep", big + "\nro.hw=far\n", "ro.hw", "dflt", Found("far")},
        {"a long line of a file too large to keep", big + "ro.hw=cut\n", "ro.hw", "dflt",
         Found("cut")},
        {"a file of empty lines", std::string(3, '\n'), "ro.hw", "dflt", Found("dflt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // No file and an empty file are different starting points, so a row without one removes
        // what the row before may have left.
        if (c.file)
            dir_.Write("params", *c.file);
        else
            std::remove((dir_ / "params").c_str());
        EXPECT_EQ(Get(c.key, c.def), c.answer);
    }
}

TEST_F(SimParamTest, ValueMustFitTheCallersRoom)
{
    dir_.Write("params", "ro.hw=board\n");
    // "board" needs 5 bytes and a NUL, so 6 fits and 5 does not. A found value that does not fit
    // fails the call rather than giving the default, and the default obeys the same rule: "dflt"
    // fits in 5 but not in 4.
    EXPECT_EQ(Get("ro.hw", "dflt", 6), Found("board")) << "exactly the room";
    EXPECT_EQ(Get("ro.hw", "dflt", 5), (Answer{-1, ""})) << "no default instead";
    EXPECT_EQ(Get("ro.other", "dflt", 5), Found("dflt"));
    EXPECT_EQ(Get("ro.other", "dflt", 4), (Answer{-1, ""}));
}

TEST_F(SimParamTest, RefusesMissingArguments)
{
    dir_.Write("params", "ro.hw=board\n");
    char value[8];
    EXPECT_EQ(GetParameter(nullptr, "dflt", value, sizeof value), -1);
    EXPECT_EQ(GetParameter("ro.hw", "dflt", nullptr, sizeof value), -1);
    // A room of 0 cannot take even the NUL of an empty value, so it counts as a missing argument.
    EXPECT_EQ(GetParameter("ro.hw", "dflt", value, 0), -1);
}

TEST_F(SimParamTest, ParamsThatAreNotARegularFileFailAtOnce)
{
    const std::string path = dir_ / "params";
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        // Each round begins with a readable file and a successful read, so a value remembered from
        // it would show up if the planted entry were not noticed.
        dir_.Write("params", "ro.hw=board\n");
        ASSERT_EQ(Get("ro.hw", "dflt"), Found("board")) << "a good file first";
        hostile::Clear(path);
        planted.plant(path);
        EXPECT_EQ(hostile::WithinBound(planted.label, [] { return Get("ro.hw", "dflt"); }),
                  (Answer{-1, ""}))
            << "a failure, not the default";
        hostile::Clear(path);
    }
    // The last Clear left nothing at the path. Only this absence gives the default; an entry of
    // the wrong kind fails the call above.
    EXPECT_EQ(Get("ro.hw", "dflt"), Found("dflt")) << "no file at all gives the default";
}

TEST_F(SimParamTest, ParamsLargerThanTheCapFail)
{
    const std::string line = "ro.hw=far\n";
    // The line is 10 bytes, so 1048566 newlines before it make exactly 1 MiB. One newline more,
    // below, fails the call although the key is still in the file.
    dir_.Write("params", std::string(1024 * 1024 - line.size(), '\n') + line);
    EXPECT_EQ(Get("ro.hw", "dflt"), Found("far")) << "exactly the cap";
    dir_.Write("params", std::string(1024 * 1024 + 1 - line.size(), '\n') + line);
    EXPECT_EQ(Get("ro.hw", "dflt"), (Answer{-1, ""}));
}

TEST_F(SimParamTest, AFileTooLargeToKeepIsReadWholeOrFailsTheCall)
{
    // 100 KiB is over the 64 KiB that is kept but under the 1 MiB cap, so the file is still
    // readable though not kept.
    dir_.Write("params", std::string(100 * 1024, '\n') + "ro.hw=far\n");
    // Each libc call of a read failing in turn: the value, or a failed call, never another
    // value; the default only where a call said the file was gone.
    for (int err : {EIO, ENOENT}) {
        SCOPED_TRACE(err);
        Answer got{0, ""};
        // Runs the read with its first, then second, and so on, libc call failing until a run
        // meets no fault, checking after each faulty run. On return got holds the answer of that
        // last clean run, which is checked below.
        int points = interpose::ForEachFaultPoint(
            err, [] {}, [&] { got = Get("ro.hw", "dflt"); },
            [&](int n) {
                bool gone = err == ENOENT && got == Found("dflt");
                EXPECT_TRUE(got == Found("far") || got == (Answer{-1, ""}) || gone)
                    << n << ": " << got;
            });
        EXPECT_EQ(got, Found("far"));
        // Guards the test itself: if the faults reached hardly any call, the checks above would
        // pass without having tried anything.
        EXPECT_GT(points, 4);
    }
}

TEST_F(SimParamTest, RefusedStateDirectoryFailsEveryRead)
{
    dir_.Write("params", "ro.hw=board\n");
    // A directory that everyone may write to is refused as a state. Even a key that is not in the
    // file must then fail, because the default would say the file had been looked at.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    EXPECT_EQ(Get("ro.hw", "dflt"), (Answer{-1, ""}));
    EXPECT_EQ(Get("ro.other", "dflt"), (Answer{-1, ""}));
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    EXPECT_EQ(Get("ro.hw", "dflt"), Found("board"));
    setenv("PRODLINE_SIM_DIR", (dir_ / "missing").c_str(), 1);
    EXPECT_EQ(Get("ro.hw", "dflt"), Found("dflt")) << "a state not laid out yet is empty";
}

TEST_F(SimParamTest, StatePathTooLongFails)
{
    // The directory name alone is within SF_PATH_MAX, but "/params" adds 7 characters to
    // SF_PATH_MAX - 4 and passes it.
    setenv("PRODLINE_SIM_DIR", std::string(SF_PATH_MAX - 4, 'd').c_str(), 1);
    EXPECT_EQ(Get("ro.hw", "dflt"), (Answer{-1, ""})) << "not the default of a file not looked at";
}

int ReadVersion()
{
    char value[16];
    if (GetParameter("ro.version", "none", value, sizeof value) < 0)
        return -1;
    const std::string text = value;
    // Turns the text into the version number the shared cases compare: 0 for the default, meaning
    // no file, 1 or 2 for the two contents, and -1 for a failed call or any other text, such as a
    // mix of both.
    return text == "none" ? 0 : text == "one" ? 1 : text == "the second" ? 2 : -1;
}

// Runs the shared kept-file cases on this service, given the file's name, a function that makes
// the content of a version, and the reader above. The texts of the two versions differ in length,
// and ReadVersion must know the same words.
INSTANTIATE_TEST_SUITE_P(Params, KeptFileTest,
                         ::testing::Values(KeptFile{"params",
                                                    [](int version) {
                                                        return std::string("a=1\nro.version=") +
                                                               (version == 1 ? "one"
                                                                             : "the second") +
                                                               "\n";
                                                    },
                                                    ReadVersion}),
                         KeptFileName);

} // namespace
