// SPDX-License-Identifier: MIT
// The process on Windows: the console's code page and the wide command line.
#include <conio.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "console.hpp"
#include "messages.hpp"
#include "process.hpp"

namespace sorvane {

namespace {

// The console's output code page as the program found it; 0 until it is changed.
UINT console_code_page = 0;

void restore_console_code_page() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

BOOL WINAPI restore_console_code_page_on_signal(DWORD /* event */) {
  restore_console_code_page();
  return FALSE;  // and let the default handler end the process
}

bool is_console(DWORD standard) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard), &mode) != 0;
}

// Run on the way out, after the program's last text.
void wait_for_a_key_in_its_own_console() {
  DWORD processes[2] = {};
  const ConsoleFacts console{
      .processes_attached = static_cast<int>(GetConsoleProcessList(processes, 2)),
      .input_is_console = is_console(STD_INPUT_HANDLE),
      .output_is_console = is_console(STD_OUTPUT_HANDLE)};
  if (!waits_for_a_key(console)) return;
  std::fputs(messages::press_a_key, stdout);
  _getch();
}

int utf8_size(const wchar_t* wide) {
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
}

// The console shows UTF-8 while the program runs.  The code page belongs to
// the console, which outlives the process: it is put back on the way out, by
// a return, an exit, or Ctrl+C and its kin.
void use_utf8_console() {
  if (_isatty(_fileno(stdout)) == 0) return;
  const UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8) return;
  console_code_page = found;
  std::atexit(restore_console_code_page);
  SetConsoleCtrlHandler(restore_console_code_page_on_signal, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace

bool prepare_process() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  use_utf8_console();
  // Registered last, so that it runs first on the way out.
  std::atexit(wait_for_a_key_in_its_own_console);
  return true;
}

std::span<char* const> command_line(int argc, char** argv) {
  // The narrow argv holds the paths in the ANSI code page, which cannot spell
  // every name; the wide command line can.  Its UTF-8 copy is one block,
  // pointers first, that lives as long as the process; should it not be had,
  // the narrow argv is still the best there is.
  const std::span<char* const> narrow(argv, static_cast<std::size_t>(argc));
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return narrow;
  const std::span<wchar_t*> words(wide, static_cast<std::size_t>(count));
  std::size_t bytes = (words.size() + 1) * sizeof(char*);
  for (const wchar_t* word : words)
    bytes += static_cast<std::size_t>(utf8_size(word));
  auto* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (block == nullptr) {
    LocalFree(static_cast<HLOCAL>(wide));
    return narrow;
  }
  const std::span<char*> args(reinterpret_cast<char**>(block), words.size() + 1);
  char* text = block + args.size_bytes();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int size = utf8_size(words[i]);
    WideCharToMultiByte(CP_UTF8, 0, words[i], -1, text, size, nullptr, nullptr);
    args[i] = text;
    text += size;
  }
  args.back() = nullptr;
  LocalFree(static_cast<HLOCAL>(wide));
  return args.first(words.size());
}

}  // namespace sorvane
