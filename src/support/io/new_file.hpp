// A file that the caller creates itself: never an existing file, never through a link, readable by its
// owner only. When the wanted name is taken, the next free name "{base}-{k}{extension}" is used instead.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/io/in_flight_file.hpp"

namespace tamrik {

// Creates "{base}{extension}" (or the first free "{base}-{k}{extension}", k from 2) with mode 0600 and
// writes the content; a failed write removes the file again. Gives the path used.
Result<std::string> write_new_file(const std::string& base, std::string_view extension, std::string_view content);

// A file made as write_new_file makes it that lives only as long as the call that uses it (the page a
// converter reads): removed when this goes, and by the exit when the process ends first (it is known to
// the exit from before it exists, see InFlightFile). Once the exit has begun, none is made.
class TemporaryFile {
public:
    static Result<TemporaryFile> write(const std::string& base, std::string_view extension, std::string_view content);

    TemporaryFile(TemporaryFile&&) noexcept = default;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (in_flight_) in_flight_->remove();
    }
    const std::string& path() const { return path_; }

private:
    TemporaryFile(std::string path, std::unique_ptr<InFlightFile> in_flight)
        : path_(std::move(path)), in_flight_(std::move(in_flight)) {}
    std::string path_;
    std::unique_ptr<InFlightFile> in_flight_;
};

}  // namespace tamrik
