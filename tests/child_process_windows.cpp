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
    explicit Pipe(DWORD size = 0) {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (CreatePipe(&read, &write, nullptr, size)) {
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

std::wstring widened(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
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
// mode that is full takes nothing yet: that is tried again.
std::size_t write_some(HANDLE pipe, std::string_view bytes) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), piece));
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

}  // namespace

bool is_available(Source source) {
    return source != Source::packet_pipe && source != Source::message_socket && source != Source::stream_socket;
}

bool is_available(Sink sink) { return sink != Sink::full_device && sink != Sink::socket; }

Finished run_once(const Launch& launch) {
    if (!is_available(launch.stdin_source)) return unavailable("packet pipe or message socket");
    if (!is_available(launch.stdout_sink) || !is_available(launch.stderr_sink)) return unavailable("/dev/full or a socket pair");
    if (launch.address_space_limit != 0 || launch.file_size_limit != 0 || launch.stack_limit != 0) {
        return unavailable("resource limits");
    }
    Finished finished;
    std::wstring command;
    for (const std::string& word : target().runner) append_argument(command, widened(word));
    append_argument(command, widened(target().executable));
    for (const std::string& argument : launch.arguments) append_argument(command, widened(argument));
    std::wstring environment = environment_block(launch);
    const std::wstring directory = without_verbatim_prefix(widened(launch.working_directory)).native();

    Pipe in(stdin_pipe_size);
    Pipe out;
    Pipe err;
    // The child's ends, closed here once it has started; the files, kept to be read back.
    std::vector<Handle> child_ends;
    Handle out_file;
    Handle err_file;
    HANDLE child_in = nullptr;
    if (launch.stdin_source == Source::pipe) {
        if (launch.non_blocking_stdin) {
            DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
            SetNamedPipeHandleState(in.read_end.get(), &mode, nullptr, nullptr);
        }
        child_in = in.read_end.get();
        child_ends.push_back(std::move(in.read_end));
    } else {
        in.write_end.reset();
        if (launch.stdin_source == Source::file) {
            Handle file(CreateFileW(widened(launch.input_path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            child_in = file.get();
            child_ends.push_back(std::move(file));
        }
    }
    const auto sink_handle = [&](Sink sink, Pipe& pipe, Handle& kept_file) -> HANDLE {
        if (sink != Sink::pipe) pipe.read_end.reset();  // a broken pipe: its reader has gone
        switch (sink) {
            case Sink::pipe:
            case Sink::broken_pipe: {
                const HANDLE end = pipe.write_end.get();
                child_ends.push_back(std::move(pipe.write_end));
                return end;
            }
            case Sink::read_only: {
                Handle file = temporary_file(GENERIC_READ);
                const HANDLE handle = file.get();
                child_ends.push_back(std::move(file));
                return handle;
            }
            case Sink::file:
                kept_file = temporary_file(GENERIC_READ | GENERIC_WRITE);
                return kept_file.get();
            case Sink::closed:
            case Sink::full_device:
            case Sink::socket: break;
        }
        pipe.write_end.reset();
        return nullptr;
    };
    const HANDLE child_out = sink_handle(launch.stdout_sink, out, out_file);
    const HANDLE child_err = sink_handle(launch.stderr_sink, err, err_file);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = child_err;
    PROCESS_INFORMATION process{};
    bool started = false;
    {
        const std::lock_guard<std::mutex> only_this_child(start_lock());
        const HANDLE inherited[] = {child_in, child_out, child_err};
        for (const HANDLE handle : inherited) {
            if (handle != nullptr) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        const auto start = [&] {
            return CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup,
                                  &process) != 0;
        };
        started = start();
        if (!started) {
            // Wine under load now and then fails to start a program at all; a second failure stands.
            std::printf("CreateProcessW failed (error %lu); starting the program once more\n", GetLastError());
            started = start();
        }
        for (const HANDLE handle : inherited) {
            if (handle != nullptr) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
    }
    child_ends.clear();
    if (!started) {
        finished.err = "CreateProcessW failed, error " + std::to_string(GetLastError());
        return finished;
    }
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);

    // Not std::call_once, which clang's mingw-w64 builds cannot link statically.
    std::atomic<bool> first_output = false;
    std::thread feeder([&] {
        feed(launch, finished.input_written,
             [&](std::string_view bytes) { return write_some(in.write_end.get(), bytes); });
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
    if (launch.stdout_sink == Sink::file) finished.out = read_back(out_file.get());
    if (launch.stderr_sink == Sink::file) finished.err = read_back(err_file.get());
    return finished;
}

bool address_space_limit_is_enforced() { return false; }

bool can_start_without_a_stream() { return true; }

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
