// The verifying key that this shell trusts. Its text comes from the build option TAMRIK_BUNDLE_PUBLIC_KEY
// through a source file of its own (generated from bundle_key.cpp.in), so that a build with another key
// compiles that one file again and nothing else.
#pragma once

#include <string_view>

namespace tamrik::bundle_key {

// 44 Base64 characters and a line feed. In the shell's file it lies alone in the section
// bundle_format::kKeySection, where tamrik-bundle reads which key a shell trusts.
std::string_view text();

}  // namespace tamrik::bundle_key
