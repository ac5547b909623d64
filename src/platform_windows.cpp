// The platform layer on Windows, through the Win32 API. Text crosses it as UTF-16 and is
// UTF-8 on this side.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <forward_list>
#include <iterator>
#include <span>

#include "platform.hpp"
#include "utf16.hpp"

namespace platform {
namespace {

constexpr DWORD max_transfer = DWORD{1} << 30;
constexpr wchar_t end_of_console_input = 0x1A;  // Ctrl+Z

bool is_missing(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

bool is_console(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

std::wstring widen(std::string_view text) { return utf16::from_utf8<wchar_t>(text); }

// The system's text for `error`, kept until the next call.
std::string_view description_of(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    static std::string text;
    text.clear();
    if (length != 0) utf16::convert_to_utf8(text, std::wstring_view(message, length));
    if (message != nullptr) LocalFree(message);
    // System messages end in CR LF; the program's own texts carry no carriage return.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) text = "system error " + std::to_string(error);
    return text;
}

enum class BadHandle { is_missing_stream, is_error };

// A handle the process was given but that is not a handle is as good as none.
std::optional<WriteError> failed_write(BadHandle bad) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE && bad == BadHandle::is_missing_stream) return std::nullopt;
    return WriteError{description_of(error)};
}

std::optional<WriteError> write_fully(HANDLE handle, std::string_view bytes, BadHandle bad) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), max_transfer));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return failed_write(bad);
        if (written == 0) return WriteError{wrote_nothing};
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

// A console whose output code page is not UTF-8 would misread the bytes; its UTF-16
// interface takes the text whatever the code page.
std::optional<WriteError> write_to_console(HANDLE handle, std::string_view text) {
    const std::wstring wide = widen(text);
    std::wstring_view left = wide;
    while (!left.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 15));
        if (!WriteConsoleW(handle, left.data(), chunk, &written, nullptr)) {
            return failed_write(BadHandle::is_missing_stream);
        }
        if (written == 0) return WriteError{wrote_nothing};
        left.remove_prefix(written);
    }
    return std::nullopt;
}

// Console input arrives as UTF-16, a line at a time, and is handed out as UTF-8 in pieces
// of whatever size the caller has room for. Ctrl+Z ends it, as it always has on this
// console; what follows it in the same line is dropped.
class ConsoleInput {
public:
    ReadResult read(HANDLE handle, std::span<char> room) {
        while (converted_.size() == handed_out_) {
            if (ended_ || !read_line(handle)) return {ReadStatus::end_of_input, 0};
        }
        const std::size_t count = std::min(room.size(), converted_.size() - handed_out_);
        std::memcpy(room.data(), converted_.data() + handed_out_, count);
        handed_out_ += count;
        return {ReadStatus::data, count};
    }

private:
    bool read_line(HANDLE handle) {
        wchar_t units[4096];
        DWORD count = 0;
        if (!ReadConsoleW(handle, units, static_cast<DWORD>(std::size(units)), &count, nullptr) || count == 0) {
            return false;
        }
        std::wstring_view got(units, count);
        if (got.front() == end_of_console_input) return false;
        got = got.substr(0, std::min(got.size(), got.find(end_of_console_input)));
        ended_ = got.size() != count;
        pending_.append(got);
        std::size_t whole = pending_.size();
        if (!ended_ && utf16::is_high_surrogate(static_cast<char16_t>(pending_.back()))) --whole;
        converted_.clear();
        handed_out_ = 0;
        if (!utf16::convert_to_utf8(converted_, std::wstring_view(pending_).substr(0, whole))) return false;
        pending_.erase(0, whole);
        return true;
    }

    std::wstring pending_;  // a high surrogate whose partner comes with the next read
    std::string converted_;
    std::size_t handed_out_ = 0;
    bool ended_ = false;
};

}  // namespace

std::optional<std::string_view> environment_variable(const char* name) noexcept {
    // The converted values are kept for as long as the process runs, as the environment is.
    static std::forward_list<std::string> kept;
    const std::wstring wide_name = widen(name);
    std::wstring value(128, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is also the length of a value that is present and empty.
            if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string_view();
        }
        if (length < value.size()) {
            value.resize(length);
            std::optional<std::string> converted = utf16::to_utf8(std::wstring_view(value));
            if (!converted) return std::nullopt;
            kept.push_front(std::move(*converted));
            return std::string_view(kept.front());
        }
        value.resize(length);  // too small: `length` is the size needed
    }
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

char* allocate_memory(std::size_t size) noexcept {
    // Address space is cheap to reserve on 64-bit Windows: reserving far ahead lets the
    // block grow where it is, committed piece by piece, without ever being copied.
    constexpr std::size_t reserve_ahead = sizeof(void*) >= 8 ? std::size_t{64} << 30 : 0;
    for (std::size_t reserved = reserve_ahead; reserved > size; reserved /= 2) {
        void* const region = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
        if (region == nullptr) continue;
        if (VirtualAlloc(region, size, MEM_COMMIT, PAGE_READWRITE) != nullptr) return static_cast<char*>(region);
        VirtualFree(region, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

char* resize_memory(char* at, std::size_t size, std::size_t new_size) noexcept {
    // Grown in place while the reservation behind the block lasts.
    MEMORY_BASIC_INFORMATION behind{};
    if (VirtualQuery(at + size, &behind, sizeof behind) == sizeof behind && behind.AllocationBase == at &&
        behind.State == MEM_RESERVE && behind.RegionSize >= new_size - size &&
        VirtualAlloc(at + size, new_size - size, MEM_COMMIT, PAGE_READWRITE) != nullptr) {
        return at;
    }
    char* const moved = allocate_memory(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, at, size);
    release_memory(at, size);
    return moved;
}

void release_memory(char* at, std::size_t) noexcept { VirtualFree(at, 0, MEM_RELEASE); }

ReadResult read_standard_input(std::span<char> room) noexcept {
    static ConsoleInput console;
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (is_missing(handle)) return {ReadStatus::end_of_input, 0};
    if (is_console(handle)) return console.read(handle, room);
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(room.size(), max_transfer));
    if (ReadFile(handle, room.data(), chunk, &count, nullptr)) {
        if (count == 0) return {ReadStatus::end_of_input, 0};
        return {ReadStatus::data, count};
    }
    // A pipe whose writer has closed fails with ERROR_BROKEN_PIPE: the end of input.
    return {GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::end_of_input : ReadStatus::error, 0};
}

bool discard_standard_input() noexcept { return false; }

std::optional<OutputFile> OutputFile::create_or_truncate(std::string_view path) noexcept {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    const HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

OutputFile::~OutputFile() {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

std::optional<WriteError> OutputFile::write_all(std::string_view bytes) noexcept {
    return write_fully(reinterpret_cast<HANDLE>(handle_), bytes, BadHandle::is_error);
}

void exit_process(int status) noexcept { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
