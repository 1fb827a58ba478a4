// SPDX-License-Identifier: MIT
// Runs the program on Windows: CreateProcessW with a command line quoted the
// way the program's runtime splits it, output captured in files.
#include <windows.h>

#include <cstdint>

#include "program.hpp"

namespace sorvane::test {

namespace {

// UTF-8 as UTF-16, where a surrogate spelled in three bytes ("\xED\xA0\x80")
// stands for itself: a unit that pairs with none, which a command line can
// hold and UTF-8 cannot.
std::wstring widened(const std::string& utf8) {
  std::wstring wide;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += length;
    if (code >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xd800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xdc00 + ((code - 0x10000) & 0x3ff)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Outcome run_program(const fs::path& dir, const std::vector<std::string>& args,
                    const Conditions& conditions) {
  const fs::path program = utf8_path(SORVANE_PROGRAM);
  std::wstring command = quoted(program.wstring());
  for (const auto& arg : args)
    command += L" " + quoted(widened(arg));

  const fs::path out_path = dir / ".stdout";
  const fs::path err_path = dir / ".stderr";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = conditions.output_to_console
                           ? inheritable("CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)
                           : inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);

  Outcome outcome;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     dir.c_str(), &startup, &process) != 0) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    outcome.status = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    CloseHandle(handle);
  outcome.out = conditions.output_to_console ? "" : read_text(out_path);
  outcome.err = read_text(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return outcome;
}

}  // namespace sorvane::test
