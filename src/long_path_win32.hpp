// SPDX-License-Identifier: MIT
// Paths for the Windows file layer.
#pragma once

#include <string>

namespace sorvane {

// `path` as CreateFileW opens it at any length, past MAX_PATH too: absolute,
// with the \\?\ prefix (\\?\UNC\server\share\... for \\server\share\...).
// Paths that already start with \\?\ or \\.\, device names such as NUL and
// CON, and paths that cannot be made absolute are left as they are.
std::wstring extended_length_path(const std::wstring& path);

}  // namespace sorvane
