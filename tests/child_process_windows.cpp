// The harness on a Windows host: CreateProcessW with inherited handles, a thread that feeds
// standard input in chunks, threads that read standard output and standard error to their
// ends, and a time limit past which the child is ended. What Windows has no counterpart of
// (/dev/full, packet pipes, message sockets, resource limits) the host says it lacks.
#include "child_process.hpp"
#include "child_process_system.hpp"
#include "scratch_directory.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace host {
namespace {

constexpr std::wstring_view fixture_prefix = L"POST_FIXTURE_";
// A path in this form is taken as it is, past MAX_PATH too.
constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
// Writes to a pipe go in pieces of this size at most, so that `input_written` tells how far
// the child read before it closed its end.
constexpr DWORD piece = 65536;
// A Linux pipe's width, for the stdin pipe.
constexpr DWORD stdin_pipe_size = 65536;
// How long a child that was ended may take to go.
constexpr DWORD ending_ms = 10000;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    void reset() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

struct Pipe {
    Handle read_end;
    Handle write_end;
    // No pipe at all unless `wanted`.
    explicit Pipe(DWORD size = 0, bool wanted = true) {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (wanted && CreatePipe(&read, &write, nullptr, size)) {
            read_end = Handle(read);
            write_end = Handle(write);
        }
    }
};

// `path` as a host hands it to the program, which makes a long one verbatim itself.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    return native.starts_with(verbatim_prefix) ? std::filesystem::path(native.substr(verbatim_prefix.size())) : path;
}

// UTF-8 as UTF-16. A surrogate spelled in UTF-8's way (as WTF-8 does) gives that unit
// alone, so that a test can hand the program a value that is not valid UTF-16; a byte that
// begins no character gives U+FFFD.
std::wstring widened(std::string_view utf8) {
    std::wstring wide;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
        const unsigned char lead = byte(at);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t code_point = static_cast<char32_t>(length == 1 ? lead : lead & (0x7F >> length));
        bool whole = length != 0 && at + length <= utf8.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            whole = (byte(at + i) & 0xC0) == 0x80;
            code_point = code_point << 6 | static_cast<char32_t>(byte(at + i) & 0x3F);
        }
        if (!whole) {
            wide += L'\xFFFD';
            ++at;
            continue;
        }
        if (code_point >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code_point);
        }
        at += length;
    }
    return wide;
}

// As CommandLineToArgvW and the C runtimes split a command line.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// A variable's name; the per-drive directories (=C:=C:\...) have one that starts with '='.
std::wstring_view name_of(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// Names compared as the system compares them: without regard to case.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool comes_before(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

// The host's environment less any POST_FIXTURE_ variable, plus the launch's, converted from
// UTF-8, sorted by name as the system keeps a block.
std::wstring environment_block(const Launch& launch) {
    std::vector<std::wstring> entries;
    if (wchar_t* const block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view name = name_of(entry);
            if (!(name.size() >= fixture_prefix.size() && same_name(name.substr(0, fixture_prefix.size()), fixture_prefix))) {
                entries.emplace_back(entry);
            }
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : launch.environment) {
        const std::wstring wide_name = widened(name);
        std::erase_if(entries, [&](const std::wstring& entry) { return same_name(name_of(entry), wide_name); });
        entries.push_back(wide_name + L'=' + widened(value));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return comes_before(name_of(a), name_of(b)); });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// A file of its own, gone from the file system once the last handle to it is closed.
Handle temporary_file(DWORD access) {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"psf", 0, name) == 0) return {};
    return Handle(CreateFileW(name, access | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// All that the file holds, from its start.
std::string read_back(HANDLE file) {
    std::string bytes;
    if (file == nullptr || !SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return bytes;
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count != 0) bytes.append(buffer, count);
    return bytes;
}

// Some of `bytes` into `pipe`; 0 once the child has closed its stdin. A pipe in PIPE_NOWAIT
// mode that is full takes nothing yet: that is tried again. No bytes make a write of none.
std::size_t write_some(HANDLE pipe, std::string_view bytes) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), piece));
    if (size == 0) {
        DWORD count = 0;
        WriteFile(pipe, bytes.data(), 0, &count, nullptr);
        return 0;
    }
    for (;;) {
        DWORD count = 0;
        if (!WriteFile(pipe, bytes.data(), size, &count, nullptr)) return 0;
        if (count != 0) return count;
    }
}

// Reads `pipe` until every writer has closed it. A write of no bytes reads as no bytes,
// which is not the end.
void read_to_end(HANDLE pipe, std::string& into, std::atomic<bool>& anything_yet, const Launch& launch) {
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr)) {
        if (count == 0) continue;
        if (!anything_yet.exchange(true) && launch.on_first_output) launch.on_first_output();
        into.append(buffer, count);
    }
}

// A child inherits every handle marked inheritable at the moment it is started: the handles
// meant for one child are marked so only while it alone is being started, or a child started
// at the same time by another thread holds them too, and its host's reading never ends.
std::mutex& start_lock() {
    static std::mutex lock;
    return lock;
}

Finished unavailable(std::string_view what) {
    Finished finished;
    finished.err = "a Windows host has no ";
    finished.err += what;
    return finished;
}

bool is_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A name no other pipe or run of this host uses at the same time.
std::wstring unique_tag() {
    static std::atomic<int> runs = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++runs);
}

std::string contents_of(const wchar_t* path) {
    const Handle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    return read_back(file.get());
}

// The processor time `process` has used so far, in milliseconds; -1 when not known. Wine
// reports none for another process: there it is read from the process's entry in Linux's
// /proc, found by the `marker` on its command line.
double cpu_milliseconds(HANDLE process, const std::wstring& marker) {
    if (!is_wine()) {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
        const auto ticks = [](FILETIME t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
    }
    const std::string wanted(marker.begin(), marker.end());  // ASCII
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return -1;
    double found = -1;
    do {
        const std::wstring pid = entry.cFileName;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
            continue;
        }
        if (contents_of((L"Z:\\proc\\" + pid + L"\\cmdline").c_str()).find(wanted) == std::string::npos) continue;
        const std::string stat = contents_of((L"Z:\\proc\\" + pid + L"\\stat").c_str());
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
    } while (found < 0 && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// A named pipe's server end, the child's standard input, and the name its client opens;
// `type_and_mode` includes PIPE_WAIT or PIPE_NOWAIT for the server end.
struct NamedPipe {
    Handle server;
    std::wstring name;
    explicit NamedPipe(DWORD type_and_mode) : name(L"\\\\.\\pipe\\post_step_fixture_host_" + unique_tag()) {
        server = Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, type_and_mode, 1, stdin_pipe_size,
                                         stdin_pipe_size, 0, nullptr));
    }
    Handle client() const {
        return Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
};

// A job whose processes may commit no more than `limit` bytes each, ended with its handle.
Handle job_limited_to(std::size_t limit) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    info.ProcessMemoryLimit = limit;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    return job;
}

}  // namespace

bool is_available(Source source) {
    return source != Source::packet_pipe && source != Source::message_socket && source != Source::stream_socket;
}

bool is_available(Sink sink) { return sink != Sink::full_device && sink != Sink::socket && sink != Sink::input_socket; }

bool program_runs_under_wine() { return is_wine(); }

Finished run_once(const Launch& launch) {
    if (!is_available(launch.stdin_source)) return unavailable("packet pipe or message socket");
    if (!is_available(launch.stdout_sink) || !is_available(launch.stderr_sink)) return unavailable("/dev/full or a socket pair");
    if (launch.address_space_limit != 0 || launch.file_size_limit != 0 || launch.stack_limit != 0) {
        return unavailable("resource limits");
    }
    Finished finished;
    std::wstring command;
    if (launch.executable.empty()) {
        for (const std::string& word : target().runner) append_argument(command, widened(word));
        append_argument(command, widened(target().executable));
    } else {
        append_argument(command, widened(launch.executable));
    }
    for (const std::string& argument : launch.arguments) append_argument(command, widened(argument));
    // Found by this on its command line where the system tells no other process's times.
    const std::wstring marker = L"--host-run-" + unique_tag();
    if (launch.measure_cpu_while_waiting) append_argument(command, marker);
    std::wstring environment = environment_block(launch);
    const std::wstring directory = without_verbatim_prefix(widened(launch.working_directory)).native();

    Pipe in(stdin_pipe_size, launch.stdin_source == Source::pipe);
    Pipe out;
    Pipe err;
    // The child's ends, closed here once it has started; the files, kept to be read back.
    std::vector<Handle> child_ends;
    Handle out_file;
    Handle err_file;
    HANDLE child_in = nullptr;
    // The named pipe whose client the host opens, at once or (listening_pipe) when it first writes.
    std::optional<NamedPipe> named;
    switch (launch.stdin_source) {
        case Source::pipe:
            if (launch.non_blocking_stdin) {
                DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
                SetNamedPipeHandleState(in.read_end.get(), &mode, nullptr, nullptr);
            }
            child_in = in.read_end.get();
            child_ends.push_back(std::move(in.read_end));
            break;
        case Source::message_pipe:
        case Source::message_type_pipe:
        case Source::listening_pipe: {
            const Source source = launch.stdin_source;
            const DWORD type = source == Source::message_pipe        ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                               : source == Source::message_type_pipe ? PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE
                                                                     : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
            named.emplace(type | (launch.non_blocking_stdin ? PIPE_NOWAIT : PIPE_WAIT));
            child_in = named->server.get();
            if (launch.stdin_source != Source::listening_pipe) in.write_end = named->client();
            child_ends.push_back(std::move(named->server));
            break;
        }
        case Source::inherited:
            child_in = GetStdHandle(STD_INPUT_HANDLE);
            break;
        case Source::file: {
            Handle file(CreateFileW(widened(launch.input_path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            child_in = file.get();
            child_ends.push_back(std::move(file));
            break;
        }
        case Source::closed:
        case Source::packet_pipe:
        case Source::message_socket:
        case Source::stream_socket: break;
    }
    const auto sink_handle = [&](Sink sink, Pipe& pipe, Handle& kept_file, DWORD own) -> HANDLE {
        if (sink != Sink::pipe) pipe.read_end.reset();  // a broken pipe: its reader has gone
        switch (sink) {
            case Sink::pipe:
            case Sink::broken_pipe: {
                const HANDLE end = pipe.write_end.get();
                child_ends.push_back(std::move(pipe.write_end));
                return end;
            }
            case Sink::read_only: {
                // The host reads back what the file holds afterwards; the child's handle may only read.
                kept_file = temporary_file(GENERIC_READ | GENERIC_WRITE);
                HANDLE reading = nullptr;
                DuplicateHandle(GetCurrentProcess(), kept_file.get(), GetCurrentProcess(), &reading, FILE_GENERIC_READ,
                                FALSE, 0);
                child_ends.emplace_back(reading);
                return reading;
            }
            case Sink::file:
                kept_file = temporary_file(GENERIC_READ | GENERIC_WRITE);
                return kept_file.get();
            case Sink::invalid_handle: pipe.write_end.reset(); return INVALID_HANDLE_VALUE;
            case Sink::inherited: pipe.write_end.reset(); return GetStdHandle(own);
            case Sink::closed:
            case Sink::full_device:
            case Sink::socket:
            case Sink::input_socket: break;
        }
        pipe.write_end.reset();
        return nullptr;
    };
    const HANDLE child_out = sink_handle(launch.stdout_sink, out, out_file, STD_OUTPUT_HANDLE);
    const HANDLE child_err = sink_handle(launch.stderr_sink, err, err_file, STD_ERROR_HANDLE);
    // Handles of the host's own, as they are; all three so: the child shares the host's console.
    const bool all_inherited = launch.stdin_source == Source::inherited && launch.stdout_sink == Sink::inherited &&
                               launch.stderr_sink == Sink::inherited;
    const Handle job = launch.job_memory_limit != 0 ? job_limited_to(launch.job_memory_limit) : Handle();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!all_inherited) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = child_err;
    }
    PROCESS_INFORMATION process{};
    bool started = false;
    {
        const std::lock_guard<std::mutex> only_this_child(start_lock());
        std::vector<HANDLE> inherited;
        for (const Handle& end : child_ends) inherited.push_back(end.get());
        if (launch.stdout_sink == Sink::file) inherited.push_back(out_file.get());
        if (launch.stderr_sink == Sink::file) inherited.push_back(err_file.get());
        for (const HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (job.get() != nullptr ? CREATE_SUSPENDED : 0);
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, all_inherited ? FALSE : TRUE, flags,
                                 environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup,
                                 &process) != 0;
        finished.did_not_start = !started;
        if (!started) finished.err = "CreateProcessW failed, error " + std::to_string(GetLastError());
        for (const HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    child_ends.clear();
    if (!started) return finished;
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    if (job.get() != nullptr) {
        AssignProcessToJobObject(job.get(), process.hProcess);
        ResumeThread(process.hThread);
    }

    // Not std::call_once, which clang's mingw-w64 builds cannot link statically.
    std::atomic<bool> first_output = false;
    std::thread feeder([&] {
        const auto write = [&](std::string_view bytes) -> std::size_t {
            // The client of a listening pipe connects when the host first writes.
            if (named && in.write_end.get() == nullptr) in.write_end = named->client();
            return write_some(in.write_end.get(), bytes);
        };
        const auto measure = [&] { finished.cpu_ms_before_last_write = cpu_milliseconds(process.hProcess, marker); };
        feed(launch, finished.input_written, write,
             launch.measure_cpu_while_waiting ? std::function<void()>(measure) : std::function<void()>());
        if (launch.stdin_source == Source::listening_pipe && in.write_end.get() == nullptr) write({});
        in.write_end.reset();
    });
    std::thread out_reader;
    std::thread err_reader;
    if (out.read_end.get() != nullptr) {
        out_reader = std::thread([&] { read_to_end(out.read_end.get(), finished.out, first_output, launch); });
    }
    if (err.read_end.get() != nullptr) {
        err_reader = std::thread([&] { read_to_end(err.read_end.get(), finished.err, first_output, launch); });
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(launch.time_limit).count();
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit)) != WAIT_OBJECT_0) {
        finished.timed_out = true;
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, ending_ms);
    }
    feeder.join();
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();

    DWORD exit_code = 0;
    if (!finished.timed_out && GetExitCodeProcess(process.hProcess, &exit_code)) {
        finished.exit_status = static_cast<int>(exit_code);
    }
    if (out_file.get() != nullptr) finished.out = read_back(out_file.get());
    if (err_file.get() != nullptr) finished.err = read_back(err_file.get());
    return finished;
}

bool address_space_limit_is_enforced() { return false; }

bool can_start_without_a_stream() { return true; }

bool hands_over_utf16_environment() { return true; }

bool tells_pipe_width() { return false; }

bool make_fifo(const std::filesystem::path&) { return false; }

std::string read_fifo(const std::filesystem::path&, std::chrono::milliseconds, const std::function<void()>&) {
    return {};
}

AsAnotherUser run_as_unprivileged_user(const std::function<bool()>&) {
    return {false, false, "a Windows host has no unprivileged user to become here"};
}

void prepare_host(Target& t) { t.is_windows = true; }

std::filesystem::path reachable_at_any_length(const std::filesystem::path& directory) {
    if (directory.empty() || directory.native().starts_with(verbatim_prefix)) return directory;
    return std::filesystem::path(std::wstring(verbatim_prefix) + directory.native());
}

// The program shares this host's file system: the path as it is, in UTF-8.
std::string spelled_for_target(const std::filesystem::path& path) {
    const std::u8string utf8 = without_verbatim_prefix(path).u8string();
    std::string spelled(utf8.size(), '\0');
    std::transform(utf8.begin(), utf8.end(), spelled.begin(), [](char8_t c) { return static_cast<char>(c); });
    return spelled;
}

}  // namespace host
