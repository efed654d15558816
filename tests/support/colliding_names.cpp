// Prints names, one a line, for the fixtures of the hash-flooding tests: "colliding" names whose std::hash
// (libstdc++'s fixed seed) puts them all in the first 1/64 of any table of up to 2^20 slots indexed by its low
// bits, as a file that knew the hash could choose; "quoted" names that do so once written as JSON strings
// (in double quotes, as the column names of an import are told apart); "ordinary" names drawn from the same
// counter without that choice, of the same lengths, as the control.
//   colliding-names colliding|quoted|ordinary COUNT
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kTableBits = 20;
constexpr std::size_t kClusterBits = kTableBits - 6;

// Every name is "k" and seven letters a to z, counting up from kaaaaaaa, so that all have one length; it is
// held between double quotes, which the quoted kind hashes with it.
class Names {
public:
    std::string_view bare() const { return std::string_view(text_).substr(1, kLength); }
    std::string_view quoted() const { return text_; }
    void next() {
        for (std::size_t i = kLength; i > 1; --i) {
            if (text_[i] != 'z') {
                ++text_[i];
                return;
            }
            text_[i] = 'a';
        }
    }

private:
    static constexpr std::size_t kLength = 8;
    std::string text_ = "\"kaaaaaaa\"";
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view kind = argc == 3 ? argv[1] : "";
    if (kind != "colliding" && kind != "quoted" && kind != "ordinary") {
        std::fprintf(stderr, "usage: colliding-names colliding|quoted|ordinary COUNT\n");
        return 2;
    }
    const bool colliding = kind != "ordinary";
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    const std::size_t mask = (std::size_t{1} << kTableBits) - 1;
    Names names;
    for (unsigned long written = 0; written < count; names.next()) {
        const std::string_view hashed = kind == "quoted" ? names.quoted() : names.bare();
        if (colliding && (std::hash<std::string_view>{}(hashed) & mask) >= (std::size_t{1} << kClusterBits)) continue;
        std::fwrite(names.bare().data(), 1, names.bare().size(), stdout);
        std::fputc('\n', stdout);
        ++written;
    }
    return 0;
}
