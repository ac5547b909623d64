// The platform layer on Windows, through the Win32 API. Text crosses it as UTF-16 and is
// UTF-8 on this side.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <span>
#include <utility>

#include "platform.hpp"
#include "platform_windows_input.hpp"
#include "platform_windows_path.hpp"
#include "unicode/utf16.hpp"

// Nothing here allocates through the C++ library, whose failure would end the process:
// texts the system bounds get fixed buffers, and what is larger comes from the process
// heap, with a failure that only loses that text.
namespace platform {
namespace {

constexpr DWORD max_transfer = DWORD{1} << 30;
constexpr wchar_t end_of_console_input = 0x1A;  // Ctrl+Z

// The longest environment value or path the system holds, in UTF-16 units.
constexpr std::size_t longest_system_text = 32767;

// A server that makes a new instance of its named pipe for each client leaves a gap of
// microseconds between two, milliseconds on a loaded machine, and more than a second where
// the server itself is starved (seen under Wine in qemu-user, many clients at once). A pipe
// that has been away five seconds has a server that has gone for good (or has stopped
// serving): the run goes on without a record rather than hang its host.
constexpr ULONGLONG longest_absence_of_a_pipe_ms = 5000;
// A run that comes in such a gap finds no pipe on its first try, as it would where there is
// none: that is waited out for a second, which is all that a pipe that is not there costs.
constexpr ULONGLONG longest_absence_of_an_unseen_pipe_ms = 1000;
// Between two tries at a pipe that has no instance: short beside the gap a loaded server
// leaves, long enough not to spin.
constexpr DWORD pause_for_a_pipe_ms = 10;

bool is_missing(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

bool is_console(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

// The process's environment block, a copy from the process heap given back when the object
// goes: `NAME=value` entries, each ending in a NUL, and an empty one after the last.
class EnvironmentBlock {
public:
    EnvironmentBlock() noexcept : entries_(GetEnvironmentStringsW()) {}
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    ~EnvironmentBlock() {
        if (entries_ != nullptr) FreeEnvironmentStringsW(entries_);
    }
    const wchar_t* entries() const noexcept { return entries_; }

private:
    wchar_t* entries_;
};

// The system's text for `error`, kept until the next call.
std::string_view description_of(DWORD error) {
    static wchar_t wide[1024];
    static char text[std::size(wide) * utf16::max_utf8_per_unit];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, wide, static_cast<DWORD>(std::size(wide)), nullptr);
    std::size_t size = utf16::to_utf8(std::wstring_view(wide, length), text);
    // System messages end in CR LF; the program's own texts carry no carriage return.
    std::replace(text, text + size, '\r', ' ');
    std::replace(text, text + size, '\n', ' ');
    while (size != 0 && text[size - 1] == ' ') --size;
    if (size == 0) {
        constexpr std::string_view prefix = "system error ";
        prefix.copy(text, prefix.size());
        size = static_cast<std::size_t>(std::to_chars(text + prefix.size(), std::end(text), error).ptr - text);
    }
    return {text, size};
}

enum class BadHandle { is_missing_stream, is_error };

// A handle the process was given but that is not a handle, with no file of any kind behind
// it, is as good as none. Any other failure, a handle that cannot be written included, is an
// error (Wine, for one, says "invalid handle" for a file opened for reading only).
std::optional<WriteError> failed_write(HANDLE handle, BadHandle bad) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE && bad == BadHandle::is_missing_stream &&
        GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        return std::nullopt;
    }
    return WriteError{description_of(error)};
}

std::optional<WriteError> write_fully(HANDLE handle, std::string_view bytes, BadHandle bad) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), max_transfer));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return failed_write(handle, bad);
        if (written == 0) return WriteError{wrote_nothing};
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

// A console whose output code page is not UTF-8 would misread the bytes; its UTF-16
// interface takes the text whatever the code page.
std::optional<WriteError> write_to_console(HANDLE handle, std::string_view text) {
    wchar_t units[4096];
    while (!text.empty()) {
        const utf16::Converted converted = utf16::from_utf8(text, std::span<wchar_t>(units));
        text.remove_prefix(converted.bytes_used);
        std::wstring_view left(units, converted.units_written);
        while (!left.empty()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, left.data(), static_cast<DWORD>(left.size()), &written, nullptr)) {
                return failed_write(handle, BadHandle::is_missing_stream);
            }
            if (written == 0) return WriteError{wrote_nothing};
            left.remove_prefix(written);
        }
    }
    return std::nullopt;
}

// Console input arrives as UTF-16, a line at a time, and is handed out as UTF-8 in pieces
// of whatever size the caller has room for. Ctrl+Z ends it, as it always has on this
// console; what follows it in the same line is dropped. Input that is not valid UTF-16 is
// handed on in bytes that are not valid UTF-8, so it is rejected like any other input that
// is not valid text, and the console is still read to its end.
class ConsoleInput {
public:
    ReadResult read(HANDLE handle, std::span<char> room) {
        while (converted_ == handed_out_) {
            if (ended_) return {ReadStatus::end_of_input, 0};
            read_line(handle);
        }
        const std::size_t count = std::min(room.size(), converted_ - handed_out_);
        std::memcpy(room.data(), bytes_ + handed_out_, count);
        handed_out_ += count;
        return {ReadStatus::data, count};
    }

private:
    static constexpr std::size_t line_units = 4096;

    void read_line(HANDLE handle) {
        DWORD count = 0;
        if (!ReadConsoleW(handle, units_ + carried_, static_cast<DWORD>(line_units), &count, nullptr)) count = 0;
        std::wstring_view line(units_ + carried_, count);
        line = line.substr(0, line.find(end_of_console_input));
        ended_ = count == 0 || line.size() != count;
        std::wstring_view text(units_, carried_ + line.size());
        // A high surrogate at the end may have its partner at the start of the next read.
        const bool carry = !ended_ && !text.empty() && utf16::is_high_surrogate(static_cast<char16_t>(text.back()));
        if (carry) text.remove_suffix(1);
        converted_ = utf16::to_utf8(text, bytes_);
        handed_out_ = 0;
        if (carry) units_[0] = units_[text.size()];
        carried_ = carry ? 1 : 0;
    }

    wchar_t units_[line_units + 1] = {};
    std::size_t carried_ = 0;
    char bytes_[(line_units + 1) * utf16::max_utf8_per_unit] = {};
    std::size_t converted_ = 0;
    std::size_t handed_out_ = 0;
    bool ended_ = false;
};

ConsoleInput console_input;

// Room for the values the program reads, kept as long as the process runs, as the
// environment is: two of the longest the system holds, so that no read the program makes
// needs memory that may not be there. Past that, the process heap.
char* room_to_keep(std::size_t size) {
    alignas(64) static char kept[2 * (longest_system_text * utf16::max_utf8_per_unit + 1)];
    static std::size_t used = 0;
    if (std::size(kept) - used >= size) {
        used += size;
        return kept + used - size;
    }
    return static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
}

// `value` as UTF-8, followed by a NUL, in memory kept until the process ends; nullopt when
// it is not valid UTF-16 or there is no memory for it.
std::optional<std::string_view> kept_as_utf8(std::wstring_view value) {
    const utf16::Utf8Size size = utf16::utf8_size(value);
    if (!size.is_valid) return std::nullopt;
    char* kept = room_to_keep(size.bytes + 1);
    if (kept == nullptr) return std::nullopt;
    const std::size_t length = utf16::to_utf8(value, kept);
    kept[length] = '\0';
    return std::string_view(kept, length);
}

// `text` as UTF-16, zero-terminated, in `room`; nullopt when it does not fit.
std::optional<const wchar_t*> widened(std::string_view text, std::span<wchar_t> room) {
    if (room.empty()) return std::nullopt;
    const utf16::Converted converted = utf16::from_utf8(text, room.first(room.size() - 1));
    if (converted.bytes_used != text.size()) return std::nullopt;
    room[converted.units_written] = L'\0';
    return room.data();
}

}  // namespace

std::optional<std::string_view> environment_variable(const char* name) noexcept {
    wchar_t wide_name[256];
    const std::optional<const wchar_t*> wide = widened(name, wide_name);
    if (!wide) return std::nullopt;
    const std::wstring_view wanted(*wide);
    // Read from the block itself: a parent may hand over a value longer than the system lets
    // a variable be set to, and GetEnvironmentVariableW reports such a length wrapped around.
    const EnvironmentBlock environment;
    if (environment.entries() == nullptr) return std::nullopt;
    for (const wchar_t* entry = environment.entries(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // A name ends at its first '=' but the one it may begin with (as "=C:" does).
        const std::size_t equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) continue;
        const std::wstring_view entry_name = text.substr(0, equals);
        // Names are compared as the system compares them, without regard to case.
        if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()), wanted.data(),
                                 static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL) {
            return kept_as_utf8(text.substr(equals + 1));
        }
    }
    return std::nullopt;
}

void prepare_standard_streams() noexcept {
    // Nothing to do: a broken pipe is an error return on Windows, and the standard handles
    // are fixed at start-up, so a file the program opens cannot take one's place.
}

std::optional<WriteError> write_standard(StandardStream stream, std::string_view text) noexcept {
    const HANDLE handle = GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (is_missing(handle) || text.empty()) return std::nullopt;
    if (is_console(handle) && GetConsoleOutputCP() != CP_UTF8) return write_to_console(handle, text);
    return write_fully(handle, text, BadHandle::is_missing_stream);
}

namespace {

// A block reserves address space for it to grow to this many times its size, and past that
// reserves the next stretch right behind it, in proportion again, so that it grows where it
// is, committed piece by piece, and is never copied. Reserving is cheap but not free (under
// Wine 64 GiB at once costs a run more than all the rest of its start-up), so a run reserves
// in proportion to its input. 32-bit address space is too scarce to hold any ahead.
constexpr std::size_t reserve_ahead = sizeof(void*) >= 8 ? 16 : 1;
// Windows places reservations on boundaries of this size.
constexpr std::size_t reservation_granularity = std::size_t{64} << 10;

// `size` rounded up to whole boundaries, so that a reservation behind it can follow at once.
std::size_t whole_granules(std::size_t size) {
    if (size > SIZE_MAX - reservation_granularity) return size;
    return (size + reservation_granularity - 1) & ~(reservation_granularity - 1);
}

// The address space a block of `size` bytes holds in all.
std::size_t room_to_grow(std::size_t size) {
    return whole_granules(size <= SIZE_MAX / reserve_ahead ? size * reserve_ahead : size);
}

bool query(const char* at, MEMORY_BASIC_INFORMATION& region) {
    return VirtualQuery(at, &region, sizeof region) == sizeof region;
}

// Reserves `wanted` bytes of address space at `at`, or less where that is refused, but no
// less than `needed`.
bool reserve_at(char* at, std::size_t wanted, std::size_t needed) {
    for (std::size_t size = wanted;; size = std::max(whole_granules(size / 2), needed)) {
        if (VirtualAlloc(at, size, MEM_RESERVE, PAGE_NOACCESS) != nullptr) return true;
        if (size <= needed) return false;
    }
}

}  // namespace

char* allocate_memory(std::size_t size) noexcept {
    for (std::size_t reserved = room_to_grow(size); reserved > size; reserved = whole_granules(reserved / 2)) {
        void* const region = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
        if (region == nullptr) continue;
        if (VirtualAlloc(region, size, MEM_COMMIT, PAGE_READWRITE) != nullptr) return static_cast<char*>(region);
        VirtualFree(region, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// Commits what the block's reservations hold behind it and, where they end, reserves the
// next stretch where nothing else is. Every reservation the block keeps has its first bytes
// committed, so that memory behind the block is the block's exactly when it belongs to the
// same reservation as the block's last byte.
char* grow_without_copying(char* at, std::size_t size, std::size_t new_size) noexcept {
    char* const end = at + new_size;
    for (char* from = at + size; from < end;) {
        MEMORY_BASIC_INFORMATION last{};
        MEMORY_BASIC_INFORMATION behind{};
        if (!query(from - 1, last) || !query(from, behind)) return nullptr;
        const std::size_t wanted = static_cast<std::size_t>(end - from);
        if (behind.State != MEM_FREE && behind.AllocationBase == last.AllocationBase) {
            const std::size_t step = std::min<std::size_t>(behind.RegionSize, wanted);
            if (VirtualAlloc(from, step, MEM_COMMIT, PAGE_READWRITE) == nullptr) return nullptr;
            from += step;
            continue;
        }
        if (behind.State != MEM_FREE || reinterpret_cast<std::uintptr_t>(from) % reservation_granularity != 0) {
            return nullptr;
        }
        const std::size_t held = static_cast<std::size_t>(from - at);
        const std::size_t needed = whole_granules(wanted);
        if (!reserve_at(from, std::max(needed, room_to_grow(new_size) - held), needed)) return nullptr;
        if (VirtualAlloc(from, wanted, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            VirtualFree(from, 0, MEM_RELEASE);
            return nullptr;
        }
        from = end;
    }
    return at;
}

// A block may be made of several reservations, one behind the other, each released whole.
void release_memory(char* at, std::size_t size) noexcept {
    char* const end = at + size;
    for (char* next = at; next < end;) {
        MEMORY_BASIC_INFORMATION region{};
        if (!query(next, region)) return;
        void* const reservation = region.AllocationBase;
        do {
            next = static_cast<char*>(region.BaseAddress) + region.RegionSize;
        } while (next < end && query(next, region) && region.AllocationBase == reservation);
        VirtualFree(reservation, 0, MEM_RELEASE);
    }
}

namespace {

// Standard input that is no console, as read_input reads it.
class SystemInput {
public:
    explicit SystemInput(HANDLE handle) noexcept : handle_(handle) {}
    SystemRead read(std::span<char> room) const noexcept {
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(room.size(), max_transfer));
        const bool succeeded = ReadFile(handle_, room.data(), chunk, &count, nullptr) != 0;
        return {succeeded, count, succeeded ? DWORD{0} : GetLastError()};
    }
    // A pipe that the system describes as one: Wine gives no such description of a Linux pipe.
    bool is_pipe() const noexcept {
        return GetFileType(handle_) == FILE_TYPE_PIPE && GetNamedPipeInfo(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    SystemRead connect() const noexcept {
        const bool connected = ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        return {connected, 0, connected ? DWORD{0} : GetLastError()};
    }
    SystemRead has_writer() const noexcept {
        const bool succeeded = PeekNamedPipe(handle_, nullptr, 0, nullptr, nullptr, nullptr) != 0;
        return {succeeded, 0, succeeded ? DWORD{0} : GetLastError()};
    }
    void pause(DWORD milliseconds) const noexcept { Sleep(milliseconds); }

private:
    HANDLE handle_;
};

}  // namespace

// A message longer than the room stays in the pipe for the next read: any room will do.
std::size_t room_for_next_read() noexcept { return 1; }

// Never asked, as any room will do.
std::size_t bytes_waiting_on_standard_input() noexcept { return SIZE_MAX; }

ReadResult read_standard_input(std::span<char> room) noexcept {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (is_missing(handle)) return {ReadStatus::end_of_input, 0};
    if (is_console(handle)) return console_input.read(handle, room);
    SystemInput input(handle);
    return read_input(input, room);
}

bool discard_standard_input() noexcept { return false; }

std::optional<OutputFile> OutputFile::create_or_truncate(std::string_view path) noexcept {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    // A path from the environment is never longer than the system holds, nor any form of it
    // that the system can open.
    static wchar_t wide[longest_system_text + 1];
    static wchar_t openable[longest_system_text + 1];
    const std::optional<const wchar_t*> given = widened(path, wide);
    if (!given) return std::nullopt;
    const std::optional<std::wstring_view> form = openable_path(*given, openable);
    if (!form) return std::nullopt;
    // Opened, then truncated: creating over an existing file fails when the file is hidden
    // or a system file, although it can be written, and would not keep its attributes.
    // A named pipe whose every instance serves another client is waited for, as a FIFO is
    // waited for until its reader comes. A server that makes a new instance for each client
    // has none at all for a moment between two: WaitNamedPipeW fails and the pipe is not
    // found. That absence is waited out too, but only so long. (Opened with OPEN_ALWAYS, a
    // file that is not there is made: only a name the system cannot make, such as a named
    // pipe's, is not found.)
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool pipe_seen = false;
    ULONGLONG absent_since = 0;
    for (;;) {
        handle = CreateFileW(form->data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY) {
            pipe_seen = true;
            absent_since = 0;
            if (WaitNamedPipeW(form->data(), NMPWAIT_WAIT_FOREVER)) continue;
        } else if (error != ERROR_FILE_NOT_FOUND) {
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (absent_since == 0) absent_since = now;
        const ULONGLONG longest = pipe_seen ? longest_absence_of_a_pipe_ms : longest_absence_of_an_unseen_pipe_ms;
        if (now - absent_since > longest) break;
        Sleep(pause_for_a_pipe_ms);
    }
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    OutputFile file(reinterpret_cast<std::intptr_t>(handle));
    // Only a file on a disk has a length to cut: a named pipe, the console or a serial port
    // is written as it is.
    if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) return std::nullopt;
    return std::optional<OutputFile>(std::move(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

OutputFile::~OutputFile() {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

std::optional<WriteError> OutputFile::write_all(std::string_view bytes) noexcept {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // A record on the console is shown as the messages are. The handle is open for writing
    // only, which GetConsoleMode refuses: writing nothing to it tells a console instead.
    DWORD written = 0;
    if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleOutputCP() != CP_UTF8 &&
        WriteConsoleW(handle, L"", 0, &written, nullptr)) {
        return write_to_console(handle, bytes);
    }
    return write_fully(handle, bytes, BadHandle::is_error);
}

void exit_process(int status) noexcept { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
