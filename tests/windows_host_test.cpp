// A Windows host starting the program through the harness (host::run, CreateProcessW) with
// what only Windows has: pipes of messages, pipes in PIPE_NOWAIT mode, named pipes, jobs,
// environment values past the system's limits; and the program on a real console, which
// takes text through its UTF-16 interface.
//   --executable=PATH   the program under test (default: post_step_fixture.exe beside this one)
//   --require-console   fail at once unless standard input and output are a console, where
//                       the console cases would otherwise skip
#include <windows.h>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "expected_messages.hpp"
#include "numbered_text.hpp"
#include "scratch_directory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using expected::custom_message;
using expected::sentinel_message;
using expected::unknown_mode_prefix;
using host::Finished;
using host::Launch;
using host::Sink;
using host::Source;
using host::numbered_text;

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

// `wide` in UTF-8, as the harness takes texts.
std::string narrowed(std::wstring_view wide) {
    std::string text(wide.size() * 3, '\0');
    text.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                             text.data(), static_cast<int>(text.size()), nullptr,
                                                             nullptr)));
    return text;
}

Launch in_mode(std::string mode, std::string seam = {}) {
    Launch launch;
    launch.environment = {{"POST_FIXTURE_MODE", std::move(mode)}};
    if (!seam.empty()) launch.environment.emplace_back("POST_FIXTURE_SEAM_OUT", std::move(seam));
    return launch;
}

// `launch` with standard input from a file in `scratch` that holds `bytes`.
Launch from_file(Launch launch, const host::ScratchDirectory& scratch, const std::string& bytes) {
    const std::filesystem::path input = scratch / "input";
    host::write_file(input, bytes);
    launch.stdin_source = Source::file;
    launch.input_path = host::spelled_for_target(input);
    return launch;
}

std::string record_at(const std::filesystem::path& path) { return host::read_file(path).value_or("(none)"); }

// --- Standard input from pipes of every kind --------------------------------------

struct InputPipeCase {
    const char* name;
    Source source;
    bool no_wait;                     // the reading end in PIPE_NOWAIT mode
    std::vector<std::size_t> writes;  // the host's writes, in bytes
    int pause_ms;  // before each write after the first, and before the first on a PIPE_NOWAIT pipe
    bool zero_byte_writes_arrive = false;  // as on Windows; Wine drops them
};

// A case is named by its name, in test lists and failures alike.
void PrintTo(const InputPipeCase& c, std::ostream* out) { *out << c.name; }

class WindowsHostInput : public testing::TestWithParam<InputPipeCase> {};

// A message longer than the room a read has stays in the pipe for the next read; an empty
// non-blocking pipe is not the end of input, and waiting for it takes no processor time; a
// write of no bytes into a pipe of bytes is not its end either.
TEST_P(WindowsHostInput, IsRecordedWholeAndWaitedForAsleep) {
    const InputPipeCase& c = GetParam();
    if (c.zero_byte_writes_arrive && host::program_runs_under_wine()) {
        GTEST_SKIP() << "Wine drops a write of no bytes into an anonymous pipe, which Windows hands to the reader";
    }
    host::ScratchDirectory scratch;
    std::size_t total = 0;
    for (const std::size_t size : c.writes) total += size;
    Launch launch = in_mode("sentinel", host::spelled_for_target(scratch / "seam"));
    launch.input = numbered_text(total);
    launch.stdin_source = c.source;
    launch.non_blocking_stdin = c.no_wait;
    launch.writes = c.writes;
    launch.pause = std::chrono::milliseconds(c.pause_ms);
    if (c.no_wait) launch.first_pause = launch.pause;
    launch.measure_cpu_while_waiting = c.pause_ms >= 1000;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(finished.out, sentinel_message);
    const std::string record = record_at(scratch / "seam");
    EXPECT_EQ(record.size(), launch.input.size());
    EXPECT_TRUE(record == launch.input);
    if (launch.measure_cpu_while_waiting) {
        ASSERT_GE(finished.cpu_ms_before_last_write, 0) << "no processor time known for the program";
        // Waiting by spinning costs the whole pause; a loaded machine, or Wine under qemu-user,
        // charges a program that sleeps a good part of it.
        EXPECT_LT(finished.cpu_ms_before_last_write, 0.5 * c.pause_ms) << "milliseconds of processor time while it waited";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, WindowsHostInput,
    testing::Values(InputPipeCase{"message_mode_one_of_4000", Source::message_pipe, false, {4000}, 0},
                    InputPipeCase{"message_mode_three_of_4000", Source::message_pipe, false, {4000, 4000, 4000}, 0},
                    InputPipeCase{"message_mode_two_of_1000", Source::message_pipe, false, {1000, 1000}, 0},
                    InputPipeCase{"message_mode_larger_than_the_pipe", Source::message_pipe, false, {200000}, 0},
                    InputPipeCase{"message_mode_empty_between", Source::message_pipe, false, {1000, 0, 1000}, 50},
                    InputPipeCase{"message_type_read_as_bytes_empty_between", Source::message_type_pipe, false,
                                  {100, 0, 100}, 100},
                    InputPipeCase{"message_type_read_as_bytes_empty_first", Source::message_type_pipe, false,
                                  {0, 100}, 100},
                    InputPipeCase{"no_wait_nothing_there_yet", Source::pipe, true, {3000}, 300},
                    InputPipeCase{"no_wait_parts_a_second_apart", Source::pipe, true, {2000, 2000}, 1000},
                    // The server end of a named pipe whose client connects only after the pause.
                    InputPipeCase{"no_wait_server_end_client_half_a_second_later", Source::listening_pipe, true,
                                  {3000}, 500},
                    InputPipeCase{"no_wait_server_end_parts_a_second_apart", Source::listening_pipe, true,
                                  {2000, 2000}, 1000},
                    InputPipeCase{"anonymous_empty_between", Source::pipe, false, {1000, 0, 1000}, 100, true},
                    InputPipeCase{"anonymous_empty_first", Source::pipe, false, {0, 0, 3000}, 100, true}),
    [](const testing::TestParamInfo<InputPipeCase>& tested) { return std::string(tested.param.name); });

// A host may hand over the server end of a named pipe before its client has connected: the
// input is what that client sends once it comes, read to its end.
TEST(WindowsHost, StdinThatIsAServerEndIsReadOnceItsClientConnects) {
    for (const int delay_ms : {0, 500}) {
        host::ScratchDirectory scratch;
        Launch launch = in_mode("sentinel", host::spelled_for_target(scratch / "seam"));
        launch.stdin_source = Source::listening_pipe;
        launch.input = "  " + numbered_text(100000) + "\r\n";
        launch.chunks = 3;
        launch.first_pause = std::chrono::milliseconds(delay_ms);
        const Finished finished = host::run(launch);
        EXPECT_EQ(finished.exit_status, 0) << finished.err;
        EXPECT_EQ(finished.out, sentinel_message);
        EXPECT_EQ(finished.input_written, launch.input.size()) << "client after " << delay_ms << " ms";
        EXPECT_TRUE(record_at(scratch / "seam") == numbered_text(100000)) << "client after " << delay_ms << " ms";
    }
}

// --- Seams that are no file on a disk, values longer than the system sets ---------

// How a server of one instance goes from one client to the next.
enum class NextClient {
    same_instance,  // disconnects its instance and connects it again
    new_instance,   // closes its instance and makes another (.NET's `using (new NamedPipeServerStream(...))`)
};

const char* name_of(NextClient next) { return next == NextClient::same_instance ? "same instance" : "new instance"; }

// A named pipe's server that serves its clients one after another, each to its end, until
// told to stop; what each sent, in the order served.
class PipeServer {
public:
    // Each client is held `serving` before its bytes are read, as a busy server holds it.
    explicit PipeServer(DWORD instances, std::chrono::milliseconds serving = {},
                        NextClient next = NextClient::same_instance)
        : serving_(serving),
          instances_(instances),
          next_(next),
          name_(L"\\\\.\\pipe\\post_step_fixture_seam_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(GetTickCount64())),
          server_(new_instance()),
          thread_([this] { serve(); }) {}
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer() { stop(); }

    std::string name() const { return narrowed(name_); }
    // What each client sent, once the server has served the last one; a client of its own
    // ends the wait for the next.
    std::vector<std::string> stop() {
        if (thread_.joinable()) {
            stopping_ = true;
            for (int tries = 0; tries < 100; ++tries) {
                const HANDLE wake = CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (wake != INVALID_HANDLE_VALUE) {
                    CloseHandle(wake);
                    break;
                }
                // Between two instances there is no pipe to wait for.
                if (!WaitNamedPipeW(name_.c_str(), 100)) Sleep(10);
            }
            thread_.join();
            CloseHandle(server_);
        }
        return received_;
    }

private:
    HANDLE new_instance() const {
        return CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, instances_, 0, 0, 0,
                                nullptr);
    }

    void serve() {
        while (server_ != INVALID_HANDLE_VALUE && !stopping_) {
            if (!ConnectNamedPipe(server_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
            std::this_thread::sleep_for(serving_);
            std::string bytes;
            char buffer[65536];
            DWORD count;
            while (ReadFile(server_, buffer, sizeof buffer, &count, nullptr)) bytes.append(buffer, count);
            DisconnectNamedPipe(server_);
            if (!stopping_ || !bytes.empty()) received_.push_back(std::move(bytes));
            if (next_ == NextClient::new_instance) {
                CloseHandle(server_);
                server_ = new_instance();
            }
        }
    }

    std::chrono::milliseconds serving_;
    DWORD instances_;
    NextClient next_;
    std::wstring name_;
    HANDLE server_;
    std::atomic<bool> stopping_ = false;
    std::vector<std::string> received_;
    std::thread thread_;
};

// A named pipe is written, not truncated: the process that reads it gets the whole record.
TEST(WindowsHost, SeamIntoANamedPipeReachesItsReader) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
        host::ScratchDirectory scratch;
        PipeServer server(1);
        const std::string input = numbered_text(size);
        const Finished finished = host::run(from_file(in_mode("sentinel", server.name()), scratch, " " + input + "\r\n"));
        const std::vector<std::string> received = server.stop();
        EXPECT_EQ(finished.exit_status, 0);
        EXPECT_EQ(finished.out, sentinel_message);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].size(), input.size());
        EXPECT_TRUE(received[0] == input);
    }
}

// A pipe whose every instance is taken is waited for, as a FIFO is waited for until its
// reader comes: runs at once into a server that serves one client after another all arrive,
// also where the server has no instance at all for a moment between two clients.
TEST(WindowsHost, SeamIntoANamedPipeWhoseInstancesAreBusyWaitsForOne) {
    constexpr int runs = 8;
    for (const NextClient next : {NextClient::same_instance, NextClient::new_instance}) {
        PipeServer server(1, std::chrono::milliseconds(200), next);
        std::vector<std::string> sent;
        std::vector<Launch> launches;
        for (int i = 0; i < runs; ++i) {
            sent.push_back("run " + std::to_string(i) + " " + numbered_text(200000));
            Launch launch = in_mode("sentinel", server.name());
            launch.input = "\n" + sent.back() + " ";
            launch.time_limit = std::chrono::seconds(60);
            launches.push_back(std::move(launch));
        }
        const std::vector<Finished> finished = host::run_at_once(launches);
        std::vector<std::string> received = server.stop();
        for (const Finished& f : finished) {
            EXPECT_EQ(f.exit_status, 0) << name_of(next) << ": " << f.err;
            EXPECT_EQ(f.out, sentinel_message) << name_of(next);
        }
        std::sort(sent.begin(), sent.end());
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received.size(), sent.size()) << name_of(next);
        EXPECT_TRUE(received == sent) << name_of(next);
    }
}

struct LongValueCase {
    const char* name;
    std::string value_unit;  // repeated to make the mode, in UTF-8
    std::size_t repeats;     // each unit one UTF-16 unit or pair
};

void PrintTo(const LongValueCase& c, std::ostream* out) { *out << c.name; }

class WindowsHostLongMode : public testing::TestWithParam<LongValueCase> {};

// The system lets no variable be set longer than 32,767 UTF-16 units, but a parent may hand
// one over: the program sees the value the host set, whole.
TEST_P(WindowsHostLongMode, IsReadWhole) {
    const LongValueCase& c = GetParam();
    std::string mode;
    for (std::size_t i = 0; i < c.repeats; ++i) mode += c.value_unit;
    const Finished finished = host::run(in_mode(mode));
    EXPECT_EQ(finished.exit_status, 2);
    EXPECT_EQ(finished.err.size(), unknown_mode_prefix.size() + mode.size() + 1);
    EXPECT_TRUE(finished.err == unknown_mode_prefix + mode + "\n") << finished.err.substr(0, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowsHostLongMode,
    testing::Values(LongValueCase{"longest_the_system_sets", "m", 32767},
                    LongValueCase{"one_unit_longer", "m", 32768},
                    LongValueCase{"forty_thousand_units", "m", 40000},
                    LongValueCase{"forty_thousand_non_ascii_units", "\xC3\xA9", 40000},
                    LongValueCase{"surrogate_pairs_past_the_limit", "\xF0\x9F\x94\x8C", 20000}),
    [](const testing::TestParamInfo<LongValueCase>& tested) { return std::string(tested.param.name); });

// A seam path longer than the system can open leaves no record at all: above all none at a
// shorter path, the start of the one the host set.
TEST(WindowsHost, SeamPathLongerThanTheSystemSetsLeavesNoRecord) {
    host::ScratchDirectory scratch;
    const std::filesystem::path bare = scratch / "seam";
    for (const std::size_t extra : {std::size_t{32768}, std::size_t{40000}}) {
        const Launch launch =
            from_file(in_mode("sentinel", host::spelled_for_target(bare) + std::string(extra, 'X')), scratch,
                      " recorded nowhere \n");
        const Finished finished = host::run(launch);
        EXPECT_EQ(finished.exit_status, 0);
        EXPECT_EQ(finished.out, sentinel_message);
        EXPECT_FALSE(std::filesystem::exists(bare)) << extra << " more units";
        std::filesystem::remove(bare);
    }
}

bool can_be_opened_for_writing(const std::filesystem::path& path) {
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
    host::ScratchDirectory scratch;
    const std::filesystem::path seam = scratch / "seam.txt";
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
        host::write_file(seam, "an older and longer record");
        ASSERT_TRUE(SetFileAttributesW(seam.c_str(), c.attributes)) << c.name;
        const DWORD kept = GetFileAttributesW(seam.c_str());
        const bool writable = c.writable || can_be_opened_for_writing(seam);
        const Finished finished =
            host::run(from_file(in_mode("sentinel", host::spelled_for_target(seam)), scratch, "  the new record \r\n"));
        EXPECT_EQ(finished.out, sentinel_message) << c.name;
        EXPECT_EQ(finished.exit_status, 0) << c.name;
        EXPECT_EQ(record_at(seam), writable ? "the new record" : "an older and longer record") << c.name;
        EXPECT_EQ(GetFileAttributesW(seam.c_str()), kept) << c.name;
    }
    SetFileAttributesW(seam.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Past MAX_PATH, a path opens only in the \\?\ form, whichever way the host spells it.
TEST(WindowsHost, LongSeamPathIsRecordedInEveryForm) {
    host::ScratchDirectory scratch;
    // The scratch directory, as the program is given it: absolute, with a drive.
    const std::wstring base = std::filesystem::path(host::spelled_for_target(scratch.path())).native();
    std::wstring relative;
    for (int part = 0; part < 6; ++part) {
        relative += (part == 0 ? L"" : L"\\") + std::wstring(L"a directory name of fifty characters, or so, here") +
                    std::to_wstring(part);
    }
    std::filesystem::create_directories(scratch.path() / relative);
    const std::wstring file = relative + L"\\seam.txt";
    const std::filesystem::path written = scratch.path() / file;
    std::wstring with_slashes = base + L"\\" + file;
    std::replace(with_slashes.begin(), with_slashes.end(), L'\\', L'/');
    const struct {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"absolute", base + L"\\" + file},
        {"forward_slashes", with_slashes},
        {"relative", file},
        {"drive_relative", base.substr(0, 2) + file},  // relative to the drive's current directory
        {"root_relative", base.substr(2) + L"\\" + file},
        {"dots", base + L"\\.\\x\\..\\" + file},
        {"verbatim", L"\\\\?\\" + base + L"\\" + file},
    };
    ASSERT_GT(cases[0].path.size(), 300u);
    for (const auto& c : cases) {
        std::filesystem::remove(written);
        Launch launch = from_file(in_mode("sentinel", narrowed(c.path)), scratch, " recorded \n");
        launch.working_directory = narrowed(base);
        const Finished finished = host::run(launch);
        EXPECT_EQ(finished.exit_status, 0) << c.name;
        EXPECT_EQ(record_at(written), "recorded") << c.name;
    }
}

constexpr std::string_view commit_probe = "--commit-probe";
constexpr SIZE_T probe_size = SIZE_T{64} << 20;
constexpr std::size_t job_limit = std::size_t{32} << 20;

// Whether the system holds a process in a job to its memory limit: this test program, run
// with `commit_probe`, exits with 0 when it cannot commit `probe_size` bytes.
bool job_limit_is_held() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    Launch launch;
    launch.executable = narrowed(self);
    launch.arguments = {std::string(commit_probe)};
    launch.job_memory_limit = job_limit;
    return host::run(launch).exit_status == 0;
}

// A job's memory limit is how memory runs out on Windows. Input that does not fit is still
// read to its end, and the record is the part that fitted.
TEST(WindowsHost, InputBeyondAJobsMemoryLimitIsStillConsumed) {
    if (!job_limit_is_held()) {
        GTEST_SKIP() << "this system does not hold processes to a job's memory limit (Wine does not)";
    }
    std::string input;
    while (input.size() < (96u << 20)) input += "a line that will not all fit \xE2\x80\x94 ok\n";
    host::ScratchDirectory scratch;
    Launch launch = from_file(in_mode("sentinel", host::spelled_for_target(scratch / "seam")), scratch, input);
    launch.job_memory_limit = job_limit;
    const Finished finished = host::run(launch);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(finished.out, sentinel_message);
    const std::string record = record_at(scratch / "seam");
    EXPECT_FALSE(record.empty());
    EXPECT_LT(record.size(), input.size() - 1);
    EXPECT_TRUE(input.starts_with(record));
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
int run_on_console(const char* mode, const std::string& seam = {}) {
    Launch launch = in_mode(mode, seam);
    launch.stdin_source = Source::inherited;
    launch.stdout_sink = Sink::inherited;
    launch.stderr_sink = Sink::inherited;
    return host::run(launch).exit_status;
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
        EXPECT_EQ(run_on_console("custom"), 0);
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
    host::ScratchDirectory scratch;
    const std::filesystem::path seam = scratch / "seam.txt";
    FlushConsoleInputBuffer(console);
    type_into(console, L"  h\u00e9llo \u2014 \U0001F50C\r\x1A\r");
    EXPECT_EQ(run_on_console("empty", host::spelled_for_target(seam)), 0);
    EXPECT_EQ(record_at(seam), "h\xC3\xA9llo \xE2\x80\x94 \xF0\x9F\x94\x8C");
}

// The console is written, not truncated: the record shows where the cursor is, whatever
// the output code page.
TEST(WindowsConsole, SeamOnTheConsoleShowsTheRecord) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!have_console(console) || !have_console(GetStdHandle(STD_INPUT_HANDLE))) {
        GTEST_SKIP() << "standard input and output are not a console here";
    }
    const UINT saved = GetConsoleOutputCP();
    for (const char* path : {"CONOUT$", "CON"}) {
        for (const UINT code_page : {437u, static_cast<UINT>(CP_UTF8)}) {
            ASSERT_TRUE(SetConsoleOutputCP(code_page));
            FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
            type_into(GetStdHandle(STD_INPUT_HANDLE), L"  on the console \u2014 seam \r\x1A\r");
            EXPECT_EQ(run_on_console("empty", path), 0);
            CONSOLE_SCREEN_BUFFER_INFO screen;
            ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &screen));
            // No line feed follows the record: it ends where the cursor is.
            const std::wstring row = row_of(console, screen.dwCursorPosition.Y);
            EXPECT_TRUE(row.ends_with(L"on the console \u2014 seam"))
                << path << ", code page " << code_page << ": "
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
    host::ScratchDirectory scratch;
    const std::filesystem::path seam = scratch / "seam.txt";
    for (const std::wstring_view typed : {std::wstring_view(L"before \xD800 after\rthe next line\r\x1A\r"),
                                          std::wstring_view(L"\xDC00\rthe next line\r\x1A\r"),
                                          std::wstring_view(L"one \xDBFF\rtwo \xDFFF\r\x1A\r"),
                                          std::wstring_view(L"cut off at the end \xD83D\x1A\r")}) {
        host::write_file(seam, "old");
        FlushConsoleInputBuffer(console);
        type_into(console, typed);
        EXPECT_EQ(run_on_console("empty", host::spelled_for_target(seam)), 0);
        EXPECT_EQ(record_at(seam), "");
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
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == commit_probe) {
        return VirtualAlloc(nullptr, probe_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == nullptr ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--executable=")) program_path() = widen(argument.substr(13));
        if (argument == "--require-console" &&
            !(have_console(GetStdHandle(STD_INPUT_HANDLE)) && have_console(GetStdHandle(STD_OUTPUT_HANDLE)))) {
            std::fprintf(stderr, "standard input and output are not a console\n");
            return 1;
        }
    }
    host::Target target;
    target.executable = narrowed(program_path());
    host::prepare_host(target);
    host::set_target(std::move(target));
    return RUN_ALL_TESTS();
}
