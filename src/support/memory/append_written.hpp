// Growing a text by bytes that a writer fills at once, without filling them with zeros first: for an
// encoder that writes every byte of a large answer, that fill is a second pass over the memory, as dear
// as the encoding itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tamrik::memory {

// Appends `size` bytes to `text`, written by `write` at the pointer it is given; `write` must write all
// of them and must not throw. The text grows as std::string::resize would grow it.
void append_written(std::string& text, std::size_t size, const std::function<void(char*)>& write);

}  // namespace tamrik::memory
