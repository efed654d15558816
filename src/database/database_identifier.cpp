/*
 * Tests names byte by byte against ASCII ranges, so "user_1" passes while "1user" and a name with
 * an accented letter fail.
 */
#include "database/database_identifier.hpp"

namespace tamrik::database_service {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_identifier(std::string_view name) {
    // front() needs a character, so the empty test comes first.
    if (name.empty() || !(is_ascii_letter(name.front()) || name.front() == '_')) return false;
    for (char c : name)
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
    return true;
}

}  // namespace tamrik::database_service
