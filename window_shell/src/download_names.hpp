// Where the app's own downloads land: the desktop's download folder, under the plain name the page
// suggests, on a name that nothing holds yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace window_shell {

// The suggested name reduced to one plain file name: what follows its last "/" or "\", without control
// characters and leading dots or blanks, at most 200 bytes (cut on a character). "download" when
// nothing is left.
std::string plain_file_name(std::string_view suggested);

// XDG_DOWNLOAD_DIR as the desktop sets it, else ~/Downloads.
std::string download_folder();

// A folder made for one download alone, inside the folder it is to land in (so that the final move
// stays on one file system). The engine writes there, its intermediate and backup files included, so
// that nothing of the user's is ever followed, replaced or deleted while it writes. Released, it
// removes what it holds and itself, and nothing outside it.
class PrivateFolder {
public:
    static std::optional<PrivateFolder> make(const std::string& folder);
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::string& path() const { return path_; }
    // Leaves the folder and what it holds in place (a download that found nowhere to go); its path.
    std::string keep();

private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    void remove();
    std::string path_;  // empty once moved from
};

// Moves the file `from` onto `name` in `folder`, or onto "stem (1).ext", "stem (2).ext" ... when that is
// taken (by a file, a folder or a link, even one made a moment ago): never over anything that exists.
// Answers the path it took.
std::optional<std::string> move_to_free_name(const std::string& from, const std::string& folder,
                                             const std::string& name);

}  // namespace window_shell
