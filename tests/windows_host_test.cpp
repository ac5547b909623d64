// A Windows host starting the program through CreateProcessW, with or without standard
// handles, and the program on a real console, which takes text through its UTF-16 interface.
//   --executable=PATH   the program under test (default: post_step_fixture.exe beside this one)
//   --require-console   fail at once unless standard input and output are a console, where
//                       the console cases would otherwise skip
#include <windows.h>

#include <gtest/gtest.h>

#include "expected_messages.hpp"
#include "numbered_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using expected::custom_message;
using expected::sentinel_message;
using expected::unknown_mode_prefix;
using host::numbered_text;

// --- The program, started by a Windows host ----------------------------------------

std::wstring directory_of_this_program() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring& program_path() {
    static std::wstring path = directory_of_this_program() + L"post_step_fixture.exe";
    return path;
}

std::wstring temporary_path(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

std::string contents_of(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(cannot be opened)";
    std::string contents;
    char buffer[4096];
    DWORD count;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count != 0) contents.append(buffer, count);
    CloseHandle(file);
    return contents;
}

void write_contents(const std::wstring& path, std::string_view bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

struct Finished {
    std::string out;
    std::string err;
    DWORD exit_code = 0;
};

// How the program is started beyond its standard handles.
struct StartOptions {
    HANDLE job = nullptr;      // the job it runs in, when given
    std::wstring argument;     // appended to its command line (it ignores arguments)
    std::wstring environment;  // a whole environment block; empty: this process's own
};

// Starts the program with `startup` and `options` and waits for it to end, calling
// `while_running` first (to read its output) once it has started. The exit code; 999 when
// it did not start.
DWORD run_program_with(STARTUPINFOW startup, BOOL inherit_handles,
                       const std::function<void(HANDLE process)>& while_running = {},
                       const StartOptions& options = {}) {
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + program_path() + L"\"";
    if (!options.argument.empty()) command += L" " + options.argument;
    PROCESS_INFORMATION process{};
    const DWORD flags = (options.job ? CREATE_SUSPENDED : 0) | CREATE_UNICODE_ENVIRONMENT;
    void* environment = options.environment.empty() ? nullptr : const_cast<wchar_t*>(options.environment.data());
    const auto start = [&] {
        return CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, flags, environment, nullptr,
                              &startup, &process) != 0;
    };
    if (!start()) {
        // Wine under load now and then fails to start a program at all; a second failure stands.
        std::printf("CreateProcessW failed (error %lu); starting the program once more\n", GetLastError());
        if (!start()) return 999;
    }
    if (options.job != nullptr) {
        AssignProcessToJobObject(options.job, process.hProcess);
        ResumeThread(process.hThread);
    }
    if (while_running) while_running(process.hProcess);
    DWORD exit_code = 999;
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return exit_code;
}

// Starts the program with the given standard handles and waits for it.
DWORD run_with_handles(HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    return run_program_with(startup, TRUE);
}

SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};

// A pipe whose writing end the program inherits.
struct OutputPipe {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    OutputPipe() {
        CreatePipe(&read_end, &write_end, &inheritable, 0);
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    }
    ~OutputPipe() {
        close_writing_end();
        CloseHandle(read_end);
    }
    // Only the program may hold the writing end, or reading never comes to an end.
    void close_writing_end() {
        if (write_end != nullptr) CloseHandle(write_end);
        write_end = nullptr;
    }
    std::string read_to_end() const {
        std::string text;
        char buffer[4096];
        DWORD count;
        while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count != 0) text.append(buffer, count);
        return text;
    }
};

// What the program's standard output or standard error is: a pipe that is read, or a
// handle of the test's own.
using Stream = std::optional<HANDLE>;
constexpr Stream piped = std::nullopt;

// Runs the program with this process's environment, which each test arranges first, with
// `input` as standard input (NUL unless given), started with `options`. The text of the
// streams that are pipes is returned; `while_running` is called meanwhile.
Finished run_program(Stream out = piped, Stream err = piped, HANDLE input = nullptr, const StartOptions& options = {},
                     const std::function<void(HANDLE process)>& while_running = {}) {
    OutputPipe out_pipe, err_pipe;
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input != nullptr ? input : null_device;
    startup.hStdOutput = out.value_or(out_pipe.write_end);
    startup.hStdError = err.value_or(err_pipe.write_end);
    Finished finished;
    finished.exit_code = run_program_with(startup, TRUE, [&](HANDLE process) {
        out_pipe.close_writing_end();
        err_pipe.close_writing_end();
        // A message may be longer than a pipe's buffer: both are read at once.
        std::thread error_reader([&] { finished.err = err_pipe.read_to_end(); });
        if (while_running) while_running(process);
        finished.out = out_pipe.read_to_end();
        error_reader.join();
    }, options);
    CloseHandle(null_device);
    return finished;
}

// Sets the program's variables for as long as it lives.
class Variables {
public:
    Variables(const wchar_t* mode, const std::wstring& seam_path = {}) {
        SetEnvironmentVariableW(L"POST_FIXTURE_MODE", mode);
        SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", seam_path.empty() ? nullptr : seam_path.c_str());
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
    ~Variables() {
        SetEnvironmentVariableW(L"POST_FIXTURE_MODE", nullptr);
        SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", nullptr);
    }
};

TEST(WindowsHost, ModeThatIsNotValidUtf16CountsAsNotSet) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"POST_FIXTURE_MODE", L"fail\xD800"));
    const Finished finished = run_program();
    EXPECT_EQ(finished.out, custom_message);
    EXPECT_EQ(finished.exit_code, 0u);
    SetEnvironmentVariableW(L"POST_FIXTURE_MODE", nullptr);
}

// A host may start the program with no standard handles at all.
TEST(WindowsHost, MissingStandardHandlesKeepTheModesStatus) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring seam = std::wstring(temp) + L"post_step_fixture_no_handles.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", seam.c_str()));
    for (const auto& [mode, status] : {std::pair{L"custom", 0u}, std::pair{L"fail", 3u}, std::pair{L"bogus", 2u}}) {
        DeleteFileW(seam.c_str());
        ASSERT_TRUE(SetEnvironmentVariableW(L"POST_FIXTURE_MODE", mode));
        EXPECT_EQ(run_with_handles(nullptr, nullptr, nullptr), status);
        // No standard input reads as empty input: the record exists and is empty.
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        ASSERT_TRUE(GetFileAttributesExW(seam.c_str(), GetFileExInfoStandard, &attributes));
        EXPECT_EQ(attributes.nFileSizeLow, 0u);
    }
    DeleteFileW(seam.c_str());
    SetEnvironmentVariableW(L"POST_FIXTURE_MODE", nullptr);
    SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", nullptr);
}

TEST(WindowsHost, SeamPathThatIsNotValidUtf16CountsAsNotSet) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring directory = std::wstring(temp) + L"post_step_fixture_invalid_seam";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring seam = directory + L"\\seam\xDC00";
    ASSERT_TRUE(SetEnvironmentVariableW(L"POST_FIXTURE_MODE", L"sentinel"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", seam.c_str()));
    const Finished finished = run_program();
    EXPECT_EQ(finished.out, sentinel_message);
    EXPECT_EQ(finished.exit_code, 0u);
    // Nothing at all was created in the directory.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") ++entries;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    EXPECT_EQ(entries, 0);
    RemoveDirectoryW(directory.c_str());
    SetEnvironmentVariableW(L"POST_FIXTURE_MODE", nullptr);
    SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", nullptr);
}

// Standard input from a file that holds `bytes`.
class InputFile {
public:
    explicit InputFile(std::string_view bytes) : path_(temporary_path(L"post_step_fixture_input.txt")) {
        write_contents(path_, bytes);
        handle_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        CloseHandle(handle_);
        DeleteFileW(path_.c_str());
    }
    HANDLE handle() const { return handle_; }

private:
    std::wstring path_;
    HANDLE handle_;
};

// Only a stream the process was started without swallows a message: one that is there but
// refuses writes loses it, and the program says so.
TEST(WindowsHost, StreamThatCannotBeWrittenEndsWithStatus101) {
    const std::wstring path = temporary_path(L"post_step_fixture_read_only_stream.txt");
    write_contents(path, "");
    const HANDLE read_only = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
    const std::string diagnostic = expected::failed_printing_prefix + "stdout: ";
    for (const auto& [mode, on_stdout] : {std::pair{L"custom", true}, std::pair{L"sentinel", true},
                                          std::pair{L"fail", false}, std::pair{L"bogus", false}}) {
        const Variables variables(mode);
        const Finished finished = on_stdout ? run_program(read_only, piped) : run_program(piped, read_only);
        EXPECT_EQ(finished.exit_code, 101u) << finished.err;
        if (on_stdout) {
            // The system's description of the error follows.
            EXPECT_TRUE(finished.err.starts_with(diagnostic)) << finished.err;
            EXPECT_GT(finished.err.size(), diagnostic.size() + 1) << finished.err;
            EXPECT_TRUE(finished.err.ends_with("\n"));
            EXPECT_EQ(finished.err.find('\r'), std::string::npos);
        } else {
            EXPECT_EQ(finished.out, "");
        }
    }
    CloseHandle(read_only);
    EXPECT_EQ(contents_of(path), "");
    DeleteFileW(path.c_str());
}

TEST(WindowsHost, InvalidHandleIsAMissingStream) {
    for (const auto& [mode, on_stdout, status] :
         {std::tuple{L"custom", true, 0u}, std::tuple{L"fail", false, 3u}, std::tuple{L"bogus", false, 2u}}) {
        const Variables variables(mode);
        const Finished finished = on_stdout ? run_program(INVALID_HANDLE_VALUE, piped)
                                            : run_program(piped, INVALID_HANDLE_VALUE);
        EXPECT_EQ(finished.exit_code, status);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err, "");
    }
}

// --- Standard input from pipes of every kind --------------------------------------

// A name no other run of these tests uses at the same time.
std::wstring unique_tag() {
    static int runs = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++runs);
}

bool is_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The processor time `process` has used so far, in milliseconds. Wine reports none for
// another process: there it is read from the process's entry in Linux's /proc, found by
// the `marker` on its command line.
std::optional<double> cpu_milliseconds(HANDLE process, const std::wstring& marker) {
    if (!is_wine()) {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
        const auto ticks = [](FILETIME t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
    }
    const std::string wanted(marker.begin(), marker.end());  // ASCII
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<double> found;
    do {
        const std::wstring pid = entry.cFileName;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
            continue;
        }
        if (contents_of(L"Z:\\proc\\" + pid + L"\\cmdline").find(wanted) == std::string::npos) continue;
        const std::string stat = contents_of(L"Z:\\proc\\" + pid + L"\\stat");
        // User and system time, in ticks of 10 ms, are the 12th and 13th fields after the
        // command's name, which ends in ')'.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string field;
        double total = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) total += std::stod(field) * 10.0;
        }
        found = total;
    } while (!found && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

enum class InputPipe {
    message_mode,  // a named pipe read in message mode: each write one message
    message_type,  // a named pipe of messages whose reading end reads bytes
    no_wait,       // an anonymous pipe whose reading end is in PIPE_NOWAIT mode
};

struct InputPipeCase {
    const char* name;
    InputPipe pipe;
    std::vector<std::size_t> writes;  // the host's writes, in bytes
    DWORD pause_ms;  // before each write after the first, and before the first on a PIPE_NOWAIT pipe
};

// A case is named by its name, in test lists and failures alike.
void PrintTo(const InputPipeCase& c, std::ostream* out) { *out << c.name; }

class WindowsHostInput : public testing::TestWithParam<InputPipeCase> {};

// A message longer than the room a read has stays in the pipe for the next read; an empty
// non-blocking pipe is not the end of input, and waiting for it takes no processor time.
TEST_P(WindowsHostInput, IsRecordedWholeAndWaitedForAsleep) {
    const InputPipeCase& c = GetParam();
    const std::wstring tag = unique_tag();
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    if (c.pipe == InputPipe::message_mode || c.pipe == InputPipe::message_type) {
        const std::wstring name = L"\\\\.\\pipe\\post_step_fixture_input_" + tag;
        const DWORD read_mode = c.pipe == InputPipe::message_mode ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
        read_end = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | read_mode | PIPE_WAIT, 1,
                                    1 << 16, 1 << 16, 0, &inheritable);
        write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        ASSERT_TRUE(SetNamedPipeHandleState(read_end, &mode, nullptr, nullptr));
    }
    ASSERT_NE(read_end, INVALID_HANDLE_VALUE);
    ASSERT_NE(write_end, INVALID_HANDLE_VALUE);
    std::size_t total = 0;
    for (const std::size_t size : c.writes) total += size;
    const std::string input = numbered_text(total);
    const std::wstring seam = temporary_path((L"post_step_fixture_input_" + tag + L".txt").c_str());
    const Variables variables(L"sentinel", seam);
    const std::wstring marker = L"--run-" + tag;
    std::optional<double> cpu_while_waiting;
    const Finished finished = run_program(piped, piped, read_end, StartOptions{nullptr, marker, {}}, [&](HANDLE process) {
        // Only the program may hold the reading end, or a write it does not read never returns.
        CloseHandle(read_end);
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            if (c.pause_ms != 0 && (i != 0 || c.pipe == InputPipe::no_wait)) {
                Sleep(c.pause_ms);
                if (i + 1 == c.writes.size()) cpu_while_waiting = cpu_milliseconds(process, marker);
            }
            DWORD written = 0;
            if (!WriteFile(write_end, input.data() + at, static_cast<DWORD>(c.writes[i]), &written, nullptr)) break;
            at += written;
        }
        CloseHandle(write_end);
    });
    EXPECT_EQ(finished.exit_code, 0u) << finished.err;
    EXPECT_EQ(finished.out, sentinel_message);
    const std::string record = contents_of(seam);
    EXPECT_EQ(record.size(), input.size());
    EXPECT_TRUE(record == input);
    if (c.pause_ms >= 1000) {
        ASSERT_TRUE(cpu_while_waiting.has_value()) << "no processor time known for the program";
        EXPECT_LT(*cpu_while_waiting, 0.3 * c.pause_ms) << "milliseconds of processor time while it waited";
    }
    DeleteFileW(seam.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, WindowsHostInput,
    testing::Values(InputPipeCase{"message_mode_one_of_4000", InputPipe::message_mode, {4000}, 0},
                    InputPipeCase{"message_mode_three_of_4000", InputPipe::message_mode, {4000, 4000, 4000}, 0},
                    InputPipeCase{"message_mode_two_of_1000", InputPipe::message_mode, {1000, 1000}, 0},
                    InputPipeCase{"message_mode_larger_than_the_pipe", InputPipe::message_mode, {200000}, 0},
                    InputPipeCase{"message_mode_empty_between", InputPipe::message_mode, {1000, 0, 1000}, 50},
                    InputPipeCase{"message_type_read_as_bytes_empty_between", InputPipe::message_type,
                                  {100, 0, 100}, 100},
                    InputPipeCase{"message_type_read_as_bytes_empty_first", InputPipe::message_type, {0, 100}, 100},
                    InputPipeCase{"no_wait_nothing_there_yet", InputPipe::no_wait, {3000}, 300},
                    InputPipeCase{"no_wait_parts_a_second_apart", InputPipe::no_wait, {2000, 2000}, 1000}),
    [](const testing::TestParamInfo<InputPipeCase>& tested) { return std::string(tested.param.name); });

// --- Seams that are no file on a disk, values longer than the system sets ---------

// A named pipe is written, not truncated: the process that reads it gets the whole record.
TEST(WindowsHost, SeamIntoANamedPipeReachesItsReader) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
        const std::wstring name = L"\\\\.\\pipe\\post_step_fixture_seam_" + unique_tag();
        const HANDLE server =
            CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        std::string read_back;
        std::thread reader([&] {
            if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            char buffer[65536];
            DWORD count;
            while (ReadFile(server, buffer, sizeof buffer, &count, nullptr)) read_back.append(buffer, count);
        });
        const std::string input = numbered_text(size);
        const Variables variables(L"sentinel", name);
        const InputFile file(" " + input + "\r\n");
        const Finished finished = run_program(piped, piped, file.handle());
        // A program that never opened the pipe leaves the reader waiting for a writer.
        const HANDLE unblock = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (unblock != INVALID_HANDLE_VALUE) CloseHandle(unblock);
        reader.join();
        CloseHandle(server);
        EXPECT_EQ(finished.exit_code, 0u);
        EXPECT_EQ(finished.out, sentinel_message);
        EXPECT_EQ(read_back.size(), input.size());
        EXPECT_TRUE(read_back == input);
    }
}

// The environment block, built for the program: this process's own, less the program's
// variables, plus `entries` (NAME=value).
std::wstring environment_with(const std::vector<std::wstring>& entries) {
    std::wstring block;
    const wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        if (CompareStringOrdinal(entry, static_cast<int>(std::min<std::size_t>(text.size(), 13)), L"POST_FIXTURE_", 13,
                                 TRUE) == CSTR_EQUAL) {
            continue;
        }
        block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(const_cast<wchar_t*>(own));
    for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct LongValueCase {
    const char* name;
    std::wstring value_unit;  // repeated to make the mode
    std::size_t repeats;
    std::string mode_in_utf8_unit;
};

void PrintTo(const LongValueCase& c, std::ostream* out) { *out << c.name; }

class WindowsHostLongMode : public testing::TestWithParam<LongValueCase> {};

// The system lets no variable be set longer than 32,767 UTF-16 units, but a parent may hand
// one over: the program sees the value the host set, whole.
TEST_P(WindowsHostLongMode, IsReadWhole) {
    const LongValueCase& c = GetParam();
    std::wstring mode;
    std::string expected;
    for (std::size_t i = 0; i < c.repeats; ++i) {
        mode += c.value_unit;
        expected += c.mode_in_utf8_unit;
    }
    const Finished finished = run_program(piped, piped, nullptr,
                                          StartOptions{nullptr, {}, environment_with({L"POST_FIXTURE_MODE=" + mode})});
    EXPECT_EQ(finished.exit_code, 2u);
    EXPECT_EQ(finished.err.size(), unknown_mode_prefix.size() + expected.size() + 1);
    EXPECT_TRUE(finished.err == unknown_mode_prefix + expected + "\n") << finished.err.substr(0, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowsHostLongMode,
    testing::Values(LongValueCase{"longest_the_system_sets", L"m", 32767, "m"},
                    LongValueCase{"one_unit_longer", L"m", 32768, "m"},
                    LongValueCase{"forty_thousand_units", L"m", 40000, "m"},
                    LongValueCase{"forty_thousand_non_ascii_units", L"\u00e9", 40000, "\xC3\xA9"},
                    LongValueCase{"surrogate_pairs_past_the_limit", L"\U0001F50C", 20000, "\xF0\x9F\x94\x8C"}),
    [](const testing::TestParamInfo<LongValueCase>& tested) { return std::string(tested.param.name); });

// A seam path longer than the system can open leaves no record at all: above all none at a
// shorter path, the start of the one the host set.
TEST(WindowsHost, SeamPathLongerThanTheSystemSetsLeavesNoRecord) {
    const std::wstring directory = temporary_path((L"post_step_fixture_long_seam_" + unique_tag()).c_str());
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    const std::wstring bare = directory + L"\\seam";
    for (const std::size_t extra : {std::size_t{32768}, std::size_t{40000}}) {
        const InputFile file(" recorded nowhere \n");
        const Finished finished =
            run_program(piped, piped, file.handle(),
                        StartOptions{nullptr, {}, environment_with({L"POST_FIXTURE_MODE=sentinel",
                                                                    L"POST_FIXTURE_SEAM_OUT=" + bare +
                                                                        std::wstring(extra, L'X')})});
        EXPECT_EQ(finished.exit_code, 0u);
        EXPECT_EQ(finished.out, sentinel_message);
        EXPECT_EQ(GetFileAttributesW(bare.c_str()), INVALID_FILE_ATTRIBUTES) << extra << " more units";
        DeleteFileW(bare.c_str());
    }
    RemoveDirectoryW(directory.c_str());
}

bool can_be_opened_for_writing(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// Creating over an existing hidden or system file fails on Windows, although the file can
// be written: the record is written into it all the same, and it keeps its attributes. A
// read-only file is left alone, where the system holds to that (Wine lets root write it).
TEST(WindowsHost, ExistingSeamFileIsRewrittenWhateverItsAttributes) {
    const std::wstring seam = temporary_path(L"post_step_fixture_attributes.txt");
    const struct {
        const char* name;
        DWORD attributes;
        bool writable;
    } cases[] = {
        {"hidden", FILE_ATTRIBUTE_HIDDEN, true},
        {"system", FILE_ATTRIBUTE_SYSTEM, true},
        {"hidden_and_system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
        {"archive", FILE_ATTRIBUTE_ARCHIVE, true},
        {"read_only", FILE_ATTRIBUTE_READONLY, false},
        {"hidden_and_read_only", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false},
    };
    for (const auto& c : cases) {
        SetFileAttributesW(seam.c_str(), FILE_ATTRIBUTE_NORMAL);
        write_contents(seam, "an older and longer record");
        ASSERT_TRUE(SetFileAttributesW(seam.c_str(), c.attributes)) << c.name;
        const DWORD kept = GetFileAttributesW(seam.c_str());
        const bool writable = c.writable || can_be_opened_for_writing(seam);
        const Variables variables(L"sentinel", seam);
        const InputFile input("  the new record \r\n");
        const Finished finished = run_program(piped, piped, input.handle());
        EXPECT_EQ(finished.out, sentinel_message) << c.name;
        EXPECT_EQ(finished.exit_code, 0u) << c.name;
        EXPECT_EQ(contents_of(seam), writable ? "the new record" : "an older and longer record") << c.name;
        EXPECT_EQ(GetFileAttributesW(seam.c_str()), kept) << c.name;
    }
    SetFileAttributesW(seam.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(seam.c_str());
}

// Past MAX_PATH, a path opens only in the \\?\ form, whichever way the host spells it.
TEST(WindowsHost, LongSeamPathIsRecordedInEveryForm) {
    const std::wstring temp = temporary_path(L"");
    const std::wstring base = L"post_step_fixture_long_path";
    std::wstring relative = base;
    for (int part = 0; part < 6; ++part) relative += L"\\a directory name of fifty characters, or so, here" + std::to_wstring(part);
    const std::wstring verbatim_directory = L"\\\\?\\" + temp + relative;
    std::wstring made = L"\\\\?\\" + temp + base;
    CreateDirectoryW(made.c_str(), nullptr);
    for (std::size_t at = made.size(); (at = verbatim_directory.find(L'\\', at + 1)) != std::wstring::npos;) {
        CreateDirectoryW(verbatim_directory.substr(0, at).c_str(), nullptr);
    }
    ASSERT_TRUE(CreateDirectoryW(verbatim_directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring file = relative + L"\\seam.txt";
    std::wstring with_slashes = temp + file;
    for (wchar_t& c : with_slashes) {
        if (c == L'\\') c = L'/';
    }
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(temp.c_str()));
    const struct {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"absolute", temp + file},
        {"forward_slashes", with_slashes},
        {"relative", file},
        {"drive_relative", temp.substr(0, 2) + file},
        {"root_relative", temp.substr(2) + file},
        {"dots", temp + base + L"\\.\\x\\..\\" + file.substr(base.size() + 1)},
        {"verbatim", L"\\\\?\\" + temp + file},
    };
    ASSERT_GT(cases[0].path.size(), 300u);
    for (const auto& c : cases) {
        DeleteFileW((L"\\\\?\\" + temp + file).c_str());
        const Variables variables(L"sentinel", c.path);
        const InputFile input(" recorded \n");
        const Finished finished = run_program(piped, piped, input.handle());
        EXPECT_EQ(finished.exit_code, 0u) << c.name;
        EXPECT_EQ(contents_of(L"\\\\?\\" + temp + file), "recorded") << c.name;
    }
    SetCurrentDirectoryW(saved);
    DeleteFileW((L"\\\\?\\" + temp + file).c_str());
    for (std::wstring directory = verbatim_directory; directory.size() >= made.size();
         directory.resize(directory.find_last_of(L'\\'))) {
        RemoveDirectoryW(directory.c_str());
    }
}

// A job whose processes may commit no more than `limit` bytes each.
class Job {
public:
    explicit Job(SIZE_T limit) : handle_(CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        info.ProcessMemoryLimit = limit;
        SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { CloseHandle(handle_); }
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

constexpr std::string_view commit_probe = "--commit-probe";
constexpr SIZE_T probe_size = SIZE_T{64} << 20;

// Whether the system holds a process in `job` to its memory limit: this test program, run
// with `commit_probe`, exits with 0 when it cannot commit `probe_size` bytes.
bool job_limit_is_held(const Job& job) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + std::wstring(commit_probe.begin(), commit_probe.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    const bool assigned = AssignProcessToJobObject(job.handle(), process.hProcess) != 0;
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, 30000);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return assigned && exit_code == 0;
}

// A job's memory limit is how memory runs out on Windows. Input that does not fit is still
// read to its end, and the record is the part that fitted.
TEST(WindowsHost, InputBeyondAJobsMemoryLimitIsStillConsumed) {
    const Job job(SIZE_T{32} << 20);
    if (!job_limit_is_held(job)) {
        GTEST_SKIP() << "this system does not hold processes to a job's memory limit (Wine does not)";
    }
    std::string input;
    while (input.size() < (96u << 20)) input += "a line that will not all fit \xE2\x80\x94 ok\n";
    const std::wstring seam = temporary_path(L"post_step_fixture_job_limit.txt");
    const Variables variables(L"sentinel", seam);
    const InputFile file(input);
    const Finished finished = run_program(piped, piped, file.handle(), StartOptions{job.handle(), {}, {}});
    EXPECT_EQ(finished.exit_code, 0u) << finished.err;
    EXPECT_EQ(finished.out, sentinel_message);
    const std::string record = contents_of(seam);
    EXPECT_FALSE(record.empty());
    EXPECT_LT(record.size(), input.size() - 1);
    EXPECT_TRUE(input.starts_with(record));
    DeleteFileW(seam.c_str());
}

std::wstring widen(std::string_view text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                             wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// Windows shows what the file is in its properties.
TEST(WindowsHost, ExecutableNamesItselfAndItsVersion) {
    const std::wstring& path = program_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u);
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    const auto value_of = [&](const std::wstring& name) {
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) return std::wstring();
        return std::wstring(value, wcsnlen(value, length));
    };
    const std::wstring version = widen(PROGRAM_VERSION);
    EXPECT_EQ(value_of(L"ProductName"), L"post_step_fixture");
    EXPECT_EQ(value_of(L"OriginalFilename"), L"post_step_fixture.exe");
    EXPECT_EQ(value_of(L"FileVersion"), version);
    EXPECT_EQ(value_of(L"ProductVersion"), version);
    EXPECT_NE(value_of(L"FileDescription"), L"");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
}

// Windows lets a program open paths past MAX_PATH without the \\?\ form only when its
// manifest says it may.
TEST(WindowsHost, ExecutableDeclaresItselfLongPathAware) {
    const HMODULE image = LoadLibraryExW(program_path().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    const HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the manifest
    ASSERT_NE(resource, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, resource))),
                               SizeofResource(image, resource));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("longPathAware>true</"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

// --- A real console ---------------------------------------------------------------
// These run only where this test program's own standard streams are a console.

bool have_console(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

// Runs the program attached to this console, with `mode` and, when given, a seam path.
DWORD run_on_console(const wchar_t* mode, const std::wstring& seam = {}) {
    SetEnvironmentVariableW(L"POST_FIXTURE_MODE", mode);
    SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", seam.empty() ? nullptr : seam.c_str());
    const DWORD exit_code = run_program_with(STARTUPINFOW{}, FALSE);
    SetEnvironmentVariableW(L"POST_FIXTURE_MODE", nullptr);
    SetEnvironmentVariableW(L"POST_FIXTURE_SEAM_OUT", nullptr);
    return exit_code;
}

std::wstring row_of(HANDLE console, SHORT row) {
    wchar_t text[256];
    DWORD count = 0;
    ReadConsoleOutputCharacterW(console, text, 256, COORD{0, row}, &count);
    std::wstring line(text, count);
    return line.substr(0, line.find_last_not_of(L' ') + 1);
}

void type_into(HANDLE console, std::wstring_view keys) {
    for (const wchar_t key : keys) {
        INPUT_RECORD records[2]{};
        for (int i = 0; i < 2; ++i) {
            records[i].EventType = KEY_EVENT;
            KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
            event.bKeyDown = i == 0;
            event.wRepeatCount = 1;
            event.uChar.UnicodeChar = key;
            event.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
        }
        DWORD written;
        WriteConsoleInputW(console, records, 2, &written);
    }
}

TEST(WindowsConsole, ShowsTheMessageWhateverTheOutputCodePage) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!have_console(console) || !have_console(GetStdHandle(STD_INPUT_HANDLE))) {
        GTEST_SKIP() << "standard input and output are not a console here";
    }
    const UINT saved = GetConsoleOutputCP();
    for (const UINT code_page : {437u, 1252u, static_cast<UINT>(CP_UTF8)}) {
        ASSERT_TRUE(SetConsoleOutputCP(code_page)) << code_page;
        CONSOLE_SCREEN_BUFFER_INFO screen;
        ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &screen));
        const SHORT row = screen.dwCursorPosition.X == 0 ? screen.dwCursorPosition.Y
                                                         : static_cast<SHORT>(screen.dwCursorPosition.Y + 1);
        SetConsoleCursorPosition(console, COORD{0, row});
        // The program reads its input to the end first: here, an empty line that Ctrl+Z ends.
        type_into(GetStdHandle(STD_INPUT_HANDLE), L"\x1A\r");
        EXPECT_EQ(run_on_console(L"custom"), 0u);
        // The message ends in a line feed, so it is on the row above the cursor.
        ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &screen));
        ASSERT_GT(screen.dwCursorPosition.Y, row);
        EXPECT_EQ(row_of(console, static_cast<SHORT>(screen.dwCursorPosition.Y - 1)),
                  widen(std::string_view(custom_message).substr(0, custom_message.size() - 1)))
            << code_page;
    }
    SetConsoleOutputCP(saved);
}

TEST(WindowsConsole, ReadsTypedInputAsUtf8UntilCtrlZ) {
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    if (!have_console(console)) GTEST_SKIP() << "standard input is not a console here";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring seam = std::wstring(temp) + L"post_step_fixture_console_seam.txt";
    DeleteFileW(seam.c_str());
    FlushConsoleInputBuffer(console);
    type_into(console, L"  h\u00e9llo \u2014 \U0001F50C\r\x1A\r");
    EXPECT_EQ(run_on_console(L"empty", seam), 0u);
    const HANDLE file = CreateFileW(seam.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char bytes[256];
    DWORD count = 0;
    ReadFile(file, bytes, sizeof bytes, &count, nullptr);
    CloseHandle(file);
    DeleteFileW(seam.c_str());
    EXPECT_EQ(std::string(bytes, count), "h\xC3\xA9llo \xE2\x80\x94 \xF0\x9F\x94\x8C");
}

// The console is written, not truncated: the record shows where the cursor is, whatever
// the output code page.
TEST(WindowsConsole, SeamOnTheConsoleShowsTheRecord) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!have_console(console) || !have_console(GetStdHandle(STD_INPUT_HANDLE))) {
        GTEST_SKIP() << "standard input and output are not a console here";
    }
    const UINT saved = GetConsoleOutputCP();
    for (const wchar_t* path : {L"CONOUT$", L"CON"}) {
        for (const UINT code_page : {437u, static_cast<UINT>(CP_UTF8)}) {
            ASSERT_TRUE(SetConsoleOutputCP(code_page));
            FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
            type_into(GetStdHandle(STD_INPUT_HANDLE), L"  on the console \u2014 seam \r\x1A\r");
            EXPECT_EQ(run_on_console(L"empty", path), 0u);
            CONSOLE_SCREEN_BUFFER_INFO screen;
            ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &screen));
            // No line feed follows the record: it ends where the cursor is.
            const std::wstring row = row_of(console, screen.dwCursorPosition.Y);
            EXPECT_TRUE(row.ends_with(L"on the console \u2014 seam"))
                << std::string(path, path + std::wcslen(path)) << ", code page " << code_page << ": "
                << std::string(row.begin(), row.end());
            // The next test starts on a line of its own.
            DWORD written;
            WriteConsoleW(console, L"\r\n", 2, &written, nullptr);
        }
    }
    SetConsoleOutputCP(saved);
}

// Console input that is not valid UTF-16 is input that is not valid text: the record is
// empty, and the console is still read to Ctrl+Z.
TEST(WindowsConsole, InputThatIsNotValidUtf16RecordsAsEmptyAndIsReadToCtrlZ) {
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    if (!have_console(console)) GTEST_SKIP() << "standard input is not a console here";
    const std::wstring seam = temporary_path(L"post_step_fixture_console_invalid.txt");
    for (const std::wstring_view typed : {std::wstring_view(L"before \xD800 after\rthe next line\r\x1A\r"),
                                          std::wstring_view(L"\xDC00\rthe next line\r\x1A\r"),
                                          std::wstring_view(L"one \xDBFF\rtwo \xDFFF\r\x1A\r"),
                                          std::wstring_view(L"cut off at the end \xD83D\x1A\r")}) {
        write_contents(seam, "old");
        FlushConsoleInputBuffer(console);
        type_into(console, typed);
        EXPECT_EQ(run_on_console(L"empty", seam), 0u);
        EXPECT_EQ(contents_of(seam), "");
        // Every key typed up to Ctrl+Z was read.
        INPUT_RECORD left[64];
        DWORD count = 0;
        PeekConsoleInputW(console, left, 64, &count);
        DWORD keys_left = 0;
        for (DWORD i = 0; i < count; ++i) {
            if (left[i].EventType == KEY_EVENT && left[i].Event.KeyEvent.bKeyDown) ++keys_left;
        }
        EXPECT_EQ(keys_left, 0u);
    }
    FlushConsoleInputBuffer(console);
    DeleteFileW(seam.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == commit_probe) {
        return VirtualAlloc(nullptr, probe_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == nullptr ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    // The cases run one a process, side by side: each process has temporary files of its own.
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    const std::wstring own_temp = std::wstring(temp, length) + L"post_step_fixture_host_" +
                                  std::to_wstring(GetCurrentProcessId());
    if (CreateDirectoryW(own_temp.c_str(), nullptr)) {
        SetEnvironmentVariableW(L"TMP", own_temp.c_str());
        SetEnvironmentVariableW(L"TEMP", own_temp.c_str());
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--executable=")) program_path() = widen(argument.substr(13));
        if (argument == "--require-console" &&
            !(have_console(GetStdHandle(STD_INPUT_HANDLE)) && have_console(GetStdHandle(STD_OUTPUT_HANDLE)))) {
            std::fprintf(stderr, "standard input and output are not a console\n");
            return 1;
        }
    }
    const int status = RUN_ALL_TESTS();
    RemoveDirectoryW(own_temp.c_str());  // only when the cases left nothing behind
    return status;
}
