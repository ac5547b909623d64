// A Windows host starting the program through CreateProcessW, with or without standard
// handles, and the program on a real console, which takes text through its UTF-16 interface.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

const std::string custom_message = "Plugin synced \xE2\x80\x94 run /reload-plugins\n";

// --- The program, started by a Windows host ----------------------------------------

std::wstring directory_of_this_program() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

struct Finished {
    std::string out;
    DWORD exit_code = 0;
};

// Starts the program with `startup` and waits for it to end, calling `while_running` first
// (to read its output) once it has started. The exit code; 999 when it did not start.
DWORD run_program_with(STARTUPINFOW startup, BOOL inherit_handles,
                       const std::function<void()>& while_running = {}) {
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + directory_of_this_program() + L"post_step_fixture.exe\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 999;
    }
    if (while_running) while_running();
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

// Runs the program with this process's environment, which each test arranges first.
Finished run_program() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE out_read, out_write;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0)) return {};
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = out_write;
    startup.hStdError = null_device;
    Finished finished;
    finished.exit_code = run_program_with(startup, TRUE, [&] {
        // Only the program may hold the writing end, or the read below never ends.
        CloseHandle(out_write);
        out_write = nullptr;
        char buffer[4096];
        DWORD count;
        while (ReadFile(out_read, buffer, sizeof buffer, &count, nullptr) && count != 0) {
            finished.out.append(buffer, count);
        }
    });
    if (out_write != nullptr) CloseHandle(out_write);
    CloseHandle(out_read);
    CloseHandle(null_device);
    return finished;
}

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
    EXPECT_EQ(finished.out, "!!update-message!!\n");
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
                  L"Plugin synced \u2014 run /reload-plugins")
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

}  // namespace
