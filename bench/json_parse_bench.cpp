// json-parse-bench FILE [TIMES]: reads the file once, then parses it TIMES times (default 1) with the
// reader that decodes command arguments, set up as the command table sets it up and with the heap set up
// as the shell sets it up; prints the number of members or elements of the top-level value.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/json/json.hpp"
#include "support/memory/heap_release.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: json-parse-bench FILE [TIMES]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::string text(file ? static_cast<std::size_t>(file.tellg()) : 0, '\0');
    if (!file || !file.seekg(0).read(text.data(), static_cast<std::streamsize>(text.size()))) {
        std::fprintf(stderr, "json-parse-bench: cannot read %s\n", argv[1]);
        return 2;
    }
    tamrik::memory::configure_heap();
    const int times = argc == 3 ? std::stoi(argv[2]) : 1;
    std::size_t size = 0;
    for (int i = 0; i < times; ++i) {
        tamrik::json::SourceNotes notes;
        tamrik::json::ParseOptions options;
        options.notes = &notes;
        tamrik::json::ParseError error;
        auto value = tamrik::json::parse(text, &error, options);
        if (!value) {
            std::fprintf(stderr, "json-parse-bench: %s\n", error.message.c_str());
            return 1;
        }
        size = value->size();
    }
    std::printf("%zu\n", size);
    return 0;
}
