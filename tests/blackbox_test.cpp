// The program as a host sees it: spawned with an environment, bytes on stdin and its
// standard streams in every state a host may leave them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "expected_messages.hpp"
#include "numbered_text.hpp"
#include "memcheck_cases.hpp"
#include "scratch_directory.hpp"

namespace {

using host::BrokenPipeSignal;
using host::Finished;
using host::Launch;
using host::Sink;
using host::Source;
using host::numbered_text;

using expected::custom_message;
using expected::failure_message;
using expected::sentinel_message;
const std::string& unknown_prefix = expected::unknown_mode_prefix;

Launch in_mode(std::string mode) {
    Launch launch;
    launch.environment = {{"POST_FIXTURE_MODE", std::move(mode)}};
    return launch;
}

// Closed descriptors, byte environments and /dev/full exist only on POSIX systems.
#define SKIP_UNLESS_POSIX() \
    if (host::target().is_windows) GTEST_SKIP() << "exists only on POSIX systems"

// A program started without a standard stream: a closed descriptor, or on Windows no handle.
#define SKIP_UNLESS_A_STREAM_CAN_BE_MISSING()  \
    if (!host::can_start_without_a_stream()) \
    GTEST_SKIP() << "Wine started from a POSIX host gives a Windows program all three streams"

void expect_exit(const Finished& finished, int status) {
    EXPECT_FALSE(finished.timed_out);
    EXPECT_EQ(finished.signal, 0);
    EXPECT_EQ(finished.exit_status, status) << "stderr: " << finished.err;
}

// --- The outcome table --------------------------------------------------------

struct OutcomeCase {
    const char* name;
    std::optional<std::string> mode;  // nullopt: POST_FIXTURE_MODE absent
    std::string out;
    std::string err;
    int status;
};

class Outcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, WritesExactlyItsMessageAndStatus) {
    const OutcomeCase& c = GetParam();
    Launch launch = c.mode ? in_mode(*c.mode) : Launch{};
    launch.input = "payload\n";
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.out, c.out);
    EXPECT_EQ(finished.err, c.err);
    expect_exit(finished, c.status);
}
MEMCHECK_TOO(Outcome, WritesExactlyItsMessageAndStatus);

INSTANTIATE_TEST_SUITE_P(
    Modes, Outcome,
    testing::Values(
        OutcomeCase{"absent", std::nullopt, custom_message, "", 0},
        OutcomeCase{"custom", "custom", custom_message, "", 0},
        OutcomeCase{"sentinel", "sentinel", sentinel_message, "", 0},
        OutcomeCase{"empty", "empty", "", "", 0},
        OutcomeCase{"fail", "fail", "", failure_message, 3},
        OutcomeCase{"capital", "Custom", "", unknown_prefix + "Custom\n", 2},
        OutcomeCase{"leading_space", " custom", "", unknown_prefix + " custom\n", 2},
        OutcomeCase{"trailing_line_feed", "sentinel\n", "", unknown_prefix + "sentinel\n\n", 2},
        OutcomeCase{"prefix", "fai", "", unknown_prefix + "fai\n", 2},
        OutcomeCase{"longer", "empty2", "", unknown_prefix + "empty2\n", 2},
        OutcomeCase{"set_but_empty", "", "", unknown_prefix + "\n", 2},
        OutcomeCase{"non_ascii", "pl\xC3\xBCgin \xE2\x80\x94 \xF0\x9F\x94\x8C", "",
                    unknown_prefix + "pl\xC3\xBCgin \xE2\x80\x94 \xF0\x9F\x94\x8C\n", 2},
        OutcomeCase{"quotes_and_escapes", "\"%s\\n$HOME\"", "", unknown_prefix + "\"%s\\n$HOME\"\n", 2}),
    [](const testing::TestParamInfo<OutcomeCase>& tested) { return std::string(tested.param.name); });

TEST(Outcome, FixedMessagesHaveTheirExactLengths) {
    EXPECT_EQ(host::run(in_mode("custom")).out.size(), 38u);
    EXPECT_EQ(host::run(in_mode("sentinel")).out.size(), 19u);
    EXPECT_EQ(host::run(in_mode("fail")).err.size(), 51u);
}

TEST(Outcome, ArgumentsAreIgnored) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"fail"}, {"--help"}, {"-v", "--version"}, {""}, {"sentinel", "POST_FIXTURE_MODE=fail"}}) {
        Launch launch = in_mode("sentinel");
        launch.arguments = arguments;
        const Finished finished = host::run(launch);
        EXPECT_EQ(finished.out, sentinel_message) << arguments[0];
        EXPECT_EQ(finished.err, "");
        expect_exit(finished, 0);
    }
}

// A POSIX environment holds bytes, a Windows one UTF-16 units: a value that is not valid
// UTF-8, or not valid UTF-16 (a lone surrogate, spelled here as WTF-8 does), counts as not set.
TEST(Outcome, ModeThatIsNotValidTextCountsAsNotSet) {
    if (host::target().is_windows && !host::hands_over_utf16_environment()) {
        GTEST_SKIP() << "Wine turns an environment of bytes into valid UTF-16 on its way in";
    }
    const std::vector<std::string> modes =
        host::hands_over_utf16_environment()
            ? std::vector<std::string>{"fail\xED\xA0\x80", "\xED\xB0\x80", "a\xED\xAF\xBF" "b"}
            : std::vector<std::string>{"\xFF", "fail\xC3", "\xC0\xA6", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const std::string& mode : modes) {
        const Finished finished = host::run(in_mode(mode));
        EXPECT_EQ(finished.out, custom_message);
        EXPECT_EQ(finished.err, "");
        expect_exit(finished, 0);
    }
}

// --- Standard input -------------------------------------------------------------

TEST(Input, IsConsumedToTheEndBeforeTheProgramExits) {
    Launch launch = in_mode("empty");
    launch.input = std::string(8 << 20, 'x');
    launch.chunks = 64;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.input_written, launch.input.size());
    EXPECT_EQ(finished.out, "");
    expect_exit(finished, 0);
}

TEST(Input, ArrivingSlowlyIsWaitedFor) {
    Launch launch = in_mode("sentinel");
    launch.input = "first part, second part, third part";
    launch.chunks = 4;
    launch.pause = std::chrono::milliseconds(100);
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.input_written, launch.input.size());
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
}

TEST(Input, ThatIsNotUtf8LeavesTheOutcomeAlone) {
    Launch launch = in_mode("fail");
    launch.input = "\xFF\xFE\x00\x80 binary";
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.err, failure_message);
    expect_exit(finished, 3);
}

TEST(Input, ClosedAtOnceLeavesTheOutcomeAlone) {
    const Finished finished = host::run(Launch{});
    EXPECT_EQ(finished.out, custom_message);
    expect_exit(finished, 0);
}

TEST(Input, MissingDescriptorReadsAsEmpty) {
    SKIP_UNLESS_A_STREAM_CAN_BE_MISSING();
    Launch launch = in_mode("sentinel");
    launch.stdin_source = Source::closed;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
}

struct PipeWidthCase {
    const char* name;
    bool recorded;
    std::size_t size;
    bool widened;  // the host's pipe is 1 MiB wide afterwards; otherwise as the host made it
};

class StdinPipe : public testing::TestWithParam<PipeWidthCase> {};

// The pipe is the host's: the program widens it only once the input has shown itself large
// (4 MiB), and then only when the host keeps it full.
TEST_P(StdinPipe, IsWidenedOnlyForInputLargerThanIt) {
    if (host::target().is_windows) GTEST_SKIP() << "a Windows program has no say in a pipe's size";
    if (!host::tells_pipe_width()) GTEST_SKIP() << "this system tells no pipe's size";
    const PipeWidthCase& c = GetParam();
    if (c.widened && host::target().is_portable_posix) GTEST_SKIP() << "built without Linux's own calls, which widen a pipe";
    host::ScratchDirectory scratch;
    Launch launch = in_mode("empty");
    if (c.recorded) launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", (scratch / "seam").string());
    launch.input = std::string(c.size, 'w');
    launch.chunks = 8;
    launch.host_holds_stdin_read_end = true;
    const Finished finished = host::run(launch);
    expect_exit(finished, 0);
    ASSERT_GT(finished.stdin_pipe_width_at_start, 0);
    ASSERT_LT(finished.stdin_pipe_width_at_start, 1 << 20);
    EXPECT_EQ(finished.stdin_pipe_width, c.widened ? 1 << 20 : finished.stdin_pipe_width_at_start);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StdinPipe,
    testing::Values(PipeWidthCase{"small_recorded", true, 148, false},
                    PipeWidthCase{"small_drained", false, 148, false},
                    PipeWidthCase{"a_few_pages_recorded", true, 20000, false},
                    PipeWidthCase{"two_mebibytes_recorded", true, std::size_t{2} << 20, false},
                    PipeWidthCase{"two_mebibytes_drained", false, std::size_t{2} << 20, false},
                    PipeWidthCase{"large_recorded", true, std::size_t{8} << 20, true},
                    PipeWidthCase{"large_drained", false, std::size_t{8} << 20, true}),
    [](const testing::TestParamInfo<PipeWidthCase>& tested) { return std::string(tested.param.name); });

// --- Standard output and standard error ------------------------------------------

struct MissingCase {
    const char* name;
    std::string mode;
    Source in;
    Sink out;
    Sink err;
    int status;
};

class MissingStream : public testing::TestWithParam<MissingCase> {};

// A stream the program was started without, or given as a handle that is none, swallows
// what it would carry; the mode's status stands, and standard input reads as empty.
TEST_P(MissingStream, SwallowsItsTextAndKeepsTheModesStatus) {
    const MissingCase& c = GetParam();
    if (!host::is_available(c.out) || !host::is_available(c.err)) GTEST_SKIP() << "handle values are Windows's";
    SKIP_UNLESS_A_STREAM_CAN_BE_MISSING();
    host::ScratchDirectory scratch;
    Launch launch = in_mode(c.mode);
    launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", host::spelled_for_target(scratch / "seam"));
    launch.input = " recorded \n";
    launch.stdin_source = c.in;
    launch.stdout_sink = c.out;
    launch.stderr_sink = c.err;
    const Finished finished = host::run(launch);
    expect_exit(finished, c.status);
    // The stream that is there would carry nothing in these modes.
    if (c.out == Sink::pipe) {
        EXPECT_EQ(finished.out, "");
    }
    if (c.err == Sink::pipe) {
        EXPECT_EQ(finished.err, "");
    }
    EXPECT_EQ(host::read_file(scratch / "seam"), c.in == Source::closed ? "" : "recorded");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MissingStream,
    testing::Values(
        MissingCase{"custom_without_stdout", "custom", Source::pipe, Sink::closed, Sink::pipe, 0},
        MissingCase{"sentinel_without_stdout", "sentinel", Source::pipe, Sink::closed, Sink::pipe, 0},
        MissingCase{"empty_without_stdout", "empty", Source::pipe, Sink::closed, Sink::pipe, 0},
        MissingCase{"fail_without_stderr", "fail", Source::pipe, Sink::pipe, Sink::closed, 3},
        MissingCase{"unknown_without_stderr", "bogus", Source::pipe, Sink::pipe, Sink::closed, 2},
        MissingCase{"custom_without_any", "custom", Source::closed, Sink::closed, Sink::closed, 0},
        MissingCase{"fail_without_any", "fail", Source::closed, Sink::closed, Sink::closed, 3},
        MissingCase{"unknown_without_any", "bogus", Source::closed, Sink::closed, Sink::closed, 2},
        MissingCase{"custom_to_invalid_handle", "custom", Source::pipe, Sink::invalid_handle, Sink::pipe, 0},
        MissingCase{"fail_to_invalid_handle", "fail", Source::pipe, Sink::pipe, Sink::invalid_handle, 3},
        MissingCase{"unknown_to_invalid_handle", "bogus", Source::pipe, Sink::pipe, Sink::invalid_handle, 2}),
    [](const testing::TestParamInfo<MissingCase>& tested) { return std::string(tested.param.name); });

struct BrokenCase {
    const char* name;
    std::string mode;
    Sink out;
    Sink err;
    BrokenPipeSignal signal;
    std::string diagnostic;  // how stderr starts, when it is a pipe
    std::string reason;      // the system's description of the error on POSIX systems
    std::size_t file_size_limit = 0;
};

class FailedPrinting : public testing::TestWithParam<BrokenCase> {};

TEST_P(FailedPrinting, EndsWithStatus101AndADiagnostic) {
    const BrokenCase& c = GetParam();
    for (const Sink sink : {c.out, c.err}) {
        if (sink == Sink::full_device || c.file_size_limit != 0) SKIP_UNLESS_POSIX();
        if (c.file_size_limit != 0 && host::target().is_memcheck) GTEST_SKIP() << "the limit binds valgrind as well";
        if (sink == Sink::full_device && !std::filesystem::exists("/dev/full")) {
            GTEST_SKIP() << "this system has no /dev/full";
        }
    }
    Launch launch = in_mode(c.mode);
    launch.stdout_sink = c.out;
    launch.stderr_sink = c.err;
    launch.broken_pipe_signal = c.signal;
    launch.file_size_limit = c.file_size_limit;
    const Finished finished = host::run(launch);
    expect_exit(finished, 101);
    // Nothing got into a stream open for reading only.
    if (c.out == Sink::read_only) {
        EXPECT_EQ(finished.out, "");
    }
    if (c.err == Sink::pipe) {
        EXPECT_TRUE(finished.err.starts_with(c.diagnostic)) << finished.err;
        // The system's description of the error follows.
        if (!c.diagnostic.empty()) {
            EXPECT_GT(finished.err.size(), c.diagnostic.size() + 1) << finished.err;
        }
        EXPECT_TRUE(finished.err.ends_with("\n"));
        EXPECT_EQ(finished.err.find('\r'), std::string::npos);
        if (!host::target().is_windows) {
            EXPECT_EQ(finished.err, c.diagnostic + c.reason + "\n");
        }
    }
}
MEMCHECK_TOO(FailedPrinting, EndsWithStatus101AndADiagnostic);

const std::string to_stdout = expected::failed_printing_prefix + "stdout: ";
constexpr BrokenPipeSignal signal_default = BrokenPipeSignal::default_action;
// A one-byte limit: the message cannot be written whole, the limit stops it part way.
constexpr std::size_t one_byte = 1;

INSTANTIATE_TEST_SUITE_P(
    Streams, FailedPrinting,
    testing::Values(
        BrokenCase{"custom_to_gone_reader", "custom", Sink::broken_pipe, Sink::pipe, signal_default, to_stdout,
                   "Broken pipe"},
        BrokenCase{"custom_to_gone_reader_signal_ignored", "custom", Sink::broken_pipe, Sink::pipe,
                   BrokenPipeSignal::ignored, to_stdout, "Broken pipe"},
        BrokenCase{"sentinel_to_gone_reader", "sentinel", Sink::broken_pipe, Sink::pipe, signal_default, to_stdout,
                   "Broken pipe"},
        BrokenCase{"custom_to_full_device", "custom", Sink::full_device, Sink::pipe, signal_default, to_stdout,
                   "No space left on device"},
        BrokenCase{"fail_to_gone_reader", "fail", Sink::pipe, Sink::broken_pipe, signal_default, "", ""},
        BrokenCase{"unknown_to_gone_reader", "bogus", Sink::pipe, Sink::broken_pipe, signal_default, "", ""},
        BrokenCase{"fail_to_full_device", "fail", Sink::pipe, Sink::full_device, BrokenPipeSignal::ignored, "", ""},
        // A stream that is there but refuses writes is no missing stream.
        BrokenCase{"custom_to_read_only_stdout", "custom", Sink::read_only, Sink::pipe, signal_default, to_stdout,
                   "Bad file descriptor"},
        BrokenCase{"sentinel_to_read_only_stdout", "sentinel", Sink::read_only, Sink::pipe, signal_default, to_stdout,
                   "Bad file descriptor"},
        BrokenCase{"fail_to_read_only_stderr", "fail", Sink::pipe, Sink::read_only, signal_default, "", ""},
        BrokenCase{"unknown_to_read_only_stderr", "bogus", Sink::pipe, Sink::read_only, signal_default, "", ""},
        // A file-size limit fails the write; it does not end the program with a signal.
        BrokenCase{"custom_past_a_file_size_limit", "custom", Sink::file, Sink::pipe, signal_default, to_stdout,
                   "File too large", one_byte},
        BrokenCase{"unknown_past_a_file_size_limit", "bogus", Sink::pipe, Sink::file, signal_default, "", "",
                   one_byte}),
    [](const testing::TestParamInfo<BrokenCase>& tested) { return std::string(tested.param.name); });

TEST(Streams, NothingToWriteMeansNothingCanFail) {
    Launch launch = in_mode("empty");
    launch.stdout_sink = Sink::broken_pipe;
    launch.stderr_sink = Sink::broken_pipe;
    expect_exit(host::run(launch), 0);
}

// --- The seam record --------------------------------------------------------------

class Seam : public testing::Test {
protected:
    Launch recording(std::string input, std::string mode = "sentinel") {
        Launch launch = in_mode(std::move(mode));
        launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", host::spelled_for_target(seam_path));
        launch.input = std::move(input);
        return launch;
    }
    std::optional<std::string> record() const { return host::read_file(seam_path); }

    host::ScratchDirectory scratch;
    std::filesystem::path seam_path = scratch / "seam.txt";
};

struct TrimCase {
    const char* name;
    std::string input;
    std::string record;
};

class SeamTrim : public Seam, public testing::WithParamInterface<TrimCase> {};

TEST_P(SeamTrim, RecordsTheInputTrimmed) {
    const Finished finished = host::run(recording(GetParam().input));
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
    EXPECT_EQ(record(), GetParam().record);
}
MEMCHECK_TOO(SeamTrim, RecordsTheInputTrimmed);

INSTANTIATE_TEST_SUITE_P(
    Inputs, SeamTrim,
    testing::Values(
        TrimCase{"typical", "payload\n", "payload"},
        TrimCase{"spaces_and_crlf", "  hello\r\n", "hello"},
        TrimCase{"single_line_feed", "\n", ""},
        TrimCase{"nothing", "", ""},
        TrimCase{"only_white_space", " \t\r\n\v\f\xC2\xA0\xE3\x80\x80", ""},
        TrimCase{"interior_line_ends_kept", "a\r\nb\r\n", "a\r\nb"},
        TrimCase{"unicode_spaces", "\xC2\xA0word\xE3\x80\x80", "word"},
        TrimCase{"every_kind_of_space",
                 "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
                 "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x y\xE2\x80\x85",
                 "x y"},
        TrimCase{"byte_order_mark_is_kept", "\xEF\xBB\xBF hello\n", "\xEF\xBB\xBF hello"},
        TrimCase{"zero_width_space_is_kept", "\xE2\x80\x8Bx\xE1\xA0\x8E", "\xE2\x80\x8Bx\xE1\xA0\x8E"},
        TrimCase{"not_utf8", "  ok \xFF\n", ""},
        TrimCase{"cut_off_sequence", "ok \xE2\x80", ""},
        TrimCase{"surrogate", "\xED\xB0\x80", ""},
        TrimCase{"nul_bytes_kept", std::string("\0a\0", 3), std::string("\0a\0", 3)}),
    [](const testing::TestParamInfo<TrimCase>& tested) { return std::string(tested.param.name); });

TEST_F(Seam, IsWrittenInEveryMode) {
    for (const auto& [mode, status] :
         {std::pair{"custom", 0}, std::pair{"empty", 0}, std::pair{"fail", 3}, std::pair{"x", 2}}) {
        std::filesystem::remove(seam_path);
        expect_exit(host::run(recording(" for " + std::string(mode) + " ", mode)), status);
        EXPECT_EQ(record(), "for " + std::string(mode));
    }
}

// A host may look at the record the moment the message arrives, before the program exits.
TEST_F(Seam, IsCompleteBeforeTheMessageIsWritten) {
    std::string input;
    while (input.size() < (8u << 20)) input += "recorded before anything is said \xE2\x80\x94\n";
    for (const char* mode : {"custom", "fail", "unknown"}) {
        std::filesystem::remove(seam_path);
        Launch launch = recording(input, mode);
        std::optional<std::string> seen;
        launch.on_first_output = [&] { seen = record(); };
        host::run(launch);
        ASSERT_TRUE(seen.has_value()) << mode;
        EXPECT_EQ(seen->size(), input.size() - 1) << mode;
    }
}

TEST_F(Seam, TruncatesALongerFile) {
    host::write_file(seam_path, std::string(10000, 'z'));
    expect_exit(host::run(recording("new\n")), 0);
    EXPECT_EQ(record(), "new");
}

TEST_F(Seam, EmptiesAnExistingFileForEmptyInput) {
    host::write_file(seam_path, "old");
    expect_exit(host::run(recording("\r\n")), 0);
    EXPECT_EQ(record(), "");
}

TEST_F(Seam, IsNotWrittenWithoutTheVariable) {
    Launch launch = in_mode("sentinel");
    launch.input = "payload";
    launch.working_directory = scratch.path().string();
    expect_exit(host::run(launch), 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(Seam, PathThatCannotBeOpenedLeavesTheOutcomeAlone) {
    for (const std::string& path : {host::spelled_for_target(scratch / "missing" / "seam.txt"),
                                    host::spelled_for_target(scratch.path()), std::string()}) {
        Launch launch = in_mode("fail");
        launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", path);
        launch.input = "payload";
        launch.working_directory = scratch.path().string();
        const Finished finished = host::run(launch);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err, failure_message) << path;
        expect_exit(finished, 3);
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}
MEMCHECK_TOO(Seam, PathThatCannotBeOpenedLeavesTheOutcomeAlone);

TEST_F(Seam, RelativePathIsTakenFromTheWorkingDirectory) {
    Launch launch = recording("relative\n");
    launch.environment.back().second = "seam.txt";
    launch.working_directory = scratch.path().string();
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(record(), "relative");
}

TEST_F(Seam, NonAsciiPathIsUsedAsItIs) {
    const std::filesystem::path path = scratch / "r\xC3\xA9" "cord-\xE8\xA8\x98\xE9\x8C\xB2.txt";
    Launch launch = recording(" \xE2\x80\x94 dash\n");
    launch.environment.back().second = host::spelled_for_target(path);
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(host::read_file(path), "\xE2\x80\x94 dash");
}

// Windows opens a path longer than its 260-character MAX_PATH only in a form of its own.
TEST_F(Seam, LongPathIsRecorded) {
    std::filesystem::path relative;
    for (int part = 0; part < 6; ++part) relative /= "a directory name of fifty characters, or so, here" + std::to_string(part);
    std::filesystem::create_directories(scratch / relative.string());
    relative /= "seam.txt";
    const std::filesystem::path absolute = scratch / relative.string();
    ASSERT_GT(host::spelled_for_target(absolute).size(), 300u);
    // A relative path is given with / between its parts, which Windows takes as well.
    for (const std::string& path : {host::spelled_for_target(absolute), relative.generic_string()}) {
        std::filesystem::remove(absolute);
        Launch launch = recording(" at the end of a long path \n");
        launch.environment.back().second = path;
        launch.working_directory = scratch.path().string();
        expect_exit(host::run(launch), 0);
        EXPECT_EQ(host::read_file(absolute), "at the end of a long path") << path;
    }
}

// A path that is not valid text (bytes that are not UTF-8, or a lone surrogate where the
// environment is UTF-16) counts as not set: nothing is created at all.
TEST_F(Seam, PathThatIsNotValidTextCountsAsNotSet) {
    if (host::target().is_windows && !host::hands_over_utf16_environment()) {
        GTEST_SKIP() << "Wine turns an environment of bytes into valid UTF-16 on its way in";
    }
    Launch launch = recording("payload");
    launch.environment.back().second =
        host::spelled_for_target(scratch.path()) + (host::hands_over_utf16_environment() ? "\\seam\xED\xB0\x80" : "/seam\xFF");
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// The input is read to its end before the file is opened, so a host may record into the
// very file it feeds.
TEST_F(Seam, MayBeTheFileThatStdinComesFrom) {
    host::write_file(seam_path, "  from the file itself \n");
    Launch launch = recording("");
    launch.stdin_source = Source::file;
    launch.input_path = seam_path.string();
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(record(), "from the file itself");
}

struct StdinShapeCase {
    const char* name;
    Source source;
    std::size_t size;
    std::size_t write_size;  // each of the host's writes: a packet, or a message
    bool non_blocking = false;
};

class SeamFromStdin : public Seam, public testing::WithParamInterface<StdinShapeCase> {};

// A read takes a pipe's packet or a socket's message whole and drops what does not fit the
// room it was given: every read must have room for what it may deliver.
TEST_P(SeamFromStdin, RecordsEveryByteOfEveryPacketOrMessage) {
    const StdinShapeCase& c = GetParam();
    if (!host::is_available(c.source)) GTEST_SKIP() << "packet pipes and SOCK_SEQPACKET pairs are Linux's";
    if (host::target().is_windows && c.source != Source::pipe) GTEST_SKIP() << "a Linux descriptor, not a Windows one";
    Launch launch = recording(numbered_text(c.size), "empty");
    launch.stdin_source = c.source;
    launch.write_size = c.write_size;
    launch.non_blocking_stdin = c.non_blocking;
    const Finished finished = host::run(launch);
    expect_exit(finished, 0);
    EXPECT_EQ(finished.input_written, c.size);
    const std::optional<std::string> recorded = record();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->size(), c.size);
    EXPECT_TRUE(*recorded == launch.input);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SeamFromStdin,
    testing::Values(
        StdinShapeCase{"pipe_in_4096_byte_writes", Source::pipe, 200000, 4096},
        StdinShapeCase{"packet_pipe_one_write_of_4000", Source::packet_pipe, 4000, 4000},
        StdinShapeCase{"packet_pipe_two_writes_of_1500", Source::packet_pipe, 3000, 1500},
        // A write larger than a packet goes as several packets.
        StdinShapeCase{"packet_pipe_in_4096_byte_writes", Source::packet_pipe, 200000, 4096},
        StdinShapeCase{"packet_pipe_in_writes_of_9999", Source::packet_pipe, 200000, 9999},
        StdinShapeCase{"packet_pipe_non_blocking", Source::packet_pipe, 200000, 1000, true},
        StdinShapeCase{"message_socket_one_message_of_2000", Source::message_socket, 2000, 2000},
        StdinShapeCase{"message_socket_three_messages_of_60000", Source::message_socket, 180000, 60000},
        StdinShapeCase{"message_socket_many_small_messages", Source::message_socket, 30000, 100},
        StdinShapeCase{"message_socket_non_blocking", Source::message_socket, 180000, 60000, true}),
    [](const testing::TestParamInfo<StdinShapeCase>& tested) { return std::string(tested.param.name); });

struct OwnStdinCase {
    const char* name;
    Source source;
    const char* seam_path;
    // The host keeps the pipe's reading end too, as timeout(1), a shell or strace that
    // started the program does; it reads nothing from it.
    bool host_holds_read_end = false;
};

class SeamIsStdin : public Seam, public testing::WithParamInterface<OwnStdinCase> {};

// A seam path may name the program's own standard input. A file is recorded into as any file
// is; a pipe that nobody reads but the program itself, whoever else holds it, can take no more
// than it holds, and the run still ends, with the mode's outcome, instead of waiting for ever.
TEST_P(SeamIsStdin, EndsAndRecordsIntoAFile) {
    SKIP_UNLESS_POSIX();
    const OwnStdinCase& c = GetParam();
    if (!std::filesystem::exists(c.seam_path)) GTEST_SKIP() << c.seam_path << " does not exist here";
    const std::string input = numbered_text(std::size_t{3} << 20);
    Launch launch = recording(" " + input + "\n");
    launch.environment.back().second = c.seam_path;
    launch.stdin_source = c.source;
    if (c.source == Source::file) {
        host::write_file(seam_path, launch.input);
        launch.input_path = seam_path.string();
    }
    launch.host_holds_stdin_read_end = c.host_holds_read_end;
    launch.time_limit = std::chrono::seconds(10);
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
    if (c.source == Source::file) {
        EXPECT_TRUE(record() == input);
    } else {
        EXPECT_EQ(finished.input_written, launch.input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeamIsStdin,
    testing::Values(OwnStdinCase{"pipe_as_dev_stdin", Source::pipe, "/dev/stdin"},
                    OwnStdinCase{"pipe_as_proc_self_fd_0", Source::pipe, "/proc/self/fd/0"},
                    OwnStdinCase{"pipe_held_by_the_host_as_dev_stdin", Source::pipe, "/dev/stdin", true},
                    OwnStdinCase{"pipe_held_by_the_host_as_proc_self_fd_0", Source::pipe, "/proc/self/fd/0", true},
                    // Written through the descriptor, which nobody reads either.
                    OwnStdinCase{"stream_socket_as_dev_stdin", Source::stream_socket, "/dev/stdin"},
                    OwnStdinCase{"file_as_dev_stdin", Source::file, "/dev/stdin"},
                    OwnStdinCase{"file_as_proc_self_fd_0", Source::file, "/proc/self/fd/0"}),
    [](const testing::TestParamInfo<OwnStdinCase>& tested) { return std::string(tested.param.name); });

// A FIFO that another process reads takes the whole record, however large, also when that
// process opens it only after the program has.
TEST_F(Seam, IntoAFifoReachesTheProcessThatReadsIt) {
    SKIP_UNLESS_POSIX();
    const std::filesystem::path fifo = scratch / "fifo";
    ASSERT_TRUE(host::make_fifo(fifo));
    const std::string input = numbered_text(std::size_t{3} << 20);
    for (const int reader_delay_ms : {0, 300}) {
        std::string read_back;
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(reader_delay_ms));
            read_back = host::read_fifo(fifo);
        });
        Launch launch = recording("\n" + input + "  ");
        launch.environment.back().second = fifo.string();
        launch.time_limit = std::chrono::seconds(30);
        const Finished finished = host::run(launch);
        reader.join();
        expect_exit(finished, 0);
        EXPECT_EQ(read_back.size(), input.size()) << "reader after " << reader_delay_ms << " ms";
        EXPECT_TRUE(read_back == input);
    }
}

struct HighDescriptorCase {
    const char* name;
    int inherited_descriptors_up_to;  // the seam is the next one
};

class SeamAtADescriptorOf : public Seam, public testing::WithParamInterface<HighDescriptorCase> {};

// A host that hands down many descriptors puts the seam past what select takes (FD_SETSIZE,
// 1024). A FIFO whose reader is there but starts reading only a second later is waited for,
// not spun on: the program's processor time stays under a tenth of the time it waited.
TEST_P(SeamAtADescriptorOf, WaitsForASlowFifoReaderWithoutSpinning) {
    SKIP_UNLESS_POSIX();
    const std::filesystem::path fifo = scratch / "fifo";
    ASSERT_TRUE(host::make_fifo(fifo));
    // Several times what a pipe holds, so that the program has to wait for its reader.
    const std::string input = numbered_text(std::size_t{256} << 10);
    constexpr auto reader_delay = std::chrono::milliseconds(1000);
    std::latch opened(1);
    std::string read_back;
    std::thread reader([&] { read_back = host::read_fifo(fifo, reader_delay, [&] { opened.count_down(); }); });
    opened.wait();
    Launch launch = recording(input + "\n");
    launch.environment.back().second = fifo.string();
    launch.inherited_descriptors_up_to = GetParam().inherited_descriptors_up_to;
    launch.time_limit = std::chrono::seconds(30);
    const auto started = std::chrono::steady_clock::now();
    const Finished finished = host::run(launch);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    reader.join();
    expect_exit(finished, 0);
    EXPECT_EQ(read_back.size(), input.size());
    EXPECT_TRUE(read_back == input);
    ASSERT_GE(finished.processor_seconds, 0) << "this host tells no child's processor time";
    EXPECT_LT(finished.processor_seconds, 0.1 * waited.count()) << "waited " << waited.count() << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, SeamAtADescriptorOf,
    testing::Values(HighDescriptorCase{"3", 0}, HighDescriptorCase{"1024", 1023},
                    HighDescriptorCase{"1300", 1299}, HighDescriptorCase{"1466", 1465}),
    [](const testing::TestParamInfo<HighDescriptorCase>& tested) { return std::string(tested.param.name); });

struct SocketStreamCase {
    const char* name;
    const char* seam_path;
    Sink out;
    Sink err;
    const char* mode;
    std::string expected_out;
    std::string expected_err;
    std::string record = "payload";
};

// More than a socket's buffer holds.
const std::string large_record = numbered_text(std::size_t{3} << 20);

class SeamIsAStreamSocket : public Seam, public testing::WithParamInterface<SocketStreamCase> {};

// Node hands its children socket pairs for their standard streams, which no path opens
// (ENXIO): a seam path that names such a stream of the program's own is written through the
// descriptor itself, as a shell does, and the message follows the record.
TEST_P(SeamIsAStreamSocket, TakesTheRecordBeforeTheMessage) {
    SKIP_UNLESS_POSIX();
    const SocketStreamCase& c = GetParam();
    if (!host::is_available(Sink::socket)) GTEST_SKIP() << "socket pairs for standard streams are POSIX's";
    if (!std::filesystem::exists(c.seam_path)) GTEST_SKIP() << c.seam_path << " does not exist here";
    Launch launch = recording("  " + c.record + "\n", c.mode);
    launch.environment.back().second = c.seam_path;
    launch.stdout_sink = c.out;
    launch.stderr_sink = c.err;
    if (c.out == Sink::input_socket) launch.stdin_source = Source::stream_socket;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.out, c.expected_out);
    EXPECT_EQ(finished.err, c.expected_err);
    expect_exit(finished, std::string_view(c.mode) == "fail" ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SeamIsAStreamSocket,
    testing::Values(
        SocketStreamCase{"dev_stdout", "/dev/stdout", Sink::socket, Sink::pipe, "sentinel", "payload" + sentinel_message, ""},
        SocketStreamCase{"proc_self_fd_1", "/proc/self/fd/1", Sink::socket, Sink::pipe, "custom", "payload" + custom_message, ""},
        SocketStreamCase{"dev_stderr", "/dev/stderr", Sink::pipe, Sink::socket, "fail", "", "payload" + failure_message},
        SocketStreamCase{"dev_fd_2", "/dev/fd/2", Sink::pipe, Sink::socket, "fail", "", "payload" + failure_message},
        // Only the stream that the path names takes the record.
        SocketStreamCase{"dev_stdout_with_both_sockets", "/dev/stdout", Sink::socket, Sink::socket, "fail", "payload",
                         failure_message},
        // One connection for input and output, which the host reads: the record goes whole
        // however large, not as far as the socket holds, as it would into input's own socket.
        SocketStreamCase{"dev_stdout_that_is_the_input_socket", "/dev/stdout", Sink::input_socket, Sink::pipe,
                         "sentinel", large_record + sentinel_message, "", large_record},
        SocketStreamCase{"dev_stdin_that_is_also_stdout", "/dev/stdin", Sink::input_socket, Sink::pipe, "sentinel",
                         large_record + sentinel_message, "", large_record}),
    [](const testing::TestParamInfo<SocketStreamCase>& tested) { return std::string(tested.param.name); });

// With descriptor 1 closed, the first file the program opens would otherwise become its
// standard output.
TEST_F(Seam, HoldsOnlyTheRecordWhenStdoutIsMissing) {
    SKIP_UNLESS_A_STREAM_CAN_BE_MISSING();
    for (const char* mode : {"custom", "fail"}) {
        Launch launch = recording("payload\n", mode);
        launch.stdout_sink = Sink::closed;
        launch.stderr_sink = Sink::closed;
        host::run(launch);
        EXPECT_EQ(record(), "payload") << mode;
    }
    Launch launch = recording("payload\n");
    launch.stdin_source = Source::closed;
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(record(), "");
}

TEST_F(Seam, RecordsLargeInputExactly) {
    std::string input;
    for (int line = 0; input.size() < (24u << 20); ++line) {
        input += "line " + std::to_string(line) + " \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x94\x8C\r\n";
    }
    Launch launch = recording("\n  " + input, "empty");
    launch.chunks = 50;
    expect_exit(host::run(launch), 0);
    const std::optional<std::string> recorded = record();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->size(), input.size() - 2);
    EXPECT_TRUE(*recorded == input.substr(0, input.size() - 2));
}
MEMCHECK_TOO(Seam, RecordsLargeInputExactly);

// A limit on memory or stack in the child also limits an emulator or a sanitizer runtime
// that runs it.
#define SKIP_UNLESS_LIMITS_BIND_ONLY_THE_PROGRAM()                                                  \
    SKIP_UNLESS_POSIX();                                                                          \
    if (host::target().is_sanitized) GTEST_SKIP() << "sanitizers need more memory than the limit"; \
    if (!host::target().runner.empty()) GTEST_SKIP() << "the limit would bind the emulator as well"

// Some systems accept an address-space limit and enforce none.
#define SKIP_UNLESS_ADDRESS_SPACE_LIMITS_BIND_THE_PROGRAM()  \
    SKIP_UNLESS_LIMITS_BIND_ONLY_THE_PROGRAM();              \
    if (!host::address_space_limit_is_enforced()) GTEST_SKIP() << "RLIMIT_AS is accepted here but not enforced"

// `line` repeated until the text is at least `at_least` bytes long.
std::string repeated(std::string_view line, std::size_t at_least) {
    std::string text(line);
    while (text.size() < at_least) text += text;
    return text;
}

struct MemoryCase {
    const char* name;
    std::size_t address_space_limit;
    // The input: `piece` repeated to at least `size` bytes, then a line feed. Made by the test
    // itself, so that no run of the suite pays for inputs it does not send.
    std::string_view piece;
    std::size_t size;
    bool fits;  // the whole input is recorded; otherwise a prefix cut on a whole character
};

class SeamUnderMemoryLimit : public Seam, public testing::WithParamInterface<MemoryCase> {};

// When memory runs out the program keeps what it has and still reads the rest to its end,
// checking it too, so that the host is never left writing into a pipe that nobody reads.
TEST_P(SeamUnderMemoryLimit, RecordsWhatFitsAndConsumesTheRest) {
    SKIP_UNLESS_ADDRESS_SPACE_LIMITS_BIND_THE_PROGRAM();
    const MemoryCase& c = GetParam();
    const std::string input = repeated(c.piece, c.size) + "\n";
    Launch launch = recording(input);
    launch.address_space_limit = c.address_space_limit;
    launch.chunks = 96;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.input_written, input.size());
    EXPECT_EQ(finished.out, sentinel_message);
    expect_exit(finished, 0);
    const std::optional<std::string> recorded = record();
    ASSERT_TRUE(recorded.has_value());
    if (c.fits) {
        EXPECT_EQ(*recorded, input.substr(0, input.size() - 1));
        return;
    }
    EXPECT_FALSE(recorded->empty());
    EXPECT_LT(recorded->size(), input.size() - 1);
    EXPECT_TRUE(input.starts_with(*recorded));
    // Cut back to a whole character: the input is made of three-byte ones.
    EXPECT_EQ(recorded->size() % 3, 0u) << recorded->size();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SeamUnderMemoryLimit,
    testing::Values(
        // About the least a static program needs to start at all.
        MemoryCase{"small_input_at_one_mebibyte", std::size_t{1} << 20, "payload", 1, true},
        MemoryCase{"small_input_at_two_mebibytes", std::size_t{2} << 20, "payload", 1, true},
        MemoryCase{"character_cut_by_the_limit", std::size_t{48} << 20, "\xE2\x80\x94", std::size_t{96} << 20, false}),
    [](const testing::TestParamInfo<MemoryCase>& tested) { return std::string(tested.param.name); });

// The part that is read but not kept is still checked.
TEST_F(Seam, InputThatIsNotUtf8PastTheMemoryLimitRecordsNothing) {
    SKIP_UNLESS_ADDRESS_SPACE_LIMITS_BIND_THE_PROGRAM();
    Launch launch = recording(repeated("fits until memory runs out \xE2\x80\x94\n", std::size_t{96} << 20) + "\xFF\n");
    launch.address_space_limit = std::size_t{48} << 20;
    launch.chunks = 96;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.input_written, launch.input.size());
    expect_exit(finished, 0);
    EXPECT_EQ(record(), "");
}

struct TightestLimitCase {
    const char* name;
    Source source;
    std::vector<std::string> writes;  // each a message, or a packet, or a write into a pipe
    std::chrono::milliseconds pause;  // before each write after the first
    std::string record;
};

class SeamUnderTheTightestLimit : public Seam, public testing::WithParamInterface<TightestLimitCase> {};

// Under the tightest limit there is no memory past the program's own storage, and a read
// from a pipe, which may carry packets, gets less room than a packet needs. Input that fits
// the storage is recorded whole however its writes arrive. A message or packet larger than
// the room left loses what does not fit, unchecked: an invalid byte there would go unseen,
// so any byte that may be lost gives an empty record.
TEST_P(SeamUnderTheTightestLimit, RecordsWhatFitsAndNothingOnceAByteMayBeLost) {
    SKIP_UNLESS_ADDRESS_SPACE_LIMITS_BIND_THE_PROGRAM();
    const TightestLimitCase& c = GetParam();
    if (!host::is_available(c.source)) GTEST_SKIP() << "packet pipes and SOCK_SEQPACKET pairs are Linux's";
    std::string input;
    Launch launch = recording("");
    for (const std::string& write : c.writes) {
        input += write;
        launch.writes.push_back(write.size());
    }
    launch.input = input;
    launch.stdin_source = c.source;
    launch.pause = c.pause;
    // The least address space the program records a small input under, in steps of a page:
    // 1016 KiB for GCC's build on x86-64, a little more with other C++ libraries.
    for (std::size_t limit = std::size_t{1016} << 10; limit < (std::size_t{2} << 20); limit += 4096) {
        Launch small = recording(" x ");
        small.address_space_limit = limit;
        const Finished started = host::run(small);
        if (started.exit_status == 0 && record() == "x") {
            launch.address_space_limit = limit;
            break;
        }
    }
    ASSERT_NE(launch.address_space_limit, 0u) << "the program records nothing under 2 MiB of address space";
    const Finished finished = host::run(launch);
    expect_exit(finished, 0);
    EXPECT_EQ(finished.input_written, input.size());
    const std::optional<std::string> recorded = record();
    ASSERT_TRUE(recorded.has_value());
    // The least limit a small input is recorded under may leave room for more memory (it
    // does for the 32-bit build): then valid input is held whole, which loses nothing either.
    const bool held_whole = c.record.empty() && *recorded == input;
    EXPECT_TRUE(*recorded == c.record || held_whole) << recorded->size() << " bytes, not " << c.record.size();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SeamUnderTheTightestLimit,
    testing::Values(TightestLimitCase{"message_socket", Source::message_socket,
                                      {"  start ", std::string(8000, 'x') + "\xFF", " end  "}, {}, ""},
                    TightestLimitCase{"packet_pipe", Source::packet_pipe,
                                      {std::string(4096, 'a'), std::string(4095, 'b') + "\xFF",
                                       std::string(4095, 'b') + "\xFF"},
                                      {}, ""},
                    // However the host's writes arrive, input that fits the program's own 5 KiB.
                    TightestLimitCase{"pipe_two_writes_of_1500", Source::pipe,
                                      {std::string(1500, 'y'), std::string(1500, 'y')},
                                      std::chrono::milliseconds(50), std::string(3000, 'y')},
                    TightestLimitCase{"pipe_three_writes_of_5000_in_all", Source::pipe,
                                      {std::string(2000, 'y'), std::string(2000, 'y'), std::string(1000, 'y')},
                                      std::chrono::milliseconds(50), std::string(5000, 'y')},
                    TightestLimitCase{"pipe_a_page_in_two_writes", Source::pipe,
                                      {std::string(2048, 'y'), std::string(2048, 'y')},
                                      std::chrono::milliseconds(20), std::string(4096, 'y')},
                    // A write larger than the room left may be a packet, cut short by the read.
                    TightestLimitCase{"pipe_a_write_larger_than_the_room_left", Source::pipe,
                                      {std::string(1500, 'y'), std::string(4096, 'y')},
                                      std::chrono::milliseconds(50), ""}),
    [](const testing::TestParamInfo<TightestLimitCase>& tested) { return std::string(tested.param.name); });

// A file-size limit cuts the record short; the mode's outcome stands.
TEST_F(Seam, FileSizeLimitKeepsWhatWasWrittenAndTheModesStatus) {
    SKIP_UNLESS_POSIX();
    for (const auto& [mode, status] : {std::pair{"sentinel", 0}, std::pair{"fail", 3}}) {
        Launch launch = recording(" " + repeated("0123456789", 200000) + " ", mode);
        launch.file_size_limit = 4096;
        const Finished finished = host::run(launch);
        expect_exit(finished, status);
        EXPECT_EQ(record(), repeated("0123456789", 200000).substr(0, 4096)) << mode;
    }
}

// A small stack (ulimit -s) is enough for every path: drained, recorded and failing.
TEST_F(Seam, EveryPathRunsOnASmallStack) {
    SKIP_UNLESS_LIMITS_BIND_ONLY_THE_PROGRAM();
    // A 32 KiB stack with a sizeable environment, which shares the stack, and a 16 KiB one
    // with the harness's own.
    for (const auto& [stack, padding] : {std::pair{std::size_t{32} << 10, std::size_t{4096}},
                                         std::pair{std::size_t{16} << 10, std::size_t{0}}}) {
        for (const bool record_it : {false, true}) {
            for (const auto& [mode, status] : {std::pair{"custom", 0}, std::pair{"fail", 3}, std::pair{"?", 2}}) {
                std::filesystem::remove(seam_path);
                Launch launch = record_it ? recording(" small stack ", mode) : in_mode(mode);
                launch.input = " small stack ";
                launch.stack_limit = stack;
                launch.environment.emplace_back("FIXTURE_ENVIRONMENT_PADDING", std::string(padding, 'e'));
                const Finished finished = host::run(launch);
                SCOPED_TRACE(std::string(mode) + (record_it ? ", recorded" : "") + ", stack " + std::to_string(stack));
                expect_exit(finished, status);
                if (record_it) {
                    EXPECT_EQ(record(), "small stack");
                }
            }
        }
    }
    // Input that is not a pipe is read, not spliced away.
    host::write_file(scratch / "input", repeated("from a file\n", 1 << 20));
    Launch launch = in_mode("empty");
    launch.stdin_source = Source::file;
    launch.input_path = (scratch / "input").string();
    launch.stack_limit = std::size_t{16} << 10;
    expect_exit(host::run(launch), 0);
}

// A host may hand over a pipe marked non-blocking: no data yet is not the end of input.
TEST_F(Seam, WaitsForSlowInputOnANonBlockingPipe) {
    Launch launch = recording("  first, then the rest after a pause  ");
    launch.chunks = 3;
    launch.pause = std::chrono::milliseconds(80);
    launch.non_blocking_stdin = true;
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(record(), "first, then the rest after a pause");
}

TEST_F(Seam, RecordsSlowInputExactly) {
    Launch launch = recording("  arrives in pieces, each a little later than the last  ");
    launch.chunks = 5;
    launch.pause = std::chrono::milliseconds(60);
    expect_exit(host::run(launch), 0);
    EXPECT_EQ(record(), "arrives in pieces, each a little later than the last");
}

// --- Many at once -------------------------------------------------------------------

// Host suites run in parallel: runs at the same time must not disturb one another.
TEST(Load, ManyRunsAtOnceEachGetTheirOwnOutcomeAndRecord) {
    constexpr int runs = 256;
    host::ScratchDirectory scratch;
    struct Expected {
        std::string mode, out, err, record;
        int status;
    };
    std::vector<Expected> expected;
    std::vector<Launch> launches;
    for (int i = 0; i < runs; ++i) {
        const std::string tag = std::to_string(i);
        const Expected outcomes[] = {
            {"custom", custom_message, "", "", 0},
            {"sentinel", sentinel_message, "", "", 0},
            {"empty", "", "", "", 0},
            {"fail", "", failure_message, "", 3},
            {"mode-" + tag, "", unknown_prefix + "mode-" + tag + "\n", "", 2},
        };
        Expected e = outcomes[i % 5];
        std::string body;
        for (int line = 0; line <= i % 7; ++line) body += "run " + tag + " line " + std::to_string(line) + " \xE2\x80\x94\r\n";
        e.record = body.substr(0, body.size() - 2);
        Launch launch = in_mode(e.mode);
        launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT",
                                        host::spelled_for_target(scratch / ("seam-" + tag)));
        launch.input = "\t " + body;
        launches.push_back(std::move(launch));
        expected.push_back(std::move(e));
    }

    const std::vector<Finished> finished = host::run_at_once(launches);

    for (std::size_t i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(finished[i].out, expected[i].out);
        EXPECT_EQ(finished[i].err, expected[i].err);
        expect_exit(finished[i], expected[i].status);
        EXPECT_EQ(host::read_file(scratch / ("seam-" + std::to_string(i))), expected[i].record);
    }
}

// An unprivileged user's pipes share one budget (pipe-user-pages-soft). Runs at once that
// each widened their host's pipe would use it up, and from then on that user's new pipes,
// the host's own included, would be made 8 KiB wide: runs fed 2 MiB each leave every pipe
// of the host's as wide as it made it.
TEST(Load, ManyRunsOfAnUnprivilegedUserLeaveItsPipesAsWideAsItMadeThem) {
    SKIP_UNLESS_POSIX();
    if (!host::tells_pipe_width()) GTEST_SKIP() << "this system tells no pipe's size";
    constexpr std::size_t runs = 250;
    const host::AsAnotherUser as_nobody = host::run_as_unprivileged_user([&] {
        std::vector<Launch> launches(runs, in_mode("empty"));
        for (std::size_t i = 0; i < runs; ++i) {
            Launch& launch = launches[i];
            // Half recorded, half drained: the two ways the program reads its input.
            if (i % 2 == 1) launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", "/dev/null");
            // 2 MiB in writes of 128 KiB, held once.
            launch.input = numbered_text(std::size_t{128} << 10);
            launch.input_repeats = 16;
            launch.pause = std::chrono::milliseconds(10);
            // One pipe a run: the budget is the host's to spend.
            launch.stdout_sink = Sink::closed;
            launch.stderr_sink = Sink::closed;
            launch.host_holds_stdin_read_end = true;
        }
        const std::vector<Finished> finished = host::run_at_once(launches);
        int as_made = 0;
        for (const Finished& run : finished) as_made = std::max(as_made, run.stdin_pipe_width_at_start);
        bool all_as_made = true;
        for (std::size_t i = 0; i < runs; ++i) {
            const Finished& run = finished[i];
            if (run.exit_status == 0 && run.input_written == std::size_t{2} << 20 &&
                run.stdin_pipe_width_at_start == as_made && run.stdin_pipe_width == as_made) {
                continue;
            }
            all_as_made = false;
            const std::string said = "run " + std::to_string(i) + ": status " + std::to_string(run.exit_status) + ", " +
                                     std::to_string(run.input_written) + " bytes taken, pipe made " +
                                     std::to_string(run.stdin_pipe_width_at_start) + " bytes wide (others " +
                                     std::to_string(as_made) + "), " + std::to_string(run.stdin_pipe_width) +
                                     " at the end";
            std::printf("%s\n", said.c_str());
        }
        return all_as_made;
    });
    if (!as_nobody.ran) GTEST_SKIP() << as_nobody.why_not;
    EXPECT_TRUE(as_nobody.succeeded) << "see the runs above";
}

}  // namespace
