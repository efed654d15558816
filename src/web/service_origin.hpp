// Where the outside web services live: scheme, host and port, without a trailing "/". Fixed when the shell
// is built (CMake options TAMRIK_PEXELS_ORIGIN and TAMRIK_GEMINI_ORIGIN); neither the page nor the
// environment can change them.
#pragma once

#include <string>

namespace tamrik::service_origin {

std::string pexels();
std::string gemini();

// For tests that serve a stand-in on loopback; the shipped shell never calls these.
namespace testing {
void set_pexels(std::string origin);
void set_gemini(std::string origin);
}  // namespace testing

}  // namespace tamrik::service_origin
