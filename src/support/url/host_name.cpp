#include "support/url/host_name.hpp"

#include <unistd.h>

#include <climits>
#include <vector>

#include "support/text/utf8.hpp"

namespace tamrik {

std::optional<std::string> host_name() {
    const long limit = ::sysconf(_SC_HOST_NAME_MAX);
    // One byte more than the longest name, so that a name of the full length keeps its NUL.
    std::vector<char> buffer(static_cast<std::size_t>(limit > 0 ? limit : HOST_NAME_MAX) + 1, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
    std::string name(buffer.data());
    if (!utf8::is_valid(name)) return std::nullopt;
    return name;
}

}  // namespace tamrik
