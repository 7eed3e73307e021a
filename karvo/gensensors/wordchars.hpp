// Word characters of names (Unicode letters and digits of every script, other numeric
// characters such as superscript digits, and the underscore), for file-name-safe forms.
#pragma once

#include <string>
#include <string_view>

namespace karvo::gensensors {

// True for a letter, a digit or another numeric character of any script, and for '_'.
bool is_word_char(char32_t c);

// The text with every blank turned into '_' and every character that is not a word character
// dropped. Bytes that are not valid UTF-8 are dropped too.
std::string word_chars_only(std::string_view utf8);

}  // namespace karvo::gensensors
